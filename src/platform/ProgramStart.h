#pragma once

#include <string>

namespace platform {

// Starts a program as a detached process of its own, without arguments: it
// keeps running after this process ends and is never waited for. Throws with
// the system's reason when the program cannot be started.
void StartDetached(const std::string& program);

} // namespace platform
