#pragma once
// "Edit renography data": the study data of a renography analysis with the patient's height and
// weight in the study header: body data, the voided urine and the diuresis derived from it, the
// examiner's sign, the last frame the analysis uses, which kidneys are present, the first-phase
// corrections, and per kidney which results the report hides. Typed numbers are checked before
// anything is stored; Cancel stores nothing.
#include "renography/renorecords.h"
#include "store/studyinfo.h"

#include <QDialog>
#include <array>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace scint {

class ScratchpadRegisters;
class StudyRecordStore;

// The summary that goes into the study header's comment, cut to the comment's 69 characters.
QString RenoStudyDataComment(const studydataparam& data);

class TDTPAEditRenoDataDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 942;
    static constexpr int kClientHeight = 350;
    // The study header's comment keeps this many characters; the sign its field less one.
    static constexpr int kCommentChars = 69;
    static constexpr int kSignChars = studydataparam::kExtraText4 - 1;

    // Edits *data in place (owned by the analysis, whose ROI curves have nbrFrames frames); the
    // height, weight and comment go into the study header record that `header` reads and writes;
    // the diuresis also into register 46 of `registers` (may be null).
    TDTPAEditRenoDataDlg(QWidget* owner, studydataparam* data, int nbrFrames, std::shared_ptr<StudyRecordStore> header,
                         ScratchpadRegisters* registers);

    void FormShow();
    // The volume or the time changed: with a time above 0 the diuresis becomes volume / time.
    void VolumeChanged();
    // Checks the typed numbers (a message and nothing stored when one is out of range), stores
    // every control and rewrites the study header.
    void Ok();
    void Cancel();
    // The range the last frame may take.
    int LastFrameMax() const;

    QLineEdit* DTPAEditRenoDataHeightEdit = nullptr;
    QLineEdit* DTPAEditRenoDataWeightEdit = nullptr;
    QLineEdit* DTPAEditRenoDataUrineEdit = nullptr;
    QLineEdit* DTPAEditRenoDataUrineTimeEdit = nullptr;
    QLineEdit* DTPAEditRenoDataDiuresisEdit = nullptr;
    QLineEdit* DTPAEditRenoDataInitialsEdit = nullptr;
    QLineEdit* DTPAEditRenoDataLastImageEdit = nullptr;
    QCheckBox* DTPAEditRenoDataRightKidneyCheck = nullptr;
    QCheckBox* DTPAEditRenoDataLeftKidneyCheck = nullptr;
    QCheckBox* DTPAEditRenoDataFPBgCorrRightCheck = nullptr;
    QCheckBox* DTPAEditRenoDataFPBgCorrLeftCheck = nullptr;
    QCheckBox* DTPAEditRenoDataFPLungCorrCheck = nullptr;
    QGroupBox* DTPAEditRenoDataRightKidneyDataGroup = nullptr;
    QGroupBox* DTPAEditRenoDataLeftKidneyDataGroup = nullptr;
    // Per kidney (0 right, 1 left) the boxes of report bits 16 to 19: relative function, absolute
    // function, parenchymal MTT, pelvic MTT. A checked box shows the result (its bit clear).
    std::array<std::array<QCheckBox*, 4>, 2> ReportChecks{};
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

    const studyinfodata& StudyRecord() const { return info_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The number an edit holds, within lo..hi; a message and false otherwise.
    bool TakeInt(QLineEdit* edit, int lo, int hi, const QString& what, int* value);

    studydataparam* data_;
    int nbrFrames_;
    std::shared_ptr<StudyRecordStore> header_;
    ScratchpadRegisters* registers_;
    studyinfodata info_;
    bool shown_ = false;
};

}  // namespace scint
