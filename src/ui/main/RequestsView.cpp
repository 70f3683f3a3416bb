/*
 * Runs a separate window that lists the relay's recorded requests and keeps it in step with the
 * record by polling. While the view is on, a timer calls Poll, which asks the record for what
 * changed since the last revision and hands it to the model; the table sees that model through a
 * filtering proxy. Opening a HAR file replaces the rows and suspends that flow until Clear, or
 * until the view is turned off and on again. Turning the view on or off goes through SetShown,
 * whether it comes from the menu item, the window's close button or the restored settings, so the
 * record's capacity, the timer and the File menu's items change together.
 */
#include "ui/main/RequestsView.h"

#include "controls/DesignFonts.h"
#include "controls/TranslationTable.h"
#include "engine/record/HarWriter.h"
#include "engine/relay/PortMapping.h"
#include "platform/Version.h"
#include "ui/main/HarReader.h"
#include "ui/main/RequestsModel.h"
#include "ui/main/RequestsWaterfall.h"
#include "ui/main/ThroughputPlot.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace ui {
namespace {

using controls::EnglishGerman;

// These keys are relative to SettingsGroup; Restore and Save open that group before using them.
const QString VisibleKey = QStringLiteral("Visible");
const QString CapacityKey = QStringLiteral("Capacity");
const QString GeometryKey = QStringLiteral("Geometry");

// The view's window: closing it turns the view off, as its menu item does.
class TRequestsWindow : public QWidget {
public:
    // Qt::Window makes it a top-level window although it has a parent, so it floats on its own and
    // is still destroyed with its owner.
    TRequestsWindow(QWidget& owner, std::function<void()> closed)
        : QWidget(&owner, Qt::Window), Closed_(std::move(closed))
    {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The callback ends in SetShown(false), which hides the window. QWidget::hide sends no
        // close event, so this does not come round again.
        event->accept();
        Closed_();
    }

private:
    std::function<void()> Closed_;
};

} // namespace

const QString TRequestsView::SettingsGroup = QStringLiteral("RequestsView");

