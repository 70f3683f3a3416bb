#pragma once

#include "engine/json/Json.h"

namespace engine {

// What GET / answers: the routes, the fields each one reads or writes with
// their units, and which way "received" and "sent" go, so that a test
// author finds the API from the API.
TJson ControlIndex();

} // namespace engine
