/*
 * Tests tables that hold a window's texts per language and write them into its widgets when the
 * language changes, and a dispatcher that switches several such tables at once. A fixture builds a
 * window, names its objects and fills a table whose keys are these names, alone or followed by a
 * property path. The tests switch languages and read the widgets back; message strings are looked
 * up instead of written. A widget keeps its text when a translation is empty, while a lookup then
 * returns an empty string.
 */
#include "controls/LanguageDispatcher.h"
#include "controls/TranslationTable.h"
#include "support/QtPrinters.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using controls::TLanguageDispatcher;
using controls::TTextSection;
using controls::TTranslationTable;

QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// A small window with one object of each kind the tables write to.
struct Window {
    // Members are initialised in this order, so the window must come first as parent of the
    // others, and the menu bar before the menu it creates. The plain pointers are not deleted
    // here: the window deletes its children.
    QWidget window;
    QLabel* label1 = new QLabel(S("Speed to simulate:"), &window);
    QLabel* label4 = new QLabel(S("Host:"), &window);
    QLineEdit* edtHost = new QLineEdit(S("10.0.0.9"), &window);
    QMenuBar* bar = new QMenuBar(&window);
    QMenu* fileMenu = bar->addMenu(S("File"));
    QAction* btnEnglish = new QAction(S("English"), &window);
    QComboBox* cmboSpeed = new QComboBox(&window);
    QTreeWidget* tvList = new QTreeWidget(&window);
    TTranslationTable* table;

    explicit Window(const QStringList& excluded = {})
    {
        window.setObjectName(S("formMain"));
        window.setWindowTitle(S("Tardigo"));
        label1->setObjectName(S("Label1"));
        label4->setObjectName(S("Label4"));
        edtHost->setObjectName(S("edtHost"));
        fileMenu->setObjectName(S("dxBarSubItem1"));
        btnEnglish->setObjectName(S("btnEnglish"));
        btnEnglish->setToolTip(S("English"));
        cmboSpeed->setObjectName(S("cmboSpeed"));
        cmboSpeed->addItems({S("slow"), S("fast")});
        // Adding items selects index 0 by itself. With 1 selected, a switch that refills the box
        // and loses the selection is noticed.
        cmboSpeed->setCurrentIndex(1);
        tvList->setObjectName(S("tvList"));
        tvList->setHeaderLabels({S("IP - Address"), S("Sent")});

        // The order of the names fixes the order of the texts in each entry: first english, then
        // german.
        table = new TTranslationTable(&window, {S("english"), S("german")});
        table->SetExcludedProperties(excluded);
        // An empty second text means that there is no german one and the widget keeps what it
        // shows. NoSuchControl matches no object of the window and must not disturb the switch.
        table->Add(TTextSection::Captions, {
                                               {S("formMain"), {S("Tardigo"), {}}},
                                               {S("Label1"), {S("Speed to simulate:"), S("Geschwindigkeit")}},
                                               {S("Label4"), {S("Host:"), {}}},
                                               {S("dxBarSubItem1"), {S("File"), S("Datei")}},
                                               {S("btnEnglish"), {S("English"), S("Englisch")}},
                                               {S("NoSuchControl"), {S("x"), S("y")}},
                                           });
        table->Add(TTextSection::Hints, S("btnEnglish"), {S("English")});
        table->Add(TTextSection::Fonts, S("Label1"), {{}, S("Courier")});
        // One text holds all items, separated by line breaks, so this one becomes two entries.
        table->Add(TTextSection::MultiLines, S("cmboSpeed.Items"), {{}, S("langsam\nschnell")});
        table->Add(TTextSection::OtherStrings, S("edtHost.Text"), {{}, S("host.example")});
        table->Add(TTextSection::OtherStrings, S("edtHost.PlaceholderText"), {{}, S("Rechner")});
        // Column numbers start at 0, so this is the second header, Sent.
        table->Add(TTextSection::Collections, S("tvList.Header.Columns[1].Caption"), {{}, S("Gesendet")});
        table->Add(TTextSection::Strings,
                   {
                       {S("IDS_NoHTTP"),
                        {S("The host must not have a protocol (like http://)!"),
                         S("Der Host muss ohne eine Protokoll-Angabe (z.B. http://) angegeben werden!")}},
                       {S("IDS_OnlyEnglish"), {S("English only"), {}}},
                   });
    }
};

