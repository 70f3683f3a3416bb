#pragma once

#include "update/Module.h"
#include "update/NeovaneView.h"
#include "update/Text.h"

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <vector>

namespace update {

// The file name of the installed-module list in the application folder.
inline constexpr const char* InstalledListName = "neovane.dou";

// The two module lists of an update session: the one installed by the last
// update, as it goes back to the server, and the server's answer, read into
// module records and into the wizard's rows.
class TModuleList {
public:
    TModuleList();
    ~TModuleList();
    TModuleList(const TModuleList&) = delete;
    TModuleList& operator=(const TModuleList&) = delete;

    // Reads the installed list of the program in `applicationDir` (which ends
    // with a separator); a missing or damaged list counts as none.
    void PrepareInstalledList(const std::string& applicationDir);
    const TLines& InstalledList() const { return InstalledList_; }
    std::string InstalledAttribute(const std::string& id, const std::string& name) const;

    // Forgets the modules of an earlier answer.
    void Clear();
    // Reads the server's module list into records and rows of the view; with
    // no module to update, the view finishes with "no updates". Throws when
    // the list is empty or no XML.
    void ParseAnswer(const TLines& answerList, TNeovaneView& view);
    const std::vector<std::unique_ptr<TModule>>& Modules() const { return Modules_; }
    bool UpdatesFound() const { return UpdatesFound_; }

private:
    void ReadModules(const TLines& answerList, TNeovaneView& view);
    void ParseModule(const pugi::xml_node& node, TNeovaneView& view);

    TLines InstalledList_;
    std::unique_ptr<pugi::xml_document> InstalledDocument_;
    std::unique_ptr<pugi::xml_document> AnswerDocument_;
    std::vector<std::unique_ptr<TModule>> Modules_;
    bool UpdatesFound_ = false;
};

} // namespace update
