/*
 * Passes one language choice on to the linked translation tables as a position counted from 1.
 * Tables are held through QPointer, so one destroyed without Unlink reads as null and is skipped.
 */
#include "controls/LanguageDispatcher.h"

#include "controls/LanguageIndex.h"

#include <stdexcept>

namespace controls {

TLanguageDispatcher::TLanguageDispatcher(const QStringList& languages, QObject* parent)
    : QObject(parent), Languages_(languages), Language_(languages.value(0))
{}

void TLanguageDispatcher::SetLanguage(const QString& name)
{
    if (name.compare(Language_, Qt::CaseInsensitive) == 0)
        return;
    const int index = LanguageIndex(Languages_, name);
    // Checked before Language_ changes, so a rejected name leaves everything as it was. With an
    // empty list every name passes and the position is 0.
    if (index < 0 && !Languages_.isEmpty())
        throw std::invalid_argument(kUnknownLanguageMessage);
    Language_ = name;
    const int position = index + 1;
    for (const QPointer<TTranslationTable>& table : std::as_const(Tables_)) {
        if (table != nullptr)
            table->SetActiveLanguage(position);
    }
}

void TLanguageDispatcher::Link(TTranslationTable* table)
{
    if (table != nullptr && !Tables_.contains(table))
        Tables_.append(table);
}

void TLanguageDispatcher::Unlink(TTranslationTable* table)
{
    Tables_.removeAll(table);
}

} // namespace controls
