#include "ui/main/BoundedSpinBox.h"

#include <algorithm>
#include <limits>

namespace ui {

TBoundedSpinBox::TBoundedSpinBox(int lowest, int highest, QWidget* parent)
    : QSpinBox(parent), Lowest_(lowest), Highest_(highest)
{
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    setValue(lowest);
}

void TBoundedSpinBox::SetUnit(const QString& unit)
{
    Unit_ = unit;
    ShowAnew();
}

void TBoundedSpinBox::SetNoneText(const QString& text)
{
    NoneText_ = text;
    ShowAnew();
}

void TBoundedSpinBox::ShowAnew()
{
    // The unit and the none text are this field's, not the spin box's: a
    // change of its (empty) suffix is what makes it show the value and
    // measure its size anew, in its locale as it is now.
    setSuffix(QString());
}

void TBoundedSpinBox::stepBy(int steps)
{
    const auto next = static_cast<long long>(value()) + static_cast<long long>(steps) * singleStep();
    setValue(static_cast<int>(std::clamp<long long>(next, Lowest_, Highest_)));
    selectAll();
}

QAbstractSpinBox::StepEnabled TBoundedSpinBox::stepEnabled() const
{
    StepEnabled enabled = StepNone;
    if (value() < Highest_)
        enabled |= StepUpEnabled;
    if (value() > Lowest_)
        enabled |= StepDownEnabled;
    return enabled;
}

QString TBoundedSpinBox::textFromValue(int value) const
{
    if (value == Lowest_ && !NoneText_.isEmpty())
        return NoneText_;
    return QSpinBox::textFromValue(value) + Unit_;
}

int TBoundedSpinBox::valueFromText(const QString& text) const
{
    if (!NoneText_.isEmpty() && text.trimmed() == NoneText_.trimmed())
        return Lowest_;
    return Number(text).value_or(Lowest_);
}

QValidator::State TBoundedSpinBox::validate(QString& input, int&) const
{
    const QString text = input.trimmed();
    if (!NoneText_.isEmpty() && text == NoneText_.trimmed())
        return QValidator::Acceptable;
    if (Number(text))
        return QValidator::Acceptable;
    // On the way to a number or to the none text.
    QString bare = text;
    if (const QString unit = Unit_.trimmed(); !unit.isEmpty() && bare.endsWith(unit))
        bare.chop(unit.size());
    bare = bare.trimmed();
    if (bare.isEmpty() || bare == QStringLiteral("-") || bare == QStringLiteral("+") ||
        (!NoneText_.isEmpty() && NoneText_.trimmed().startsWith(text)))
        return QValidator::Intermediate;
    return QValidator::Invalid;
}

std::optional<int> TBoundedSpinBox::Number(const QString& text) const
{
    QString bare = text.trimmed();
    if (const QString unit = Unit_.trimmed(); !unit.isEmpty() && bare.endsWith(unit))
        bare.chop(unit.size());
    bare = bare.trimmed();
    bool ok = false;
    int number = locale().toInt(bare, &ok);
    // Digits grouped as the user likes, or as the language does but not yet complete.
    if (!ok)
        number = locale().toInt(QString(bare).remove(locale().groupSeparator()), &ok);
    if (!ok)
        return std::nullopt;
    return number;
}

} // namespace ui
