/*
 * Builds refusals as {"error": text}; Allow stays empty unless the caller fills it.
 */
#include "engine/control/ControlHandler.h"

namespace engine {

TControlAnswer ControlError(int status, std::string_view text)
{
    TControlAnswer answer;
    answer.Status = status;
    answer.Body = TJson::Object({{"error", text}});
    return answer;
}

} // namespace engine
