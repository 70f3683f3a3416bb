/*
 * Fills translation tables with the English and German texts of the main window and the about box.
 * Each entry pairs a key with a list of two places, English first and German second, and the two
 * small helpers build that list so the positions stay fixed. The main window's function supplies
 * captions, hints, fonts and strings, the about box's just captions and fonts. Both write straight
 * into the table the caller passes in and keep no state of their own.
 */
#include "ui/MainTexts.h"

#include "controls/TranslationTable.h"

namespace ui {

using controls::TTextSection;

namespace {

// English comes first here, the reverse of the German-first lists in the update wizard, so entries
// cannot be copied between the two without swapping. The bytes are decoded as UTF-8, which letters
// such as the ü in "Unterstützung" depend on.
QStringList Both(const char* english, const char* german)
{
    return {QString::fromUtf8(english), QString::fromUtf8(german)};
}

// Leaves the German place as a null QString rather than dropping it, so the list keeps its two
// places: "Host:" becomes {"Host:", null}.
QStringList EnglishOnly(const char* english)
{
    return {QString::fromUtf8(english), QString()};
}

} // namespace

void AddMainWindowTexts(controls::TTranslationTable& table)
{
    table.SetExcludedProperties({QStringLiteral("Text")});
    table.Add(TTextSection::Captions,
              {
                  {QStringLiteral("TformMain"), EnglishOnly("Tardigo")},
                  {QStringLiteral("Label1"), Both("Speed to simulate:", "Geschwindigkeit")},
                  {QStringLiteral("Label2"), Both("Local-Port to listen on:", "Lokaler Port:")},
                  {QStringLiteral("Label4"), EnglishOnly("Host:")},
                  {QStringLiteral("Label3"), EnglishOnly("Port:")},
                  {QStringLiteral("cbSimulateOnLine"), Both("Simulate single line", "Einzelverbindung simulieren")},
                  {QStringLiteral("cbFixHTTPHeaderHost"),
                   Both("HTTP Virtual-Host Support", "HTTP Virtual-Host Unterstützung")},
                  {QStringLiteral("btnActive"), Both("Active", "Aktiv")},
                  {QStringLiteral("mnuActive"), Both("Active", "Aktiv")},
                  {QStringLiteral("Label5"), EnglishOnly(CopyrightNotice)},
                  {QStringLiteral("dxBarSubItem1"), Both("File", "Datei")},
                  {QStringLiteral("dxBarButton5"), Both("Minimize", "Minimieren")},
                  {QStringLiteral("dxBarButton1"), Both("Close", "Schliessen")},
                  {QStringLiteral("dxBarButton2"), Both("Restore", "Wiederherstellen")},
                  {QStringLiteral("dxBarSubItem5"), Both("Launch", "Starten")},
                  {QStringLiteral("dxBarButton3"), Both("Default Browser", "Standard Browser")},
                  {QStringLiteral("dxBarSubItem3"), Both("Settings", "Einstellungen")},
                  {QStringLiteral("mnuStayOnTop"), Both("Stay on top", "Immer im Vordergrund")},
                  {QStringLiteral("dxBarSubItem4"), Both("Language", "Sprache")},
                  {QStringLiteral("btnEnglish"), Both("English", "Englisch")},
                  {QStringLiteral("btnGerman"), Both("German", "Deutsch")},
                  {QStringLiteral("dxBarSubItem2"), Both("Help", "Hilfe")},
                  {QStringLiteral("mnuNeovane"), EnglishOnly("Online Update...")},
                  {QStringLiteral("dxBarButton4"), Both("About...", "Über...")},
              });
    // Keys may repeat from the captions because the section is passed separately: mnuNeovane is
    // "Online Update..." there and "Online Update" here.
    table.Add(TTextSection::Hints, {
                                       {QStringLiteral("TrayIcon"), EnglishOnly("Tardigo")},
                                       {QStringLiteral("dxBarButton1"), EnglishOnly("Close")},
                                       {QStringLiteral("dxBarButton2"), EnglishOnly("Restore")},
                                       {QStringLiteral("dxBarButton4"), EnglishOnly("About")},
                                       {QStringLiteral("dxBarButton5"), EnglishOnly("Minimize")},
                                       {QStringLiteral("btnGerman"), EnglishOnly("German")},
                                       {QStringLiteral("btnEnglish"), EnglishOnly("English")},
                                       {QStringLiteral("mnuNeovane"), EnglishOnly("Online Update")},
                                       {QStringLiteral("mnuActive"), EnglishOnly("Active")},
                                       {QStringLiteral("dxBarButton3"), EnglishOnly("Default Browser")},
                                       {QStringLiteral("mnuStayOnTop"), EnglishOnly("Stay on top")},
                                   });
    // The values are font family names, not wording, so there is nothing to translate.
    table.Add(TTextSection::Fonts, {
                                       {QStringLiteral("TformMain"), EnglishOnly("Arial")},
                                       {QStringLiteral("Label5"), EnglishOnly("Arial")},
                                       {QStringLiteral("StatusBar"), EnglishOnly("Tahoma")},
                                   });
    // Both wordings of a text must carry the same markers: IDS_ConnectFailed has %1, %2 and %3 in
    // English and in German, and a marker dropped from one would lose that value in that language.
    table.Add(TTextSection::Strings,
              {
                  {QStringLiteral("IDS_IP"), Both("IP Address", "IP Adresse")},
                  {QStringLiteral("IDS_SpeedRecv"), Both("Avg. Recv. Speed", "Avg. Empf. Geschw.")},
                  {QStringLiteral("IDS_SpeedSend"), Both("Avg. Send Speed", "Avg. Send. Geschw.")},
                  {QStringLiteral("IDS_Recv"), Both("Received", "Empfangen")},
                  {QStringLiteral("IDS_Sent"), Both("Sent", "Gesendet")},
                  // Host, port and the system's own (English) reason.
                  {QStringLiteral("IDS_ConnectFailed"),
                   Both("Cannot connect to %1 port %2: %3", "Keine Verbindung zu %1 Port %2: %3")},
                  {QStringLiteral("IDS_NoHTTP"),
                   Both("The host must not have a protocol (like http://)!",
                        "Der Host muss ohne eine Protokoll-Angabe (z.B. http://) angegeben werden!")},
              });
}

// Unlike AddMainWindowTexts, this sets no excluded properties on the table; a caller that needs
// them has to set them itself.
void AddAboutTexts(controls::TTranslationTable& table)
{
    table.Add(TTextSection::Captions, {
                                          {QStringLiteral("TfrmAbout"), Both("About Tardigo", "Info über Tardigo")},
                                          {QStringLiteral("OKButton"), EnglishOnly("Ok")},
                                          {QStringLiteral("lblVersion"), EnglishOnly("Version:")},
                                          {QStringLiteral("Copyright"), EnglishOnly(CopyrightNotice)},
                                      });
    table.Add(TTextSection::Fonts, {
                                       {QStringLiteral("TfrmAbout"), EnglishOnly("Tahoma")},
                                       {QStringLiteral("Copyright"), EnglishOnly("Tahoma")},
                                   });
}

} // namespace ui
