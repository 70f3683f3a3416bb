#include "controls/TranslationTable.h"

#include "controls/LanguageIndex.h"
#include "controls/TextApplier.h"

#include <stdexcept>

namespace controls {

TTranslationTable::TTranslationTable(QObject* window, const QStringList& languages)
    : QObject(window), m_window(window), m_languages(languages)
{}

QString TTranslationTable::Language() const
{
    return m_active >= 1 && m_active <= m_languages.size() ? m_languages.at(m_active - 1) : QString();
}

void TTranslationTable::SetLanguage(const QString& name)
{
    if (name.compare(Language(), Qt::CaseInsensitive) == 0 && !Language().isEmpty())
        return;
    const int index = LanguageIndex(m_languages, name);
    if (index < 0)
        throw std::invalid_argument(kUnknownLanguageMessage);
    SetActiveLanguage(index + 1);
}

void TTranslationTable::SetActiveLanguage(int position)
{
    if (position == m_active || position < 1 || position > m_languages.size())
        return;
    m_active = position;
    // Sections go in their fixed order, entries in the order they were added.
    for (int section = 0; section <= static_cast<int>(TTextSection::Collections); ++section) {
        for (const TSectionEntry& entry : m_entries) {
            if (static_cast<int>(entry.Section) != section)
                continue;
            const QString text = entry.Texts.value(m_active - 1);
            if (!text.isEmpty())
                Apply(entry, text);
        }
    }
    Q_EMIT LanguageChanged();
}

bool TTranslationTable::IsExcluded(const QString& property) const
{
    return m_excluded.contains(property, Qt::CaseInsensitive);
}

void TTranslationTable::Apply(const TSectionEntry& entry, const QString& text) const
{
    const TTextApplier applier(m_window);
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
    m_entries.push_back({section, key, texts});
}

void TTranslationTable::Add(TTextSection section, std::initializer_list<TEntry> entries)
{
    for (const TEntry& entry : entries)
        Add(section, entry.first, entry.second);
}

QString TTranslationTable::Text(TTextSection section, const QString& key) const
{
    for (const TSectionEntry& entry : m_entries) {
        if (entry.Section == section && entry.Key.compare(key, Qt::CaseInsensitive) == 0)
            return entry.Texts.value(m_active - 1);
    }
    return {};
}

QString TTranslationTable::LookupText(const QString& identifier) const
{
    return Text(TTextSection::Strings, identifier);
}

} // namespace controls
