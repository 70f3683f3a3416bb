#include "ui/main/About.h"

#include "controls/DialogKeys.h"
#include "controls/ScreenCentre.h"
#include "platform/Version.h"
#include "ui/main/MainTexts.h"
#include "ui_About.h"

#include <QMouseEvent>
#include <QShowEvent>

namespace ui {

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent), Ui_(std::make_unique<::Ui::TfrmAbout>())
{
    Ui_->setupUi(this);
    controls::TDialogKeys::Install(*this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The window colour (white), not the dialog's face colour.
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Base));
    setPalette(face);
    setAutoFillBackground(true);
    Ui_->Copyright->setText(QString::fromUtf8(CopyrightNotice));
    Ui_->Copyright->installEventFilter(this);
    connect(Ui_->OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Defaulted here, where ui_About.h makes the form class complete; unique_ptr can't delete a type
// that is only declared.
TfrmAbout::~TfrmAbout() = default;

QString TfrmAbout::GetVersionText()
{
    return QString::fromLatin1(platform::ProgramVersion());
}

void TfrmAbout::showEvent(QShowEvent* event)
{
    Ui_->lblVersion->setText(QStringLiteral("Version: ") + GetVersionText());
    // A spontaneous show comes from the window system, as when a minimised window is restored; the
    // box then keeps its place.
    if (!event->spontaneous())
        controls::CentreOnScreen(*this);
    QDialog::showEvent(event);
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event)
{
    // Calling an empty std::function throws, hence the last test.
    if (watched == Ui_->Copyright && event->type() == QEvent::MouseButtonRelease && OpenWebSite)
        OpenWebSite();
    return QDialog::eventFilter(watched, event);
}

} // namespace ui
