// The translation unit from which the test programs' precompiled headers are made.
