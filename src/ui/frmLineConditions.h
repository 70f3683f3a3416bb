#pragma once

#include "ui/LineChoice.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace controls {
class TTranslationTable;
}

namespace ui {

// The line conditions beyond the speed: a profile, the latency, the jitter
// and the upload speed ("same line as the download", or one of its own).
class TfrmLineConditions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLineConditions(QWidget* parent = nullptr);

    void SetChoice(const TLineChoice& choice);
    // What the fields hold; the upload's text as the last SetChoice gave it
    // unless it was edited, so that a rate is not rounded by showing it.
    TLineChoice Choice() const;
    controls::TTranslationTable& Texts() { return *Texts_; }

    void cmboProfileChange();
    void cmboUploadChange();
    // Closes with OK unless the upload's speed is no rate.
    void accept() override;

private:
    void FillLists();

    controls::TTranslationTable* Texts_ = nullptr;
    QComboBox* ProfileList_ = nullptr;
    QSpinBox* LatencyEdit_ = nullptr;
    QSpinBox* JitterEdit_ = nullptr;
    QComboBox* UploadChoice_ = nullptr;
    QLineEdit* UploadEdit_ = nullptr;
    QLabel* ErrorLabel_ = nullptr;
    // The upload rate the edit was filled with, and the text it showed.
    std::int32_t ShownUpload_ = 0;
    QString ShownUploadText_;
};

// The dialog's English and German texts.
void AddLineConditionsTexts(controls::TTranslationTable& table);

} // namespace ui
