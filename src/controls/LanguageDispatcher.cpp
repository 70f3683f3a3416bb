#include "controls/LanguageDispatcher.h"

#include "controls/LanguageIndex.h"

#include <stdexcept>

namespace controls {

TLanguageDispatcher::TLanguageDispatcher(const QStringList& languages, QObject* parent)
    : QObject(parent), m_languages(languages), m_language(languages.value(0))
{}

void TLanguageDispatcher::SetLanguage(const QString& name)
{
    if (name.compare(m_language, Qt::CaseInsensitive) == 0)
        return;
    const int index = LanguageIndex(m_languages, name);
    if (index < 0 && !m_languages.isEmpty())
        throw std::invalid_argument(kUnknownLanguageMessage);
    m_language = name;
    const int position = index + 1;
    for (const QPointer<TTranslationTable>& table : std::as_const(m_tables)) {
        if (table != nullptr)
            table->SetActiveLanguage(position);
    }
}

void TLanguageDispatcher::Link(TTranslationTable* table)
{
    if (table != nullptr && !m_tables.contains(table))
        m_tables.append(table);
}

void TLanguageDispatcher::Unlink(TTranslationTable* table)
{
    m_tables.removeAll(table);
}

} // namespace controls
