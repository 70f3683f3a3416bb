#pragma once

#include <QColor>
#include <QWidget>

namespace controls {

// A light-blue panel with a one-colour frame, the container of a window's
// content. Children laid out in it stay BorderWidth pixels off every edge, so
// they never cover the frame.
class TBorderPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor borderColor READ BorderColor WRITE SetBorderColor)
    Q_PROPERTY(int borderWidth READ BorderWidth WRITE SetBorderWidth)
    Q_PROPERTY(QColor color READ Color WRITE SetColor)
    Q_PROPERTY(QString caption READ Caption WRITE SetCaption)
public:
    explicit TBorderPanel(QWidget* parent = nullptr);

    QColor BorderColor() const { return BorderColor_; }
    void SetBorderColor(const QColor& color);
    int BorderWidth() const { return BorderWidth_; }
    void SetBorderWidth(int width);
    QColor Color() const { return Color_; }
    void SetColor(const QColor& color);
    // Shown centred; one blank at creation, so nothing is visible.
    QString Caption() const { return Caption_; }
    void SetCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor BorderColor_{102, 102, 255};
    QColor Color_{230, 230, 255};
    QString Caption_ = QStringLiteral(" ");
    int BorderWidth_ = 1;
};

} // namespace controls
