#pragma once

#include <QStringList>

namespace controls {

// Position of a language name in a list, matched without regard to letter case; -1 when absent.
inline int LanguageIndex(const QStringList& languages, const QString& name)
{
    for (int i = 0; i < languages.size(); ++i) {
        if (languages.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace controls