// Builds everything in the off state: the timer is created but not started, and the window is not
// shown. The order matters in places: the model must exist before the proxy and the waterfall, and
// Retranslate comes last because it writes to the filter, the model and both labels.
TRequestsView::TRequestsView(QMenu& settingsMenu, QAction* after, QMenu& fileMenu, QWidget& window,
                             controls::TTranslationTable& texts, engine::TPortMapping& mapping)
    : QObject(&window), Texts_(texts), Mapping_(mapping)
{
    AskSavePath = [this] {
        return QFileDialog::getSaveFileName(Window_, Text("IDS_RequestsSaveTitle"), QStringLiteral("record.har"),
                                            Text("IDS_RequestsHarFiles"));
    };
    AskOpenPath = [this] {
        return QFileDialog::getOpenFileName(Window_, Text("IDS_RequestsOpenTitle"), QString(),
                                            Text("IDS_RequestsHarFiles"));
    };
    // By default the text goes nowhere; whoever wants messages about a failed save or open has to
    // assign this.
    ShowError = [](const QString&) {};

    Item_ = new QAction(QStringLiteral("Re&quests"), &window);
    Item_->setObjectName(QStringLiteral("mnuRequests"));
    Item_->setCheckable(true);
    const QList<QAction*> items = settingsMenu.actions();
    // A QMenu can only insert before an action, so the one following `after` is looked up. With
    // `after` at 2 of 5 the item goes before items[3]; with it last or not found, the null pointer
    // appends the item at the end.
    const qsizetype at = items.indexOf(after);
    settingsMenu.insertAction(at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr, Item_);
    connect(Item_, &QAction::toggled, this, &TRequestsView::SetShown);

    SaveAction_ = new QAction(QStringLiteral("Save record as &HAR..."), &window);
    SaveAction_->setObjectName(QStringLiteral("mnuSaveHar"));
    SaveAction_->setShortcut(QKeySequence::Save);
    OpenAction_ = new QAction(QStringLiteral("&Open HAR..."), &window);
    OpenAction_->setObjectName(QStringLiteral("mnuOpenHar"));
    // All three are inserted before the same action, so they end up in the order of the calls:
    // Save, Open, separator. In an empty menu the null pointer makes each call append, which gives
    // the same order.
    QAction* first = fileMenu.actions().isEmpty() ? nullptr : fileMenu.actions().front();
    fileMenu.insertAction(first, SaveAction_);
    fileMenu.insertAction(first, OpenAction_);
    FileSeparator_ = fileMenu.insertSeparator(first);
    // Disabled as well as hidden, so that the save shortcut does nothing while the view is off.
    // SetShown switches both flags back together.
    for (QAction* action : {SaveAction_, OpenAction_, FileSeparator_}) {
        action->setVisible(false);
        action->setEnabled(false);
    }
    connect(SaveAction_, &QAction::triggered, this, &TRequestsView::SaveChosen);
    connect(OpenAction_, &QAction::triggered, this, &TRequestsView::OpenChosen);

    // Closing takes the same way as unticking the menu item, so the record and the timer stop too.
    Window_ = new TRequestsWindow(window, [this] { SetShown(false); });
    Window_->setObjectName(QStringLiteral("frmRequests"));
    Window_->setWindowTitle(QStringLiteral("Requests"));
    controls::UseDesignFont(*Window_, QStringLiteral("Arial"));
    // Ctrl+S and the others work in the view's window as in the main one.
    Window_->addAction(SaveAction_);
    Window_->addAction(OpenAction_);

    Filter_ = new QLineEdit(Window_);
    Filter_->setObjectName(QStringLiteral("edtRequestsFilter"));
    Filter_->setClearButtonEnabled(true);
    auto* filterLabel = new QLabel(QStringLiteral("&Filter:"), Window_);
    filterLabel->setObjectName(QStringLiteral("lblRequestsFilter"));
    filterLabel->setBuddy(Filter_);
    ClearButton_ = new QPushButton(QStringLiteral("&Clear"), Window_);
    ClearButton_->setObjectName(QStringLiteral("btnRequestsClear"));
    auto* saveButton = new QPushButton(QStringLiteral("&Save as HAR..."), Window_);
    saveButton->setObjectName(QStringLiteral("btnRequestsSave"));
    auto* openButton = new QPushButton(QStringLiteral("O&pen HAR..."), Window_);
    openButton->setObjectName(QStringLiteral("btnRequestsOpen"));
    Source_ = new QLabel(Window_);
    Source_->setObjectName(QStringLiteral("lblRequestsSource"));
    connect(ClearButton_, &QPushButton::clicked, this, &TRequestsView::Clear);
    connect(saveButton, &QPushButton::clicked, this, &TRequestsView::SaveChosen);
    connect(openButton, &QPushButton::clicked, this, &TRequestsView::OpenChosen);

    Model_ = new TRequestsModel(texts, this);
    Proxy_ = new QSortFilterProxyModel(this);
    Proxy_->setSourceModel(Model_);
    Proxy_->setFilterRole(TRequestsModel::FilterRole);
    Proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // The proxy asks for FilterRole in column 0 alone, so the model has to answer that role there
    // with everything the filter is meant to find.
    Proxy_->setFilterKeyColumn(0);
    // The text is matched literally, so a dot in a host name is just a dot. An empty box lets
    // every row through.
    connect(Filter_, &QLineEdit::textChanged, Proxy_, &QSortFilterProxyModel::setFilterFixedString);

    Table_ = new QTableView(Window_);
    Table_->setObjectName(QStringLiteral("lstRequests"));
    Table_->setModel(Proxy_);
    // The delegate is given the model itself, whereas the indexes the table passes it for painting
    // belong to the proxy.
    Waterfall_ = new TRequestsWaterfall(*Model_, this);
    Table_->setItemDelegateForColumn(TRequestsModel::Waterfall, Waterfall_);
    Table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table_->setSelectionMode(QAbstractItemView::SingleSelection);
    Table_->setWordWrap(false);
    Table_->verticalHeader()->hide();
    Table_->verticalHeader()->setDefaultSectionSize(20);
    Table_->horizontalHeader()->setStretchLastSection(true);
    // One width for each column before Waterfall, in the order of TColumn: eight values for
    // columns 0 to 7. A column added before Waterfall needs a value here too, or the loop reads
    // past the array. Waterfall itself takes the rest of the width as the stretched last section.
    const int widths[] = {90, 60, 130, 160, 70, 70, 80, 130};
    for (int c = 0; c < TRequestsModel::Waterfall; ++c)
        Table_->setColumnWidth(c, widths[c]);
    // setModel gives the table a new selection model, so this connection has to come after it, and
    // would have to be made again if the model were ever replaced.
    connect(Table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TRequestsView::ShowDetails);

    Details_ = new QLabel(Window_);
    Details_->setObjectName(QStringLiteral("lblRequestsDetails"));
    Details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Details_->setWordWrap(true);
    Details_->setMinimumHeight(48);

    auto* bar = new QHBoxLayout;
    bar->addWidget(filterLabel);
    bar->addWidget(Filter_, 1);
    bar->addWidget(ClearButton_);
    bar->addWidget(saveButton);
    bar->addWidget(openButton);
    auto* layout = new QVBoxLayout(Window_);
    layout->addLayout(bar);
    layout->addWidget(Source_);
    layout->addWidget(Table_, 1);
    layout->addWidget(Details_);
    Window_->resize(1100, 520);

    auto* find = new QAction(Window_);
    find->setShortcut(QKeySequence::Find);
    Window_->addAction(find);
    connect(find, &QAction::triggered, this, [this] {
        Filter_->setFocus();
        Filter_->selectAll();
    });

    Timer_ = new QTimer(this);
    Timer_->setInterval(PollMs);
    connect(Timer_, &QTimer::timeout, this, &TRequestsView::Poll);
    connect(&Texts_, &controls::TTranslationTable::LanguageChanged, this, &TRequestsView::Retranslate);
    Retranslate();
}

