#pragma once

#include <QWidget>

class QLabel;

namespace controls {

// A warning sign with a short text beside it, in the room that a status bar's
// last panel leaves free to the right of its own text: the panels keep their
// places and their texts whole, and the note takes what is left, its text cut
// with an ellipsis where the room runs out (the sign stays). The whole text is
// its tip, and a click asks for it in full. Hidden while it has no text.
class TWarningNote : public QWidget {
    Q_OBJECT
public:
    explicit TWarningNote(QLabel& lastPanel);

    void SetText(const QString& text);
    QString Text() const { return Text_; }

Q_SIGNALS:
    void Clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int SignSize() const;
    void Place();

    QLabel& Panel_;
    QString Text_;
};

} // namespace controls
