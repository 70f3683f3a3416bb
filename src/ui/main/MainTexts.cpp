#include "ui/main/MainTexts.h"

#include "controls/TranslationTable.h"

namespace ui {

using controls::TTextSection;

namespace {

using controls::EnglishGerman;

QStringList EnglishOnly(const char* english)
{
    return {QString::fromUtf8(english), QString()};
}

} // namespace

void AddMainWindowTexts(controls::TTranslationTable& table)
{
    table.SetExcludedProperties({QStringLiteral("Text")});
    table.Add(
        TTextSection::Captions,
        {
            {QStringLiteral("TformMain"), EnglishOnly("Tardigo")},
            {QStringLiteral("Label1"), EnglishGerman("Speed to simulate:", "Geschwindigkeit")},
            {QStringLiteral("Label2"), EnglishGerman("Local-Port to listen on:", "Lokaler Port:")},
            {QStringLiteral("Label4"), EnglishOnly("Host:")},
            {QStringLiteral("Label3"), EnglishOnly("Port:")},
            {QStringLiteral("cbSimulateOnLine"), EnglishGerman("Simulate single line", "Einzelverbindung simulieren")},
            {QStringLiteral("cbFixHTTPHeaderHost"),
             EnglishGerman("HTTP Virtual-Host Support", "HTTP Virtual-Host Unterstützung")},
            {QStringLiteral("btnActive"), EnglishGerman("Active", "Aktiv")},
            {QStringLiteral("mnuActive"), EnglishGerman("Active", "Aktiv")},
            {QStringLiteral("Label5"), EnglishOnly(CopyrightNotice)},
            {QStringLiteral("dxBarSubItem1"), EnglishGerman("File", "Datei")},
            {QStringLiteral("dxBarButton5"), EnglishGerman("Minimize", "Minimieren")},
            {QStringLiteral("dxBarButton1"), EnglishGerman("Close", "Schliessen")},
            {QStringLiteral("dxBarButton2"), EnglishGerman("Restore", "Wiederherstellen")},
            {QStringLiteral("dxBarSubItem5"), EnglishGerman("Launch", "Starten")},
            {QStringLiteral("dxBarButton3"), EnglishGerman("Default Browser", "Standard Browser")},
            {QStringLiteral("dxBarSubItem3"), EnglishGerman("Settings", "Einstellungen")},
            {QStringLiteral("mnuStayOnTop"), EnglishGerman("Stay on top", "Immer im Vordergrund")},
            {QStringLiteral("mnuLineConditions"), EnglishGerman("&Line conditions...", "&Leitungseigenschaften...")},
            {QStringLiteral("mnuOffline"), EnglishGerman("&Offline", "&Offline (Leitung unterbrochen)")},
            {QStringLiteral("dxBarSubItem4"), EnglishGerman("Language", "Sprache")},
            {QStringLiteral("btnEnglish"), EnglishGerman("English", "Englisch")},
            {QStringLiteral("btnGerman"), EnglishGerman("German", "Deutsch")},
            {QStringLiteral("dxBarSubItem2"), EnglishGerman("Help", "Hilfe")},
            {QStringLiteral("mnuNeovane"), EnglishOnly("Online Update...")},
            {QStringLiteral("dxBarButton4"), EnglishGerman("About...", "Über...")},
        });
    table.Add(TTextSection::Hints,
              {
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
                  {QStringLiteral("mnuLineConditions"), EnglishGerman("Line conditions", "Leitungseigenschaften")},
                  {QStringLiteral("mnuOffline"),
                   EnglishGerman("Hold every byte both ways until the line is back, as a dead link does",
                                 "Jedes Byte in beide Richtungen zurückhalten, bis die Leitung wieder da ist")},
              });
    table.Add(TTextSection::Fonts, {
                                       {QStringLiteral("TformMain"), EnglishOnly("Arial")},
                                       {QStringLiteral("Label5"), EnglishOnly("Arial")},
                                       {QStringLiteral("StatusBar"), EnglishOnly("Tahoma")},
                                   });
    // The numbers of our own texts, as the language writes them.
    table.Add(TTextSection::Locales, {{QStringLiteral("Locale"), EnglishGerman("en_US", "de_DE")}});
    table.Add(
        TTextSection::Strings,
        {
            {QStringLiteral("IDS_IP"), EnglishGerman("IP Address", "IP Adresse")},
            {QStringLiteral("IDS_SpeedRecv"), EnglishGerman("Avg. Recv. Speed", "Avg. Empf. Geschw.")},
            {QStringLiteral("IDS_SpeedSend"), EnglishGerman("Avg. Send Speed", "Avg. Send. Geschw.")},
            {QStringLiteral("IDS_Recv"), EnglishGerman("Received", "Empfangen")},
            {QStringLiteral("IDS_Sent"), EnglishGerman("Sent", "Gesendet")},
            // Host, port and the system's own (English) reason.
            {QStringLiteral("IDS_ConnectFailed"),
             EnglishGerman("Cannot connect to %1 port %2: %3", "Keine Verbindung zu %1 Port %2: %3")},
            // The line conditions at a glance: "Line: " and the parts that are in force.
            {QStringLiteral("IDS_LineConditions"), EnglishGerman("Line: %1", "Leitung: %1")},
            {QStringLiteral("IDS_LineProfile"), EnglishGerman("%1 (%2 down)", "%1 (%2 Download)")},
            {QStringLiteral("IDS_LineUpload"), EnglishGerman("%1 up", "%1 Upload")},
            {QStringLiteral("IDS_LineLatency"), EnglishGerman("%1 ms round trip", "%1 ms Umlaufzeit")},
            {QStringLiteral("IDS_LineJitter"), EnglishGerman("\u00B1%1 ms jitter", "\u00B1%1 ms Jitter")},
            // The share of packets lost (a percentage), and the mean length of their runs.
            {QStringLiteral("IDS_LineLoss"), EnglishGerman("%1 % loss", "%1 % Verlust")},
            {QStringLiteral("IDS_LineLossBurst"),
             EnglishGerman("%1 % loss in runs of %2", "%1 % Verlust in Folgen von %2")},
            // Milliseconds.
            {QStringLiteral("IDS_LineDns"), EnglishGerman("%1 ms per name lookup", "%1 ms je Namensauflösung")},
            // The path of a trace file.
            {QStringLiteral("IDS_LineDownTrace"),
             EnglishGerman("download as recorded in %1", "Download wie aufgezeichnet in %1")},
            {QStringLiteral("IDS_LineUpTrace"),
             EnglishGerman("upload as recorded in %1", "Upload wie aufgezeichnet in %1")},
            // A download rate set from outside the window, in place of the speed list's.
            {QStringLiteral("IDS_LineDownload"), EnglishGerman("%1 down", "%1 Download")},
            // An amount of bytes ("1.5 MB").
            {QStringLiteral("IDS_LineLimit"),
             EnglishGerman("connections closed after %1 bytes", "Verbindungen enden nach %1 Bytes")},
            {QStringLiteral("IDS_LineOffline"),
             EnglishGerman("Offline: nothing crosses the line", "Leitung unterbrochen: nichts kommt durch")},
            {QStringLiteral("IDS_LineOfflineRefuse"),
             EnglishGerman("Offline: connections are reset", "Leitung unterbrochen: Verbindungen werden "
                                                             "zurückgesetzt")},
            // Milliseconds up, milliseconds down.
            {QStringLiteral("IDS_LineExtraDelay"),
             EnglishGerman("%1 ms more up, %2 ms more down", "%1 ms mehr aufwärts, %2 ms mehr abwärts")},
            // An amount of bytes ("1.5 MB").
            {QStringLiteral("IDS_LineResetAfter"),
             EnglishGerman("connections reset after %1", "Verbindungen zurückgesetzt nach %1")},
            {QStringLiteral("IDS_LineUpLimit"),
             EnglishGerman("uploads cut off after %1", "Uploads abgebrochen nach %1")},
            {QStringLiteral("IDS_LineSlowClose"), EnglishGerman("closes %1 ms late", "Schließen %1 ms später")},
            {QStringLiteral("IDS_LineStall"),
             EnglishGerman("stalled, closed after %1 ms", "Stillstand, geschlossen nach %1 ms")},
            {QStringLiteral("IDS_LineStallForever"), EnglishGerman("stalled for ever", "Stillstand ohne Ende")},
            // The conditions line's state, in capitals so that it stands out.
            {QStringLiteral("IDS_GlanceOffline"), EnglishGerman("OFFLINE", "GETRENNT")},
            // Offline as airplane mode: connections are reset.
            {QStringLiteral("IDS_GlanceOfflineRefuse"), EnglishGerman("OFFLINE (reset)", "GETRENNT (zurückgesetzt)")},
            {QStringLiteral("IDS_GlanceFullSpeed"), EnglishGerman("Full speed", "Volle Geschwindigkeit")},
            // The round trip in milliseconds.
            {QStringLiteral("IDS_GlanceLatency"), EnglishGerman("RTT %1 ms", "Umlauf %1 ms")},
            // The byte limit as it was typed, in the language's digit groups.
            {QStringLiteral("IDS_GlanceLimit"), EnglishGerman("\u2264 %1 bytes", "\u2264 %1 Bytes")},
            // The window's title while the relay is active: the local port, where it goes, the line.
            {QStringLiteral("IDS_TitleActive"),
             EnglishGerman("%1 \u2013 :%2 \u2192 %3, %4", "%1 \u2013 :%2 \u2192 %3, %4")},
            {QStringLiteral("IDS_TitleProxy"), EnglishGerman("HTTP proxy", "HTTP-Proxy")},
            {QStringLiteral("IDS_TitleOffline"), EnglishGerman("%1 \u2013 %2", "%1 \u2013 %2")},
            // Beneath the product's message that the local port is taken.
            {QStringLiteral("IDS_PortInUse"), EnglishGerman("Local port: %1", "Lokaler Port: %1")},
            {QStringLiteral("IDS_NoHTTP"),
             EnglishGerman("The host must not have a protocol (like http://)!",
                           "Der Host muss ohne eine Protokoll-Angabe (z.B. http://) angegeben werden!")},
        });
}

void AddAboutTexts(controls::TTranslationTable& table)
{
    table.Add(TTextSection::Captions,
              {
                  {QStringLiteral("TfrmAbout"), EnglishGerman("About Tardigo", "Info über Tardigo")},
                  {QStringLiteral("OKButton"), EnglishOnly("Ok")},
                  {QStringLiteral("lblVersion"), EnglishOnly("Version:")},
                  {QStringLiteral("Copyright"), EnglishOnly(CopyrightNotice)},
              });
    table.Add(TTextSection::Fonts, {
                                       {QStringLiteral("TfrmAbout"), EnglishOnly("Tahoma")},
                                       {QStringLiteral("Copyright"), EnglishOnly("Tahoma")},
                                   });
}

QString InterruptedUpdateText(bool german, const QString& journal)
{
    return (german ? QStringLiteral("Ein Update dieser Installation wurde unterbrochen und ist noch nicht "
                                    "abgeschlossen oder rückgängig gemacht, daher startet Tardigo nicht mit "
                                    "halb kopierten Dateien. Starten Sie Tardigo erneut, sobald das Update "
                                    "beendet ist; bleibt diese Meldung, installieren Sie das Programm neu. "
                                    "Aufzeichnung: %1")
                   : QStringLiteral("An update of this installation was interrupted and is neither finished nor "
                                    "undone, so Tardigo does not start on half-copied files. Start Tardigo again "
                                    "once the update has ended; if this message stays, reinstall the program. "
                                    "Record: %1"))
        .arg(journal);
}

} // namespace ui
