/*
 * Shows a two-level tree, module headings with their change lines below, that a caller fills
 * between BeginUpdate and EndUpdate. AddModule remembers the heading it made and AddChange hangs
 * its line under that one, so the order of the calls decides where a line lands. A row's data
 * pointer holds the module number, and a number above 0 is what marks a heading for the colouring
 * and for the pruning in EndUpdate. The title and the minimum width are worked out anew on each
 * show, so the product title and language must be set before it.
 */
#include "ui/update/frmModuleChangeLog.h"

#include "controls/DialogKeys.h"
#include "controls/ScreenCentre.h"
#include "controls/TranslationTable.h"
#include "controls/treeview/VTNTreeNode.h"
#include "controls/treeview/VTNTreeNodes.h"
#include "controls/treeview/VTNodeTreeView.h"
#include "ui/update/FormatText.h"
#include "ui/update/UpdateImages.h"
#include "ui_frmModuleChangeLog.h"

#include <QHeaderView>
#include <QShowEvent>

#include <algorithm>
#include <cstdint>

namespace ui {

namespace {

const QColor kHeadingColor(0xA6, 0xCA, 0xF0);

// ModuleNumber turns the pointer back into the same number. It must never be dereferenced or
// freed.
void* NumberAsData(int number)
{
    // The node's data pointer carries the module number itself; nothing points anywhere.
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(number)); // NOLINT(performance-no-int-to-ptr)
}

} // namespace

TfrmModuleChangeLog::TfrmModuleChangeLog(QWidget* parent)
    : QDialog(parent),
      Ui_(std::make_unique<Ui::TfrmModuleChangeLog>()),
      Texts_(new controls::TTranslationTable(this, {QStringLiteral("German"), QStringLiteral("English"),
                                                    QStringLiteral("French"), QStringLiteral("Italian")}))
{
    Ui_->setupUi(this);
    controls::TDialogKeys::Install(*this);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    Ui_->Image1->setPixmap(TUpdateImages::Banner());

    TVTNodeTreeView* view = Ui_->vtvDetails;
    // The list's only picture has index 0, which AddChange gives its rows; headings use -1 for
    // none.
    view->SetImages({TUpdateImages::ChangeMark()});
    view->header()->setSectionResizeMode(QHeaderView::Interactive);
    view->header()->resizeSection(0, 1000);
    view->header()->resizeSection(1, 10);
    view->setExpandsOnDoubleClick(true);
    view->OnGetCellColor = [this](QObject*, TVTNTreeNode* node, int, QColor& cellColor, QColor&, bool) {
        vtvDetailsGetCellColor(node, cellColor);
    };
    connect(Ui_->btnClose, &QPushButton::clicked, this, &TfrmModuleChangeLog::btnCloseClick);
    SetupTexts();
}

TfrmModuleChangeLog::~TfrmModuleChangeLog() = default;

// The texts stand in the order of the languages given to the table's constructor: German first,
// then English.
void TfrmModuleChangeLog::SetupTexts()
{
    using controls::TTextSection;
    // The title line is left out: it is written from IDS_Title on every show.
    Texts_->Add(TTextSection::Captions,
                {
                    {QStringLiteral("TfrmModuleChangeLog"),
                     {QStringLiteral("Details zu den Änderungen"), QStringLiteral("Details of changes")}},
                    {QStringLiteral("Label1"),
                     {QStringLiteral("Details zu den Änderungen seit dem letzten Update."),
                      QStringLiteral("Details of changes since last update.")}},
                    {QStringLiteral("btnClose"), {QStringLiteral("Schliessen"), QStringLiteral("Close")}},
                });
    Texts_->Add(TTextSection::Strings, QStringLiteral("IDS_Title"),
                {QStringLiteral("Änderungen in %s"), QStringLiteral("Changes of %s")});
}

void TfrmModuleChangeLog::SetLanguage(const QString& name)
{
    Texts_->SetLanguage(name);
}

