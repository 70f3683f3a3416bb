#pragma once

#include "ui/main/LineChoice.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;

namespace controls {
class TTranslationTable;
}

namespace ui {

class TBoundedSpinBox;

// The line conditions beyond the speed: a profile, the latency, the jitter,
// the upload speed ("same line as the download", or one of its own) and the
// bytes after which a connection is closed, the packets lost and the length
// of their runs; the faults beyond them (each direction's own delay, a reset
// or an upload cut after so many bytes, a late close, a stalled link's
// time-out, and offline as held bytes or refused connections); and beside
// them how long a connection waits for its target.
class TfrmLineConditions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLineConditions(QWidget* parent = nullptr);

    // Offline and a download rate set from outside are left out: they are
    // the main window's toggle and the line's, not the dialog's to change.
    void SetChoice(const TLineChoice& choice);
    // Whether the offline choice is other than SetChoice showed it: only then
    // does OK change what the main window's toggle has.
    bool OfflineChanged() const;
    // What the fields hold; the upload's text as the last SetChoice gave it
    // unless it was edited, so that a rate is not rounded by showing it, and
    // the same for a byte limit beyond what the field can show.
    TLineChoice Choice() const;
    // Whether OK changes the open connections (the relay is active) or the next activation's.
    void SetLive(bool live);
    controls::TTranslationTable& Texts() { return *Texts_; }

    void cmboProfileChange();
    void cmboUploadChange();
    // Closes with OK unless a field holds a value out of range or the upload's speed is no rate.
    void accept() override;

private:
    // The texts of the lists and fields in the language shown, and the dialog's size for them.
    void FillLists();
    // The language's way of writing numbers.
    QLocale Locale() const;
    // Shows why the value of field is refused, until it or the dialog's choice changes.
    void Refuse(QWidget& field, const QString& text);
    void ClearRefusal();
    // The refusal of a latency or jitter out of range, empty when it is in range.
    QString DelayRefusal(const TBoundedSpinBox& field, const QLabel& label) const;
    // Reads the trace that edit names (none when it is empty) into trace; false, refused, when it cannot be used.
    bool ReadTrace(QLineEdit& edit, std::shared_ptr<const engine::TLineTrace>& trace);
    void ChooseTrace(QLineEdit& edit);

    controls::TTranslationTable* Texts_ = nullptr;
    QComboBox* ProfileList_ = nullptr;
    TBoundedSpinBox* LatencyEdit_ = nullptr;
    TBoundedSpinBox* JitterEdit_ = nullptr;
    QComboBox* UploadChoice_ = nullptr;
    QLineEdit* UploadEdit_ = nullptr;
    TBoundedSpinBox* LimitEdit_ = nullptr;
    TBoundedSpinBox* TimeoutEdit_ = nullptr;
    TBoundedSpinBox* UpLatencyEdit_ = nullptr;
    TBoundedSpinBox* DownLatencyEdit_ = nullptr;
    TBoundedSpinBox* ResetAfterEdit_ = nullptr;
    TBoundedSpinBox* UpLimitEdit_ = nullptr;
    TBoundedSpinBox* SlowCloseEdit_ = nullptr;
    TBoundedSpinBox* StallEdit_ = nullptr; // -1: no stall
    QComboBox* OfflineChoice_ = nullptr;   // online, holding, refusing
    int ShownOffline_ = 0;
    // The lossy line.
    QDoubleSpinBox* LossEdit_ = nullptr;
    QDoubleSpinBox* LossBurstEdit_ = nullptr;
    // The recorded lines: the files' paths, and the traces read from them as the fields show them.
    QLineEdit* DownTraceEdit_ = nullptr;
    QLineEdit* UpTraceEdit_ = nullptr;
    std::shared_ptr<const engine::TLineTrace> DownTrace_;
    std::shared_ptr<const engine::TLineTrace> UpTrace_;
    // The name lookups of the proxy mode.
    TBoundedSpinBox* DnsEdit_ = nullptr;
    TBoundedSpinBox* DnsTtlEdit_ = nullptr;
    QLabel* NoteLabel_ = nullptr;
    QLabel* ErrorLabel_ = nullptr;
    // The field whose value ErrorLabel_ refuses.
    QWidget* RefusedField_ = nullptr;
    bool Live_ = false;
    // The upload rate the edit was filled with, and the text it showed.
    std::int32_t ShownUpload_ = 0;
    QString ShownUploadText_;
    std::int64_t ShownLimit_ = 0;
};

// The dialog's English and German texts.
void AddLineConditionsTexts(controls::TTranslationTable& table);

} // namespace ui
