#pragma once

#include "HeadGate.h"

#include <httplib.h>

namespace updateserver {

// The HTTP server with the head gate in front of its workers: every accepted
// connection waits in the gate until its request head is whole, and only then
// takes one of the gate's workers, which serves it with the library's routing
// as its own pool would.
class TGatedHttpServer : public httplib::Server {
public:
    explicit TGatedHttpServer(THeadLimits limits);
    ~TGatedHttpServer() override;
    TGatedHttpServer(const TGatedHttpServer&) = delete;
    TGatedHttpServer& operator=(const TGatedHttpServer&) = delete;

    // Ends the gate and its workers; call after stop().
    void StopGate() { Gate_.Stop(); }

private:
    bool process_and_close_socket(socket_t sock) override;
    void Serve(int fd, std::string received);

    THeadGate Gate_;
};

} // namespace updateserver