QString TfrmModuleChangeLog::Language() const
{
    return Texts_->Language();
}

TVTNodeTreeView* TfrmModuleChangeLog::Details() const
{
    return Ui_->vtvDetails;
}

// Gives 0 for a row whose data pointer is null, which is how change rows differ from headings.
int TfrmModuleChangeLog::ModuleNumber(const TVTNTreeNode* node)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(node->Data));
}

void TfrmModuleChangeLog::BeginUpdate()
{
    Details()->Nodes()->BeginUpdate();
}

void TfrmModuleChangeLog::EndUpdate()
{
    TVTNTreeNodes* nodes = Details()->Nodes();
    // Runs backwards so that deleting a row does not shift the ones still to be visited. A heading
    // numbered 0 or below stays even without changes, because only numbers above 0 count as
    // modules here.
    for (int i = nodes->Count() - 1; i >= 0; --i) {
        TVTNTreeNode* node = nodes->Item(i);
        if (ModuleNumber(node) > 0 && node->ChildCount() == 0) {
            // A later AddChange must not reach a heading that is gone.
            if (node == CurrentModule_)
                CurrentModule_ = nullptr;
            nodes->Delete(node);
        }
    }
    nodes->EndUpdate();
    Details()->expandAll();
}

// The current heading goes with the nodes and has to be forgotten, or the next AddChange would use
// a deleted node as its parent.
void TfrmModuleChangeLog::Clear()
{
    Details()->Nodes()->Clear();
    CurrentModule_ = nullptr;
}

// The number should be above 0: with 0 or less the row gets no heading colour and EndUpdate keeps
// it even when it is empty.
void TfrmModuleChangeLog::AddModule(int number, const QString& caption)
{
    TVTNTreeNode* node = Details()->Nodes()->Add(nullptr, {caption});
    node->Data = NumberAsData(number);
    node->SetImageIndex(-1);
    CurrentModule_ = node;
}

// Call AddModule first; after Clear, or once EndUpdate has dropped the current heading, the parent
// passed on is null.
TVTNTreeNode* TfrmModuleChangeLog::AddChange(int /*number*/, const QString& text)
{
    TVTNTreeNode* node = Details()->Nodes()->AddChild(CurrentModule_, {text});
    node->Multiline = true;
    node->SetImageIndex(0);
    return node;
}

// FormShow comes before the centring because its minimum size may widen the window. A spontaneous
// show, such as restoring a minimised window, leaves the window where the user put it.
void TfrmModuleChangeLog::showEvent(QShowEvent* event)
{
    FormShow();
    if (!event->spontaneous())
        controls::CentreOnScreen(*this);
    QDialog::showEvent(event);
}

void TfrmModuleChangeLog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The banner picture keeps to the right edge as the window is resized.
    Ui_->Image1->move(Ui_->Panel1->width() - 5 - Ui_->Image1->width(), 5);
}

void TfrmModuleChangeLog::FormShow()
{
    Ui_->lblTitle->setText(FormatText(Texts_->LookupText(QStringLiteral("IDS_Title")), ProductTitle_));
    // Narrower than the banner's texts, the window would let its picture cover them.
    const int textRight = std::max(Ui_->lblTitle->x() + Ui_->lblTitle->sizeHint().width(),
                                   Ui_->Label1->x() + Ui_->Label1->sizeHint().width());
    // If the longer text ends at x = 260 and the picture is 32 wide, the minimum is 302. With the
    // panel as wide as the window, resizeEvent then puts the picture at 302 - 5 - 32 = 265, clear
    // of the text.
    setMinimumSize(textRight + 10 + Ui_->Image1->width(), 200);
}

void TfrmModuleChangeLog::btnCloseClick()
{
    close();
}

// Rows without a module number keep the colour the view passed in.
void TfrmModuleChangeLog::vtvDetailsGetCellColor(TVTNTreeNode* node, QColor& cellColor) const
{
    if (ModuleNumber(node) > 0)
        cellColor = kHeadingColor;
}

} // namespace ui