QString TRequestsView::Text(const char* id) const
{
    return Texts_.LookupText(QString::fromLatin1(id));
}

// Renews the texts that are put together in code. ShowSource and ShowDetails rebuild theirs from
// the current state, so they can be called at any time.
void TRequestsView::Retranslate()
{
    Filter_->setPlaceholderText(Text("IDS_RequestsFilterHint"));
    Model_->Retranslate();
    ShowSource();
    ShowDetails();
}

void TRequestsView::SetShown(bool shown)
{
    // Also ends the loop through the menu item: setChecked below emits toggled, which calls
    // SetShown again, and since Shown_ is already set by then the second call returns here.
    if (shown == Shown_)
        return;
    Shown_ = shown;
    Item_->setChecked(shown);
    for (QAction* action : {SaveAction_, OpenAction_, FileSeparator_}) {
        action->setVisible(shown);
        action->setEnabled(shown);
    }
    // The record runs only while somebody looks at it.
    Mapping_.Record().SetCapacity(shown ? static_cast<std::size_t>(Capacity_) : 0);
    // Turning on starts over with the live record, even if a file was open before. Revision 0
    // makes Poll ask for everything the record holds, and polling before show() fills the table
    // without waiting for the first timer tick.
    if (shown) {
        Model_->Clear();
        Revision_ = 0;
        Live_ = true;
        Poll();
        Timer_->start();
        Window_->show();
        Window_->raise();
    } else {
        // The rows stay in the model while the view is off; they are cleared when it is next
        // turned on.
        Timer_->stop();
        Window_->hide();
    }
}

void TRequestsView::Poll()
{
    // The version is read before the figures. Should the line change in between, the newer figures
    // are stored with the older version, and the next poll looks again and finds them equal; the
    // other way round the change would be missed.
    const std::uint64_t version = Mapping_.LiveLine().Version();
    if (!LineSeen_ || version != LineVersion_) {
        const engine::TLineFigures figures = Mapping_.LiveLine().Figures();
        // The first poll only notes the line as a starting point. A new version with equal figures
        // gives no mark either, nor does a change while a file is shown, though it is still stored
        // below so that it is not marked late on return to the record.
        if (LineSeen_ && Live_ && !(figures == LastLine_)) {
            const bool offline = figures.Conditions.Offline;
            Model_->AddMark({Model_->NowUs(),
                             offline ? Text("IDS_RequestsOffline") : TThroughputPlot::MarkLabel(figures), offline});
        }
        LineSeen_ = true;
        LineVersion_ = version;
        LastLine_ = figures;
    }
    if (!Live_)
        return;
    // The returned revision is where the next poll continues, so each poll transfers only what is
    // new or changed.
    const engine::TRequestRecord::TChanges changes = Mapping_.Record().Since(Revision_);
    Revision_ = changes.Revision;
    Dropped_ = changes.Dropped;
    // A cleared record with no new entries must still reach Apply, or the old rows would stay.
    if (changes.Entries.empty() && !changes.Cleared) {
        // Open entries' bars grow with the time.
        if (Model_->rowCount() > 0)
            Table_->viewport()->update();
        return;
    }
    // The newest row stays in sight unless the user scrolled away from it.
    QScrollBar* scroll = Table_->verticalScrollBar();
    // Has to be read before Apply: new rows raise the maximum. At 40 of 40 the table is at its
    // end, but once five rows are added the same 40 would look like the user had scrolled up.
    const bool follow = scroll->value() >= scroll->maximum();
    Model_->Apply(changes);
    if (follow)
        Table_->scrollToBottom();
    ShowSource();
}

