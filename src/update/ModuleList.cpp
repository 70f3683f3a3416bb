/*
 * Keeps two XML documents: the list stored in the application folder and the server's answer.
 * PrepareInstalledList loads the first, drops its change entries, marks files missing on disk and
 * splits the result into lines; InstalledAttribute looks up single values in it. ParseAnswer turns
 * the second into module records and view rows, each pairing the new state and version with the
 * installed ones, so the installed list has to be prepared first or those columns stay empty.
 * Modules_ and UpdatesFound_ accumulate over answers until Clear resets them.
 */
#include "update/ModuleList.h"

#include "update/FileSets.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace update {
namespace {

constexpr char Separator = fs::path::preferred_separator;

std::string NativeSeparators(std::string path)
{
    for (auto& c : path)
        if (c == '/')
            c = Separator;
    return path;
}

// A file that cannot be opened gives the same empty string as an empty one; PrepareInstalledList
// takes both as no list.
std::string ReadWholeFile(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return in.bad() ? std::string() : text.str();
}

// The error_code overloads do not throw, so a path that cannot be examined counts as missing.
bool FileExists(const std::string& fileName)
{
    std::error_code error;
    return fs::exists(fileName, error) && !fs::is_directory(fileName, error);
}

} // namespace

TModuleList::TModuleList() = default;

TModuleList::~TModuleList() = default;

void TModuleList::PrepareInstalledList(const std::string& applicationDir)
{
    // Both results go first, so that the early returns below leave no list instead of the previous
    // one.
    InstalledList_.clear();
    InstalledDocument_.reset();
    const std::string text = ReadWholeFile(applicationDir + InstalledListName);
    if (text.empty())
        return;
    auto document = std::make_unique<pugi::xml_document>();
    if (!document->load_buffer(text.data(), text.size()) || !document->document_element())
        return;
    for (pugi::xml_node child : document->document_element().children()) {
        for (pugi::xml_node entry = child.first_child(); entry;) {
            // Fetched before remove_child destroys the entry, after which there would be nothing
            // to step on from.
            const pugi::xml_node next = entry.next_sibling();
            if (std::strcmp(entry.name(), "change") == 0) {
                child.remove_child(entry);
            } else if (std::strcmp(entry.name(), "file") == 0) {
                // With "/opt/app/", path "bin/" and name "a.so" this gives "/opt/app/bin" and then
                // "/opt/app/bin/a.so"; an empty path gives "/opt/app/a.so".
                std::string dir = applicationDir + NativeSeparators(entry.attribute("path").value());
                while (!dir.empty() && dir.back() == Separator)
                    dir.pop_back();
                const std::string file = dir + Separator + entry.attribute("name").value();
                if (!FileExists(file)) {
                    // An existing attribute is overwritten, since appending another would leave
                    // two of the same name.
                    pugi::xml_attribute download = entry.attribute("download");
                    (download ? download : entry.append_attribute("download")).set_value("true");
                }
            }
            entry = next;
        }
    }
    std::ostringstream out;
    document->save(out, "", pugi::format_raw, pugi::encoding_utf8);
    InstalledList_ = SplitLines(out.str());
    InstalledDocument_ = std::move(document);
}

// Compares ids as text, so "7" does not find "07", and the first match wins. No list, an unknown
// id and a missing attribute all give an empty string.
std::string TModuleList::InstalledAttribute(const std::string& id, const std::string& name) const
{
    if (!InstalledDocument_)
        return {};
    for (pugi::xml_node child : InstalledDocument_->document_element().children())
        if (child.type() == pugi::node_element && id == child.attribute("id").value())
            return child.attribute(name.c_str()).value();
    return {};
}

void TModuleList::Clear()
{
    UpdatesFound_ = false;
    Modules_.clear();
}

// The catch block closes the view's list before rethrowing, so Begin and End stay paired on
// failure. UpdatesFound_ is not reset here: without Clear, an earlier true would suppress the "no
// updates" finish.
void TModuleList::ParseAnswer(const TLines& answerList, TNeovaneView& view)
{
    view.BeginModuleList();
    try {
        ReadModules(answerList, view);
    } catch (...) {
        view.EndModuleList();
        throw;
    }
    view.EndModuleList();
    if (!UpdatesFound_) {
        view.SetFinishState(TFinishState::fsNoUpdates);
        view.ShowFinishPage();
    }
}

void TModuleList::ReadModules(const TLines& answerList, TNeovaneView& view)
{
    view.ClearModuleList();
    if (answerList.empty())
        throw std::runtime_error("New download informations not received.");
    const std::string text = JoinLines(answerList);
    auto document = std::make_unique<pugi::xml_document>();
    const pugi::xml_parse_result parsed = document->load_buffer(text.data(), text.size());
    if (!parsed)
        throw std::runtime_error(std::string("The module list is no valid XML: ") + parsed.description() +
                                 " at offset " + std::to_string(parsed.offset) + ".");
    // Replaced only after a successful parse, so a damaged answer leaves the earlier document in
    // place.
    AnswerDocument_ = std::move(document);
    for (pugi::xml_node node : AnswerDocument_->document_element().children("module"))
        ParseModule(node, view);
}

void TModuleList::ParseModule(const pugi::xml_node& node, TNeovaneView& view)
{
    // The record lives on the heap, so the reference holds even when Modules_ grows.
    TModule& module = *Modules_.emplace_back(std::make_unique<TModule>());
    const std::string id = node.attribute("id").value();
    module.Id = ToIntDef(id, -1);
    module.Version = node.attribute("version").value();
    module.State = node.attribute("state").value();
    module.Name = node.attribute("name").value();
    module.Caption = node.attribute("caption").value();
    if (module.Caption.empty())
        module.Caption = module.Name;
    // The row must exist before the loop below, because AddModuleChange adds its line under the
    // module added last. The lookups use the id's text, so they work even where module.Id fell
    // back to -1.
    view.AddModuleRow(module.Id, module.Caption, module.State, InstalledAttribute(id, "state"), module.Version,
                      InstalledAttribute(id, "version"));

    bool hasUpdate = false;
    for (pugi::xml_node child : node.children()) {
        if (std::strcmp(child.name(), "change") == 0) {
            view.AddModuleChange(module.Id, child.attribute("description").value());
        } else if (std::strcmp(child.name(), "file") == 0) {
            auto& file = *module.Files.emplace_back(std::make_unique<TFile>());
            file.Path = NativeSeparators(child.attribute("path").value());
            file.Name = child.attribute("name").value();
            file.Params = {child.attribute("param1").value(), child.attribute("param2").value(),
                           child.attribute("param3").value()};
            file.FileTypes = FileTypesFromMask(ToIntDef(child.attribute("fmask").value(), 0));
            file.Update = LowerAscii(child.attribute("update").value()) == "true";
            if (file.Update)
                hasUpdate = true;
        }
    }
    // Only ever set to true, so a later module without updates does not undo an earlier find.
    if (hasUpdate)
        UpdatesFound_ = true;
    view.SetModuleUpdate(module.Id, hasUpdate);
}

} // namespace update
