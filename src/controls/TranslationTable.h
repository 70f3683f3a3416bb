#pragma once

#include <QObject>
#include <QStringList>

#include <initializer_list>
#include <utility>
#include <vector>

namespace controls {

// What the texts of a table section set. Sections are applied in this order.
enum class TTextSection {
    Captions,       // key: component name (the window: its object or class name)
    Hints,          // key: component name; sets the tool tip
    DisplayLabels,  // key: component name; no data fields here, kept but not applied
    Fonts,          // key: component name; sets the font family
    Charsets,       // key: component name; Qt fonts are Unicode, kept but not applied
    MultiLines,     // key: "component.Property"; one list item per line
    OtherStrings,   // key: "component.Property"
    Collections,    // key: "component.Collection[index].Property"
    Locales,        // key: locale setting name; never applied
    DialogCaptions, // key: a standard dialog text; read with Text(), never applied
    Strings,        // key: message identifier; read with LookupText()
};

// The texts of one entry for windows that know English and German, in that order.
inline QStringList EnglishGerman(const char* english, const char* german)
{
    return {QString::fromUtf8(english), QString::fromUtf8(german)};
}

// One window's texts in every language it knows, applied to the window's
// objects by object name through their Qt properties. The first language is
// the one the window was designed in. Owned by (and a child of) the window.
class TTranslationTable : public QObject {
    Q_OBJECT
public:
    using TEntry = std::pair<QString, QStringList>;

    TTranslationTable(QObject* window, const QStringList& languages);

    QObject* Window() const { return Window_; }
    QStringList Languages() const { return Languages_; }
    QString Language() const;
    int ActiveLanguage() const { return Active_; }

    // Names are matched without regard to letter case; an unknown name throws
    // std::invalid_argument and changes nothing.
    void SetLanguage(const QString& name);
    // Positions count from 1; the current one or one outside the list does nothing.
    void SetActiveLanguage(int position);

    // Property names (the part after the dot of a key, matched without regard
    // to letter case) that this window never translates, e.g. "Text" so that
    // edit fields keep what the user typed.
    void SetExcludedProperties(const QStringList& names) { Excluded_ = names; }

    // Texts in the order of Languages(); an empty or missing text means no
    // translation, and the property keeps whatever it shows.
    void Add(TTextSection section, const QString& key, const QStringList& texts);
    void Add(TTextSection section, std::initializer_list<TEntry> entries);

    // The message of an identifier in the current language; empty for an
    // unknown identifier or a missing translation (no fallback).
    QString LookupText(const QString& identifier) const;
    // Any section's text for a key in the current language, empty when none.
    QString Text(TTextSection section, const QString& key) const;

Q_SIGNALS:
    // Raised after every switch, once all texts are applied.
    void LanguageChanged();

private:
    struct TSectionEntry {
        TTextSection Section;
        QString Key;
        QStringList Texts;
    };

    void Apply(const TSectionEntry& entry, const QString& text) const;
    bool IsExcluded(const QString& property) const;

    QObject* Window_;
    QStringList Languages_;
    QStringList Excluded_;
    std::vector<TSectionEntry> Entries_;
    int Active_ = 1;
};

// The text of the error raised for a language name a table or dispatcher does not know.
inline constexpr const char* KUnknownLanguageMessage = "Language name shall be included in LangNames property!";

} // namespace controls