// Empties the record first and the model after it, and leaves file mode, so the next Poll follows
// the record again.
void TRequestsView::Clear()
{
    Mapping_.Record().Clear();
    Model_->Clear();
    Live_ = true;
    OpenedFile_.clear();
    // Only the revision is taken from this answer, so that the next Poll asks for what comes after
    // the clear rather than starting from 0.
    Revision_ = Mapping_.Record().Since(0).Revision;
    Dropped_ = 0;
    ShowSource();
    ShowDetails();
}

QString TRequestsView::SaveTo(const QString& file)
{
    // Writes the model's rows, not the record's: all of them, including those the filter hides,
    // and those of an opened file when one is shown.
    const std::string har = engine::HarJson(Model_->Entries(), platform::ProgramVersion());
    QSaveFile out(file);
    // QSaveFile writes to a temporary file and puts it in place only in commit(), so a failure at
    // any of the three steps leaves an existing file as it was. The steps run from left to right
    // and stop at the first that fails.
    if (!out.open(QIODevice::WriteOnly) || out.write(har.data(), static_cast<qint64>(har.size())) < 0 || !out.commit())
        return Text("IDS_RequestsSaveFailed").arg(file, out.errorString());
    return {};
}

QString TRequestsView::OpenFrom(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return Text("IDS_RequestsOpenFailed").arg(file, in.errorString());
    QString error;
    // Nothing in the view changes until the file has been read and parsed, so a failed open leaves
    // the present rows and the live mode alone. The error text decides, not the number of entries:
    // a HAR without requests opens as an empty list.
    std::vector<engine::TRequestEntry> entries = ReadHar(in.readAll(), &error);
    if (!error.isEmpty())
        return Text("IDS_RequestsOpenFailed").arg(file, error);
    // From here Poll takes no more entries from the record, though the record itself keeps
    // running.
    Live_ = false;
    OpenedFile_ = QFileInfo(file).fileName();
    Model_->SetEntries(std::move(entries));
    ShowSource();
    ShowDetails();
    return {};
}

void TRequestsView::SaveChosen()
{
    const QString file = AskSavePath();
    if (file.isEmpty())
        return;
    if (const QString error = SaveTo(file); !error.isEmpty())
        ShowError(error);
}

void TRequestsView::OpenChosen()
{
    const QString file = AskOpenPath();
    if (file.isEmpty())
        return;
    if (const QString error = OpenFrom(file); !error.isEmpty())
        ShowError(error);
}

void TRequestsView::ShowSource()
{
    // The counts are the model's rows, so the filter does not change them.
    if (!Live_) {
        Source_->setText(Text("IDS_RequestsFromFile").arg(OpenedFile_).arg(Model_->rowCount()));
        return;
    }
    QString text = Text("IDS_RequestsLive").arg(Model_->rowCount());
    if (Dropped_ > 0)
        text += QStringLiteral(" ") + Text("IDS_RequestsDropped").arg(Dropped_);
    Source_->setText(text);
}

void TRequestsView::ShowDetails()
{
    // The table's index belongs to the proxy, so its row number must not be used for Entry. If the
    // filter leaves only model rows 3 and 7, the second visible row is 1 in the proxy, while
    // RowRole gives 7.
    const QModelIndex current = Table_->currentIndex();
    if (!current.isValid()) {
        Details_->setText(Text("IDS_RequestsNoSelection"));
        return;
    }
    const int row = current.data(TRequestsModel::RowRole).toInt();
    // The model's text has one item per line for a tip; here the lines are joined to run on in the
    // label, which wraps by itself.
    Details_->setText(Model_->Details(Model_->Entry(row)).replace(QLatin1Char('\n'), QStringLiteral(" · ")));
}

void TRequestsView::Restore(QSettings& store)
{
    store.beginGroup(SettingsGroup);
    bool ok = false;
    const int capacity = store.value(CapacityKey, 10000).toInt(&ok);
    // A value that is no number or lies outside 1 to 1000000 is replaced by the default, not moved
    // to the nearest limit: both 0 and 2000000 become 10000. Zero must not get through, as
    // SetShown uses it to turn the record off.
    Capacity_ = ok && capacity >= 1 && capacity <= 1000000 ? capacity : 10000;
    const QByteArray geometry = store.value(GeometryKey).toByteArray();
    if (!geometry.isEmpty())
        Window_->restoreGeometry(geometry);
    const bool visible = store.value(VisibleKey, false).toBool();
    store.endGroup();
    // Comes last because SetShown passes Capacity_ to the record, and the window should have its
    // geometry before it appears.
    SetShown(visible);
}

