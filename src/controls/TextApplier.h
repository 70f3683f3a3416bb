#pragma once

#include <QString>

class QObject;

namespace controls {

// Writes one translated text into a window's object through Qt properties.
// Keys name objects by object name and properties in either spelling
// ("Caption"/"caption"); an object or property that is not there is skipped.
class TTextApplier {
public:
    explicit TTextApplier(QObject* window);

    QObject* Find(const QString& name) const;
    void SetCaption(const QString& name, const QString& text) const;
    void SetHint(const QString& name, const QString& text) const;
    void SetFontName(const QString& name, const QString& text) const;
    // "component.Property"
    void SetLines(const QString& key, const QString& text) const;
    void SetString(const QString& key, const QString& text) const;
    // "component.Collection[index].Property"
    void SetCollectionItem(const QString& key, const QString& text) const;

    // The property part of a dotted key ("Text" of "edtHost.Text").
    static QString PropertyOf(const QString& key);

private:
    QObject* FindOwner(const QString& key, QString* property) const;

    QObject* Window_;
};

} // namespace controls