TEST(TranslationTable, SwitchingAppliesEveryTranslatedTextAndKeepsTheUntranslatedOnes)
{
    Window w;
    w.table->SetLanguage(S("german"));
    EXPECT_EQ(w.label1->text(), S("Geschwindigkeit"));
    EXPECT_EQ(w.label4->text(), S("Host:"));
    EXPECT_EQ(w.window.windowTitle(), S("Tardigo"));
    EXPECT_EQ(w.fileMenu->title(), S("Datei"));
    EXPECT_EQ(w.btnEnglish->text(), S("Englisch"));
    EXPECT_EQ(w.btnEnglish->toolTip(), S("English"));
    EXPECT_EQ(w.label1->font().family(), S("Courier"));
    EXPECT_EQ(w.cmboSpeed->itemText(0), S("langsam"));
    EXPECT_EQ(w.cmboSpeed->itemText(1), S("schnell"));
    EXPECT_EQ(w.cmboSpeed->currentIndex(), 1);
    EXPECT_EQ(w.edtHost->text(), S("host.example"));
    EXPECT_EQ(w.edtHost->placeholderText(), S("Rechner"));
    EXPECT_EQ(w.tvList->headerItem()->text(1), S("Gesendet"));
    EXPECT_EQ(w.tvList->headerItem()->text(0), S("IP - Address"));

    w.table->SetLanguage(S("english"));
    EXPECT_EQ(w.label1->text(), S("Speed to simulate:"));
    EXPECT_EQ(w.fileMenu->title(), S("File"));
    // No English text: the German one stays, as the last one set.
    EXPECT_EQ(w.tvList->headerItem()->text(1), S("Gesendet"));
    EXPECT_EQ(w.cmboSpeed->itemText(0), S("langsam"));
}

TEST(TranslationTable, ExcludedPropertiesAreNeverWrittenWhateverTheirCase)
{
    // The exclusion is written in lower case, while the keys it must stop end in Text with a
    // capital.
    Window w({S("text")});
    w.table->Add(TTextSection::Collections, S("tvList.Columns[0].Text"), {{}, S("IP Adresse")});
    w.table->SetLanguage(S("german"));
    EXPECT_EQ(w.edtHost->text(), S("10.0.0.9"));
    EXPECT_EQ(w.tvList->headerItem()->text(0), S("IP - Address"));
    // Captions are not properties named Text, so labels still change.
    EXPECT_EQ(w.label1->text(), S("Geschwindigkeit"));
    // Exclusion compares the whole property name: PlaceholderText contains the excluded word but
    // is still written.
    EXPECT_EQ(w.edtHost->placeholderText(), S("Rechner"));
}

TEST(TranslationTable, LanguageNamesMatchWithoutCaseAndRaiseTheChangeEventOncePerSwitch)
{
    Window w;
    QSignalSpy changed(w.table, &TTranslationTable::LanguageChanged);
    // Before any switch the first language of the list is active.
    EXPECT_EQ(w.table->Language(), S("english"));
    w.table->SetLanguage(S("English")); // already active
    EXPECT_EQ(changed.count(), 0);
    w.table->SetLanguage(S("GERMAN"));
    EXPECT_EQ(changed.count(), 1);
    // Languages count from 1, so german, the second of two, is 2.
    EXPECT_EQ(w.table->ActiveLanguage(), 2);
    w.table->SetLanguage(S("german"));
    w.table->SetActiveLanguage(2);
    // 0 and 3 lie outside the range 1 to 2 and are ignored without an error, unlike an unknown
    // name, which throws.
    w.table->SetActiveLanguage(0);
    w.table->SetActiveLanguage(3);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(w.table->ActiveLanguage(), 2);
}

