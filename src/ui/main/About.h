#pragma once

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class TfrmAbout;
}

namespace ui {

// The About box: the program's version and the maker's notice.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
    ~TfrmAbout() override;

    static QString GetVersionText();

    // Opens the maker's web site; replaceable for tests.
    std::function<void()> OpenWebSite;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<::Ui::TfrmAbout> Ui_;
};

} // namespace ui