// Stores the capacity in use, so a value that Restore rejected is overwritten with the default.
void TRequestsView::Save(QSettings& store) const
{
    store.beginGroup(SettingsGroup);
    store.setValue(VisibleKey, Shown_);
    store.setValue(CapacityKey, Capacity_);
    store.setValue(GeometryKey, Window_->saveGeometry());
    store.endGroup();
}

void AddRequestsViewTexts(controls::TTranslationTable& table)
{
    using controls::TTextSection;
    AddRequestsModelTexts(table);
    // The keys are the object names given in the constructor; renaming an object there means
    // renaming it here and in the hints.
    table.Add(TTextSection::Captions,
              {
                  {QStringLiteral("mnuRequests"), EnglishGerman("Re&quests", "Anfrage&n")},
                  {QStringLiteral("mnuSaveHar"),
                   EnglishGerman("Save record as &HAR...", "Aufzeichnung als &HAR speichern...")},
                  {QStringLiteral("mnuOpenHar"), EnglishGerman("&Open HAR...", "HAR ö&ffnen...")},
                  {QStringLiteral("frmRequests"), EnglishGerman("Requests", "Anfragen")},
                  {QStringLiteral("lblRequestsFilter"), EnglishGerman("&Filter:", "&Filter:")},
                  {QStringLiteral("btnRequestsClear"), EnglishGerman("&Clear", "&Leeren")},
                  {QStringLiteral("btnRequestsSave"), EnglishGerman("&Save as HAR...", "Als HAR &speichern...")},
                  {QStringLiteral("btnRequestsOpen"), EnglishGerman("O&pen HAR...", "&HAR öffnen...")},
              });
    table.Add(TTextSection::Hints,
              {
                  {QStringLiteral("mnuRequests"),
                   EnglishGerman("Every request through the relay with its waterfall, to save as HAR",
                                 "Jede Anfrage über die Weiterleitung mit ihrem Wasserfall, als HAR zu speichern")},
                  {QStringLiteral("btnRequestsClear"), EnglishGerman("Empty the record", "Die Aufzeichnung leeren")},
              });
    // These are looked up by id through Text. The %1 and %2 are filled in order by the callers, so
    // both languages must keep the same meaning for each number.
    table.Add(
        TTextSection::Strings,
        {
            {QStringLiteral("IDS_RequestsFilterHint"),
             EnglishGerman("Host or text in the address", "Host oder Text in der Adresse")},
            // The number of rows.
            {QStringLiteral("IDS_RequestsLive"),
             EnglishGerman("Live record: %1 requests", "Laufende Aufzeichnung: %1 Anfragen")},
            // Entries the ring let go.
            {QStringLiteral("IDS_RequestsDropped"), EnglishGerman("(%1 older ones dropped)", "(%1 ältere verworfen)")},
            // The file's name and the number of rows.
            {QStringLiteral("IDS_RequestsFromFile"),
             EnglishGerman("From %1: %2 requests (Clear returns to the live record)",
                           "Aus %1: %2 Anfragen (Leeren kehrt zur laufenden Aufzeichnung zurück)")},
            {QStringLiteral("IDS_RequestsNoSelection"),
             EnglishGerman("Select a row to see its address and phases.",
                           "Eine Zeile wählen, um Adresse und Phasen zu sehen.")},
            {QStringLiteral("IDS_RequestsOffline"), EnglishGerman("Offline", "Offline")},
            {QStringLiteral("IDS_RequestsSaveTitle"),
             EnglishGerman("Save record as HAR", "Aufzeichnung als HAR speichern")},
            {QStringLiteral("IDS_RequestsOpenTitle"), EnglishGerman("Open HAR", "HAR öffnen")},
            {QStringLiteral("IDS_RequestsHarFiles"),
             EnglishGerman("HAR files (*.har);;All files (*)", "HAR-Dateien (*.har);;Alle Dateien (*)")},
            // The file and the reason.
            {QStringLiteral("IDS_RequestsSaveFailed"),
             EnglishGerman("%1 cannot be written: %2", "%1 kann nicht geschrieben werden: %2")},
            {QStringLiteral("IDS_RequestsOpenFailed"),
             EnglishGerman("%1 cannot be read as HAR: %2", "%1 kann nicht als HAR gelesen werden: %2")},
        });
}

} // namespace ui
