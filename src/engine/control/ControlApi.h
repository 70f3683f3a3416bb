#pragma once

#include "engine/control/ControlHandler.h"
#include "engine/relay/PortMapping.h"

namespace engine {

// The control API's routes over the relay of a front end:
//   GET /                         an index of the routes and fields, with units
//   GET /line, PUT /line          the line in force; a change reaches open connections at once
//   POST /line/reset              the line the relay was started with, all of it again
//   GET /connections              the open connections
//   DELETE /connections/ID        closes one
//   POST /connections/reset       resets every open connection
//   GET /stats                    the totals since the activation
//   GET /rules, PUT /rules        the proxy's host rules; a PUT replaces them all
//   GET /requests[?since=N]       the record's entries (as HAR entries), those changed after revision N
//   DELETE /requests              clears the record
//   GET /har                      the whole record as a HAR 1.2 log
//   GET /map, PUT /map            the names the proxy reaches without a lookup; a PUT replaces them all
// A refused change changes nothing; its words are the command line's, with
// the field's name in place of the option's.
class TControlApi final : public TControlHandler {
public:
    explicit TControlApi(TPortMapping& mapping) : Mapping_(mapping) {}

    TControlAnswer Handle(const TControlCall& call) override;

    // The line in force, as GET /line answers it.
    static TJson LineJson(const TLineFigures& line);

private:
    TControlAnswer PutLine(const TControlCall& call);
    TControlAnswer Connections();
    TControlAnswer CloseConnection(std::string_view id);
    TControlAnswer Stats();
    TControlAnswer Rules();
    TControlAnswer PutRules(const TControlCall& call);
    TControlAnswer Requests(const TControlCall& call);
    TControlAnswer Har();
    TControlAnswer Map();
    TControlAnswer PutMap(const TControlCall& call);

    TPortMapping& Mapping_;
};

} // namespace engine
