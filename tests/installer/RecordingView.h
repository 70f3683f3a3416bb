#pragma once

#include "installer/InstallerView.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Records what the flow shows. Panel switches are recorded only when the
// panel changes, since the wait loop repeats them every few milliseconds.
class TRecordingView : public installer::TInstallerView {
public:
    std::vector<std::string> Events;
    std::vector<std::string> Labels;
    std::vector<int> Positions;
    // Stays -1 until a maximum is set; later calls overwrite it.
    int Maximum = -1;
    int MessagePasses = 0;
    std::function<void()> OnProcessMessages;

    void ShowPanel(installer::TInstallerPanel panel) override
    {
        const std::string name = panel == installer::TInstallerPanel::ipWaiting   ? "panel:waiting"
                                 : panel == installer::TInstallerPanel::ipInstall ? "panel:install"
                                                                                  : "panel:start-up";
        if (FLastPanel_ != name)
            Events.push_back(name);
        FLastPanel_ = name;
    }
    void SetFileLabel(const std::string& text) override { Labels.push_back(text); }
    void SetProgressMax(int maximum) override { Maximum = maximum; }
    void SetProgressPosition(int position) override { Positions.push_back(position); }
    void ProcessMessages() override
    {
        ++MessagePasses;
        if (OnProcessMessages)
            OnProcessMessages();
    }
    void SwitchLanguage(const std::string& language) override
    {
        std::string folded = language;
        std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return std::tolower(c); });
        if (folded != "german" && folded != "english" && folded != "french" && folded != "italian")
            throw std::runtime_error("Language \"" + language + "\" not found");
        FLanguage_ = folded;
        Events.push_back("language:" + folded);
    }
    std::string Text(std::string_view name) override
    {
        if (name == "sProgramNotRunnable")
            return "After the update %s could not be started.";
        if (name == "sRecoveryFailed")
            return "An earlier update cannot be undone; its record %s is kept.";
        if (name != "sDeleteTempFile")
            return {};
        return FLanguage_ == "english"  ? "Deleting temporary files..."
               : FLanguage_ == "german" ? "L\xC3\xB6sche tempor\xC3\xA4re Dateien..."
                                        : "";
    }
    void ShowMessage(const std::string& text) override { Events.push_back("message:" + text); }
    void ShowErrorBox(const std::string& text) override { Events.push_back("error:" + text); }
    void CloseWindow() override { Events.emplace_back("close"); }
    void AllowClose() override { Events.emplace_back("allow-close"); }

    bool Has(const std::string& event) const { return std::find(Events.begin(), Events.end(), event) != Events.end(); }

private:
    std::string FLastPanel_;
    std::string FLanguage_ = "german";
};
