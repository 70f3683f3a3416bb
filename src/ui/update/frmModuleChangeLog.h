#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace controls {
class TTranslationTable;
}

namespace ui {

class TVTNTreeNode;
class TVTNodeTreeView;

namespace Ui {
class TfrmModuleChangeLog;
}

// What has changed in each module the update server offers: one heading row
// per module and its change lines below it. The update wizard fills it while
// it fills its module list and shows it modally from its Details button.
class TfrmModuleChangeLog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmModuleChangeLog(QWidget* parent = nullptr);
    ~TfrmModuleChangeLog() override;

    void SetProductTitle(const QString& title) { ProductTitle_ = title; }
    QString ProductTitle() const { return ProductTitle_; }
    // Our widgets follow the platform style; the flag is kept for callers that pass it on.
    void SetXPStyle(bool on) { XpStyle_ = on; }
    bool XPStyle() const { return XpStyle_; }
    // "German", "English", "French", "Italian", matched without regard to
    // letter case; throws std::invalid_argument for any other name.
    void SetLanguage(const QString& name);
    QString Language() const;

    void BeginUpdate();
    // Drops the headings of modules without change lines (numbers above 0
    // only), shows the result and expands every row.
    void EndUpdate();
    void Clear();
    void AddModule(int number, const QString& caption);
    // The line goes under the heading added last, whatever the number says.
    TVTNTreeNode* AddChange(int number, const QString& text);

    TVTNodeTreeView* Details() const;

    // A heading row's module number; change rows carry none (0).
    static int ModuleNumber(const TVTNTreeNode* node);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormShow();
    void btnCloseClick();
    void vtvDetailsGetCellColor(TVTNTreeNode* node, QColor& cellColor) const;
    void SetupTexts();

    std::unique_ptr<Ui::TfrmModuleChangeLog> Ui_;
    controls::TTranslationTable* Texts_;
    TVTNTreeNode* CurrentModule_ = nullptr;
    QString ProductTitle_;
    bool XpStyle_ = false;
};

} // namespace ui
