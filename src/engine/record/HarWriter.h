#pragma once

#include "engine/record/RequestEntry.h"

#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The entries as a HAR 1.2 log: one entry list without pages (an empty list), creator
// "Tardigo" with version, times in milliseconds, -1 for a phase that does
// not apply, and the record's own fields (the rule, the line in force, how
// it ended) under "_tardigo". A tunnel or a mapped connection, whose requests
// the relay cannot read, is one entry with a "tcp://host:port" address.
std::string HarJson(const std::vector<TRequestEntry>& entries, std::string_view version);

// An ISO 8601 time in UTC with milliseconds, "2027-01-04T10:19:07.123Z".
std::string IsoTime(std::int64_t wallMicroseconds);

} // namespace engine
