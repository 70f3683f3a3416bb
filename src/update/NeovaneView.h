#pragma once

#include "update/FinishState.h"
#include "update/WizardAction.h"

#include <cstdint>
#include <functional>
#include <string>

namespace update {

// What an update session needs of its wizard window. The window calls back
// through the two handlers; after the handler for waFinish returns, the
// window closes itself.
class TNeovaneView {
public:
    using TActionHandler = std::function<void(TWizardAction)>;
    using TAbortHandler = std::function<void()>;

    virtual ~TNeovaneView() = default;

    virtual void SetProductTitle(const std::string& title) = 0;
    virtual void SetActionHandler(TActionHandler handler) = 0;
    virtual void SetAbortHandler(TAbortHandler handler) = 0;
    virtual void SetLanguage(const std::string& name) = 0;
    // Between the two, Next and Finish are disabled and the window refuses to close.
    virtual void BeginBusy() = 0;
    virtual void EndBusy() = 0;
    // Does nothing on the finish page.
    virtual void NextPage() = 0;
    virtual void SetFinishState(TFinishState state) = 0;
    virtual TFinishState FinishState() const = 0;
    virtual void SetErrorText(const std::string& text) = 0;
    virtual void ShowFinishPage() = 0;
    virtual void SetSearchProgress(int percent) = 0;
    // Transfer events are shown only while tracking is on.
    virtual void SetTransferTracking(bool on) = 0;
    virtual void ShowSearchActivity(bool on) = 0;
    virtual void BeginModuleList() = 0;
    virtual void EndModuleList() = 0;
    virtual void ClearModuleList() = 0;
    virtual void AddModuleRow(int id, const std::string& caption, const std::string& newState,
                              const std::string& installedState, const std::string& newVersion,
                              const std::string& installedVersion) = 0;
    // One change line under the module added last.
    virtual void AddModuleChange(int id, const std::string& text) = 0;
    virtual void SetModuleUpdate(int id, bool hasUpdate) = 0;
    virtual void TransferBegin(std::int64_t total) = 0;
    virtual void TransferProgress(std::int64_t done) = 0;
    virtual void TransferEnd() = 0;
    virtual void SetDecompressionProgress(int percent) = 0;
    virtual void CloseMainWindow() = 0;

    // Lets the window handle its pending events while a transfer waits.
    virtual void ServeQueue() = 0;
    // A failure that has no place on the finish page.
    virtual void ShowErrorBox(const std::string& text) = 0;
};

} // namespace update
