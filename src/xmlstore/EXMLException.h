#pragma once

#include <stdexcept>

namespace xmlstore {

// Every failure of the store carries its message text; callers show or test it.
class EXMLException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace xmlstore
