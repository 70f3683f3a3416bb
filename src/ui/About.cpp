#include "ui/About.h"

#include "controls/ScreenCentre.h"
#include "platform/Version.h"
#include "ui/MainTexts.h"
#include "ui_About.h"

#include <QMouseEvent>
#include <QShowEvent>

namespace ui {

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::TfrmAbout>())
{
    m_ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The window colour (white), not the dialog's face colour.
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Base));
    setPalette(face);
    setAutoFillBackground(true);
    m_ui->Copyright->setText(QString::fromUtf8(CopyrightNotice));
    m_ui->Copyright->installEventFilter(this);
    connect(m_ui->OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

TfrmAbout::~TfrmAbout() = default;

QString TfrmAbout::GetVersionText()
{
    return QString::fromLatin1(platform::ProgramVersion());
}

void TfrmAbout::showEvent(QShowEvent* event)
{
    m_ui->lblVersion->setText(QStringLiteral("Version: ") + GetVersionText());
    // Spontaneous show events come from the window system, for example on un-minimising, and leave
    // the dialog where the user put it.
    if (!event->spontaneous())
        controls::CentreOnScreen(*this);
    QDialog::showEvent(event);
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event)
{
    // Without a callback the click does nothing; the event is passed on either way.
    if (watched == m_ui->Copyright && event->type() == QEvent::MouseButtonRelease && OpenWebSite)
        OpenWebSite();
    return QDialog::eventFilter(watched, event);
}

} // namespace ui
