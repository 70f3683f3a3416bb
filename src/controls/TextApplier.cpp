/*
 * Writes translated texts into a window's objects, which it finds by name at each call and changes
 * through Qt's property system. Captions, hints and fonts are addressed by the object's name
 * alone; the other setters take a dotted key, whose part before the first dot names the object. A
 * name that finds no object or no fitting property is ignored without an error, so callers get no
 * sign that a text was not applied.
 */
#include "controls/TextApplier.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFont>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QWidget>

namespace controls {

namespace {

bool HasProperty(const QObject* object, const char* name)
{
    return object->metaObject()->indexOfProperty(name) >= 0;
}

// The Qt property a key names: the same name, or the one that differs only in
// letter case ("Caption" in a table, "caption" on the widget).
QByteArray ResolveProperty(const QObject* object, const QString& name)
{
    // Inherited properties come first in this order, and the first match wins.
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const char* candidate = meta->property(i).name();
        if (QString::fromLatin1(candidate).compare(name, Qt::CaseInsensitive) == 0)
            return candidate;
    }
    return {};
}

QString ClassNameOf(const QObject* object)
{
    // The class name comes with its namespace, which keys leave out: "controls::TLine" becomes
    // "TLine".
    const QString name = QString::fromLatin1(object->metaObject()->className());
    const qsizetype scope = name.lastIndexOf(u':');
    return scope < 0 ? name : name.mid(scope + 1);
}

void WriteLines(QObject* object, const QByteArray& property, const QString& text)
{
    // A string list property gets one entry per line; any other gets the whole text with its line
    // breaks.
    const QStringList lines = text.split(u'\n');
    if (object->property(property.constData()).metaType().id() == QMetaType::QStringList)
        object->setProperty(property.constData(), lines);
    else
        object->setProperty(property.constData(), text);
}

} // namespace

TTextApplier::TTextApplier(QObject* window) : Window_(window) {}

QObject* TTextApplier::Find(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    // The window itself goes by its object name or its class name, and is tried before its
    // children, which are searched at all depths.
    if (Window_->objectName() == name || ClassNameOf(Window_) == name)
        return Window_;
    return Window_->findChild<QObject*>(name);
}

QString TTextApplier::PropertyOf(const QString& key)
{
    // Splits at the last dot, unlike FindOwner: "List.Font.Name" gives "Name" here, but
    // "Font.Name" there.
    const qsizetype dot = key.lastIndexOf(u'.');
    return dot < 0 ? QString() : key.mid(dot + 1);
}

QObject* TTextApplier::FindOwner(const QString& key, QString* property) const
{
    const qsizetype dot = key.indexOf(u'.');
    if (dot < 0)
        return nullptr;
    *property = key.mid(dot + 1);
    return Find(key.left(dot));
}

void TTextApplier::SetCaption(const QString& name, const QString& text) const
{
    QObject* object = Find(name);
    if (object == nullptr)
        return;
    // Menus and group boxes caption themselves with a title, windows with
    // their window title, everything else with its text.
    const auto* widget = qobject_cast<QWidget*>(object);
    // The title is tested before isWindow because a menu is a window to Qt too and would otherwise
    // get a window title that it does not show.
    if (HasProperty(object, "title"))
        object->setProperty("title", text);
    else if (widget != nullptr && widget->isWindow())
        object->setProperty("windowTitle", text);
    else if (HasProperty(object, "text"))
        object->setProperty("text", text);
    else if (HasProperty(object, "caption"))
        object->setProperty("caption", text);
}

void TTextApplier::SetHint(const QString& name, const QString& text) const
{
    if (QObject* object = Find(name); object != nullptr && HasProperty(object, "toolTip"))
        object->setProperty("toolTip", text);
}

void TTextApplier::SetFontName(const QString& name, const QString& text) const
{
    QObject* object = Find(name);
    if (object == nullptr || !HasProperty(object, "font"))
        return;
    auto font = object->property("font").value<QFont>();
    // Only the family is replaced; the size and style read from the object stay.
    font.setFamilies({text});
    object->setProperty("font", font);
}

void TTextApplier::SetLines(const QString& key, const QString& text) const
{
    QString name;
    QObject* object = FindOwner(key, &name);
    if (object == nullptr)
        return;
    if (auto* combo = qobject_cast<QComboBox*>(object);
        combo != nullptr && name.compare(u"Items", Qt::CaseInsensitive) == 0) {
        // Rename the entries in place so the selection stays where it is.
        const QStringList lines = text.split(u'\n');
        // Stops at the shorter of the two: with three entries and two lines the third entry keeps
        // its text, and surplus lines add no entries.
        for (int i = 0; i < combo->count() && i < lines.size(); ++i)
            combo->setItemText(i, lines.at(i));
        return;
    }
    if (const QByteArray property = ResolveProperty(object, name); !property.isEmpty())
        WriteLines(object, property, text);
}

void TTextApplier::SetString(const QString& key, const QString& text) const
{
    QString name;
    QObject* object = FindOwner(key, &name);
    if (object == nullptr)
        return;
    // An unresolved name must not reach setProperty, which would quietly create a dynamic property
    // of that name.
    if (const QByteArray property = ResolveProperty(object, name); !property.isEmpty())
        object->setProperty(property.constData(), text);
}

void TTextApplier::SetCollectionItem(const QString& key, const QString& text) const
{
    // "List.Header.Columns[2].Caption" splits into "List", "Header.Columns", 2 and "Caption". The
    // last part has to be there for a match but is not used further.
    static const QRegularExpression pattern(QStringLiteral(R"(^([^.]+)\.(.+)\[(\d+)\]\.([^.]+)$)"));
    const QRegularExpressionMatch match = pattern.match(key);
    if (!match.hasMatch())
        return;
    QObject* object = Find(match.captured(1));
    const QString collection = match.captured(2);
    const int index = match.captured(3).toInt();
    // The collection the windows here translate is a list's header columns.
    auto* view = qobject_cast<QAbstractItemView*>(object);
    // The text goes to the view's model, so other views on the same model are given it as well.
    if (view != nullptr && view->model() != nullptr && collection.endsWith(u"Columns", Qt::CaseInsensitive))
        view->model()->setHeaderData(index, Qt::Horizontal, text, Qt::DisplayRole);
}

} // namespace controls
