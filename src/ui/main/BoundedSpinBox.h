#pragma once

#include <QSpinBox>

#include <optional>

namespace ui {

// A whole-number field that keeps what was typed even beyond its bounds, so
// that a value out of range can be refused with the range in words instead
// of being cut to fit keystroke by keystroke; its arrows stay within the bounds.
class TBoundedSpinBox : public QSpinBox {
    Q_OBJECT
public:
    TBoundedSpinBox(int lowest, int highest, QWidget* parent);

    int Lowest() const { return Lowest_; }
    int Highest() const { return Highest_; }
    bool InBounds() const { return value() >= Lowest_ && value() <= Highest_; }
    // Follows the number (" ms"); the field reads it back, typed or not.
    void SetUnit(const QString& unit);
    // Stands for the lowest value in place of the number and its unit ("none").
    void SetNoneText(const QString& text);
    // Shows the value again, as after a change of the locale.
    void ShowAnew();

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;

private:
    // The number in text, without its unit; empty when there is none.
    std::optional<int> Number(const QString& text) const;

    int Lowest_;
    int Highest_;
    QString Unit_;
    QString NoneText_;
};

} // namespace ui
