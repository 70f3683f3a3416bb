#include "update/Neovane.h"

#include "update/UpdateSession.h"

namespace update {

TNeovane::TNeovane() : Session_(std::make_unique<TUpdateSession>()) {}

// Defined here, where TUpdateSession is complete; unique_ptr cannot delete the type the header
// only forward-declares.
TNeovane::~TNeovane() = default;

void TNeovane::SetProductTitle(const std::string& title)
{
    Session_->SetProductTitle(title);
}

void TNeovane::SetServerUrl(const std::string& url)
{
    Session_->Exchange().SetServerUrl(url);
}

void TNeovane::SetUpdateUser(const std::string& user)
{
    Session_->Exchange().SetUpdateUser(user);
}

void TNeovane::SetProductId(std::int32_t id)
{
    Session_->Exchange().SetProductId(id);
}

void TNeovane::SetApplicationDir(const std::string& dir)
{
    Session_->SetApplicationDir(dir);
}

void TNeovane::SetFileToStart(const std::string& file)
{
    Session_->SetFileToStart(file);
}

void TNeovane::SetLanguage(const std::string& language)
{
    Session_->Exchange().SetLanguage(language);
}

void TNeovane::Execute(TNeovaneView& view, const std::function<void()>& showModal)
{
    Session_->Execute(view, showModal);
}

void TNeovane::DiscardHandOff()
{
    Session_->DiscardHandOff();
}

} // namespace update