TEST(TranslationTable, AnUnknownLanguageRaisesAndChangesNothing)
{
    Window w;
    QSignalSpy changed(w.table, &TTranslationTable::LanguageChanged);
    // A try block rather than EXPECT_THROW, because the message is compared too. FAIL leaves the
    // test if nothing was thrown.
    try {
        w.table->SetLanguage(S("french"));
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Language name shall be included in LangNames property!");
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(w.table->Language(), S("english"));
    EXPECT_EQ(w.label1->text(), S("Speed to simulate:"));
}

TEST(TranslationTable, LookupTextFollowsTheCurrentLanguageWithoutFallback)
{
    Window w;
    struct Case {
        const char* language;
        const char* identifier;
        QString expected;
    };
    // Identifiers match in any case. A text missing in german does not fall back to english, and
    // unknown or empty identifiers give an empty string too; QString() compares equal to both a
    // null and an empty one.
    const Case cases[] = {
        {"english", "IDS_NoHTTP", S("The host must not have a protocol (like http://)!")},
        {"english", "ids_nohttp", S("The host must not have a protocol (like http://)!")},
        {"german", "IDS_NOHTTP", S("Der Host muss ohne eine Protokoll-Angabe (z.B. http://) angegeben werden!")},
        {"german", "IDS_OnlyEnglish", QString()},
        {"english", "IDS_OnlyEnglish", S("English only")},
        {"english", "IDS_Unknown", QString()},
        {"german", "", QString()},
    };
    for (const Case& c : cases) {
        w.table->SetLanguage(S(c.language));
        EXPECT_EQ(w.table->LookupText(S(c.identifier)), c.expected) << c.language << " " << c.identifier;
    }
}

TEST(TranslationTable, UpdateWindowsSelectTheirCapitalisedLanguagesByAnyCase)
{
    QWidget window;
    auto* label = new QLabel(S("Neue Dateien werden installiert."), &window);
    label->setObjectName(S("Label2"));
    // Declared after the window it is given, so that it is destroyed before it.
    TTranslationTable table(&window, {S("German"), S("English"), S("French"), S("Italian")});
    // Two texts for four languages: the list may be shorter, and French and Italian then have
    // none.
    table.Add(TTextSection::Captions, S("Label2"), {S("Neue Dateien werden installiert."), S("Installing new files.")});
    table.Add(TTextSection::Strings, S("sDeleteTempFile"),
              {S("Lösche temporäre Dateien..."), S("Deleting temporary files...")});
    table.Add(TTextSection::DialogCaptions, S("Error"), {S("Fehler")});

    // German is first in this list, so its text is found before any switch.
    EXPECT_EQ(table.Text(TTextSection::DialogCaptions, S("Error")), S("Fehler"));
    table.SetLanguage(S("english"));
    EXPECT_EQ(table.Language(), S("English"));
    EXPECT_EQ(label->text(), S("Installing new files."));
    EXPECT_EQ(table.LookupText(S("sdeletetempfile")), S("Deleting temporary files..."));
    table.SetLanguage(S("French")); // holds no texts: everything stays, messages are empty
    EXPECT_EQ(label->text(), S("Installing new files."));
    EXPECT_EQ(table.LookupText(S("sDeleteTempFile")), QString());
    EXPECT_EQ(table.Text(TTextSection::DialogCaptions, S("Error")), QString());
}

TEST(LanguageDispatcher, OneSwitchChangesEveryLinkedTableInLinkOrder)
{
    Window main;
    QWidget about;
    auto* ok = new QLabel(S("Ok"), &about);
    ok->setObjectName(S("OKButton"));
    about.setObjectName(S("frmAbout"));
    auto* aboutTable = new TTranslationTable(&about, {S("english"), S("german")});
    aboutTable->Add(TTextSection::Captions, S("frmAbout"), {S("About Tardigo"), S("Info über Tardigo")});
    aboutTable->Add(TTextSection::Captions, S("OKButton"), {S("Ok"), {}});

    TLanguageDispatcher dispatcher({S("english"), S("german")});
    dispatcher.Link(main.table);
    dispatcher.Link(aboutTable);
    // Each table adds its name when it reports a change, so the list shows the order in which the
    // dispatcher reached them.
    QStringList order;
    QObject::connect(main.table, &TTranslationTable::LanguageChanged, [&] { order << S("main"); });
    QObject::connect(aboutTable, &TTranslationTable::LanguageChanged, [&] { order << S("about"); });

    EXPECT_EQ(dispatcher.Language(), S("english"));
    // Choosing the language already active raises no event in either table.
    dispatcher.SetLanguage(S("english"));
    EXPECT_TRUE(order.isEmpty());
    dispatcher.SetLanguage(S("german"));
    EXPECT_EQ(order, QStringList({S("main"), S("about")}));
    EXPECT_EQ(main.label1->text(), S("Geschwindigkeit"));
    EXPECT_EQ(about.windowTitle(), S("Info über Tardigo"));
    EXPECT_EQ(ok->text(), S("Ok"));
    // The refused name leaves the dispatcher on german, as the next check shows.
    EXPECT_THROW(dispatcher.SetLanguage(S("french")), std::invalid_argument);
    EXPECT_EQ(dispatcher.Language(), S("german"));
}

TEST(LanguageDispatcher, ATableLinkedAfterASwitchKeepsItsDesignLanguageUntilTheNext)
{
    TLanguageDispatcher dispatcher({S("english"), S("german")});
    dispatcher.SetLanguage(S("german"));
    Window late;
    // Linking does not pass on the language chosen before, so the new table still shows english.
    dispatcher.Link(late.table);
    EXPECT_EQ(late.label1->text(), S("Speed to simulate:"));
    // The dispatcher already stands on german, so it goes to english first to make the next call a
    // real change.
    dispatcher.SetLanguage(S("english"));
    dispatcher.SetLanguage(S("german"));
    EXPECT_EQ(late.label1->text(), S("Geschwindigkeit"));
}

TEST(LanguageDispatcher, ATableDestroyedWhileLinkedIsSkipped)
{
    TLanguageDispatcher dispatcher({S("english"), S("german")});
    {
        // The window takes its table with it at the end of this block, while the dispatcher lives
        // on and must not touch the dead table at the next switch.
        Window gone;
        dispatcher.Link(gone.table);
    }
    EXPECT_NO_THROW(dispatcher.SetLanguage(S("german")));
}

} // namespace
