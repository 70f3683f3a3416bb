/*
 * Builds the 8-point design fonts and tells Qt which families to try where Arial or Tahoma is
 * missing.
 */
#include "controls/DesignFonts.h"

#include <QWidget>

namespace controls {

void RegisterFontTwins()
{
    // First the exact metric clones, then the nearest in width.
    QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("Wine Tahoma"),
                                                          QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
}

QFont DesignFont(const QString& family)
{
    // Repeating this for every font adds nothing twice: Qt skips substitutes already in a family's
    // list.
    RegisterFontTwins();
    QFont font(family);
    font.setPointSize(8);
    return font;
}

void UseDesignFont(QWidget& widget, const QString& family)
{
    widget.setFont(DesignFont(family));
}

} // namespace controls
