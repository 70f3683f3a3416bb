/*
 * Keeps a window's texts in one flat list and writes them into its objects whenever the active
 * language changes. SetLanguage() turns a name into a position counted from 1, and
 * SetActiveLanguage() stores it, walks the list section by section and hands each non-empty text
 * to Apply(), which picks the TTextApplier call. Adding entries writes nothing to the window, so
 * they show at the next switch. Sections that are not applied are only read, through Text() and
 * LookupText().
 */
#include "controls/TranslationTable.h"

#include "controls/LanguageIndex.h"
#include "controls/TextApplier.h"

#include <stdexcept>

namespace controls {

TTranslationTable::TTranslationTable(QObject* window, const QStringList& languages)
    : QObject(window), Window_(window), Languages_(languages)
{}

QString TTranslationTable::Language() const
{
    // Position 1 is index 0. The upper bound matters for an empty list, where Active_ is still 1.
    return Active_ >= 1 && Active_ <= Languages_.size() ? Languages_.at(Active_ - 1) : QString();
}

void TTranslationTable::SetLanguage(const QString& name)
{
    // The second test matters when there are no languages: an empty name would equal the empty
    // Language() and return here instead of going on to the lookup.
    if (name.compare(Language(), Qt::CaseInsensitive) == 0 && !Language().isEmpty())
        return;
    const int index = LanguageIndex(Languages_, name);
    if (index < 0)
        throw std::invalid_argument(kUnknownLanguageMessage);
    SetActiveLanguage(index + 1);
}

void TTranslationTable::SetActiveLanguage(int position)
{
    if (position == Active_ || position < 1 || position > Languages_.size())
        return;
    // Set before the loop, because the loop and Text() both take their index from it.
    Active_ = position;
    // Sections go in their fixed order, entries in the order they were added.
    for (int section = 0; section <= static_cast<int>(TTextSection::Collections); ++section) {
        for (const TSectionEntry& entry : Entries_) {
            if (static_cast<int>(entry.Section) != section)
                continue;
            // value() gives an empty string past the end of the list: position 3 with two texts
            // reads index 2, so the property is left alone.
            const QString text = entry.Texts.value(Active_ - 1);
            if (!text.isEmpty())
                Apply(entry, text);
        }
    }
    Q_EMIT LanguageChanged();
}

bool TTranslationTable::IsExcluded(const QString& property) const
{
    return Excluded_.contains(property, Qt::CaseInsensitive);
}

void TTranslationTable::Apply(const TSectionEntry& entry, const QString& text) const
{
    const TTextApplier applier(Window_);
    switch (entry.Section) {
    case TTextSection::Captions:
        applier.SetCaption(entry.Key, text);
        break;
    case TTextSection::Hints:
        applier.SetHint(entry.Key, text);
        break;
    case TTextSection::Fonts:
        applier.SetFontName(entry.Key, text);
        break;
    case TTextSection::MultiLines:
        // Only the three sections with dotted keys heed the excluded names; captions, hints and
        // fonts are set regardless.
        if (!IsExcluded(TTextApplier::PropertyOf(entry.Key)))
            applier.SetLines(entry.Key, text);
        break;
    case TTextSection::OtherStrings:
        if (!IsExcluded(TTextApplier::PropertyOf(entry.Key)))
            applier.SetString(entry.Key, text);
        break;
    case TTextSection::Collections:
        if (!IsExcluded(TTextApplier::PropertyOf(entry.Key)))
            applier.SetCollectionItem(entry.Key, text);
        break;
    default:
        break;
    }
}

void TTranslationTable::Add(TTextSection section, const QString& key, const QStringList& texts)
{
    // Duplicates are kept. On a switch the last non-empty one wins, while Text() returns the
    // first.
    Entries_.push_back({section, key, texts});
}

void TTranslationTable::Add(TTextSection section, std::initializer_list<TEntry> entries)
{
    for (const TEntry& entry : entries)
        Add(section, entry.first, entry.second);
}

QString TTranslationTable::Text(TTextSection section, const QString& key) const
{
    for (const TSectionEntry& entry : Entries_) {
        // The first match decides even if its text is empty; later duplicates are not tried.
        if (entry.Section == section && entry.Key.compare(key, Qt::CaseInsensitive) == 0)
            return entry.Texts.value(Active_ - 1);
    }
    return {};
}

QString TTranslationTable::LookupText(const QString& identifier) const
{
    return Text(TTextSection::Strings, identifier);
}

} // namespace controls
