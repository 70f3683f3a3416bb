#pragma once

#include "update/NeovaneView.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace update {

class TUpdateSession;

// One update session as the main window runs it: the settings it is given and
// Execute. The steps themselves are TUpdateSession's.
class TNeovane {
public:
    TNeovane();
    ~TNeovane();
    TNeovane(const TNeovane&) = delete;
    TNeovane& operator=(const TNeovane&) = delete;

    void SetProductTitle(const std::string& title);
    void SetServerUrl(const std::string& url);
    void SetUpdateUser(const std::string& user);
    void SetProductId(std::int32_t id);
    void SetApplicationDir(const std::string& dir);
    void SetFileToStart(const std::string& file);
    void SetLanguage(const std::string& language);

    // Prepares, hands the session to the view and runs `showModal`, which
    // returns when the wizard has closed.
    void Execute(TNeovaneView& view, const std::function<void()>& showModal);
    // See TUpdateSession::DiscardHandOff.
    void DiscardHandOff();

private:
    std::unique_ptr<TUpdateSession> Session_;
};

} // namespace update
