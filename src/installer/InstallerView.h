#pragma once

#include <string>
#include <string_view>

namespace installer {

enum class TInstallerPanel { ipStartUp, ipWaiting, ipInstall };

// What the installer flow needs from its window. The window implements it;
// the flow never touches a widget. ProcessMessages serves the window's queue,
// and a click on the button that ends the application arrives from inside it.
class TInstallerView {
public:
    virtual ~TInstallerView() = default;

    // Shows one panel and hides the other two.
    virtual void ShowPanel(TInstallerPanel panel) = 0;
    virtual void SetFileLabel(const std::string& text) = 0;
    virtual void SetProgressMax(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void ProcessMessages() = 0;

    // Switches the window's texts; raises with the translation's own message
    // when the name is none of the window's languages.
    virtual void SwitchLanguage(const std::string& language) = 0;
    // A named text in the current language ("sDeleteTempFile"), empty if it has none.
    virtual std::string Text(std::string_view name) = 0;

    // A plain message box: no icon, an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    // An error box titled with the application title.
    virtual void ShowErrorBox(const std::string& text) = 0;
    virtual void CloseWindow() = 0;
    // After a job that stopped: the user may close the window, which ends
    // the installer.
    virtual void AllowClose() = 0;
};

} // namespace installer
