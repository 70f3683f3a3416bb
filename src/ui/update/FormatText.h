#pragma once

#include <QString>

namespace ui {

// Puts `value` in place of every "%s" of a translated pattern. Unlike
// QString::arg, a "%1" or "%s" inside the value (an error text, a product
// title) stays as it is.
inline QString FormatText(QString pattern, const QString& value)
{
    return pattern.replace(QStringLiteral("%s"), value);
}

} // namespace ui
