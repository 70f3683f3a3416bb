#pragma once

#include "controls/TranslationTable.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace controls {

// Switches the language of several windows at once: every linked table is
// told the new language, in the order the tables were linked. A table linked
// after a switch keeps its design language until the next switch.
class TLanguageDispatcher : public QObject {
    Q_OBJECT
public:
    TLanguageDispatcher(const QStringList& languages, QObject* parent = nullptr);

    QStringList Languages() const { return Languages_; }
    // Starts as the first language.
    QString Language() const { return Language_; }
    // Throws std::invalid_argument for a name not in Languages() (unless that
    // list is empty); names are matched without regard to letter case.
    void SetLanguage(const QString& name);

    void Link(TTranslationTable* table);
    void Unlink(TTranslationTable* table);

private:
    QStringList Languages_;
    QString Language_;
    QList<QPointer<TTranslationTable>> Tables_;
};

} // namespace controls
