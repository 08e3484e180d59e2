#pragma once
// "Create clearance data": the plasma clearance of Cr-51 EDTA (GFR) of the current study. The
// inputs come from and go to the study's scratchpad registers; the calculations are the free
// functions of clearance.h; the two graphs are drawn by one routine each onto any painter, so
// the dialog, the clipboard copy and the stored RGB datasets show the same picture.
#include "quantitation/clearance.h"

#include <QDialog>
#include <QString>
#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimeEdit;
class QWidget;

namespace scint {

class ScratchpadRegisters;

class TCreateClearanceDataDlg : public QDialog {
    Q_OBJECT
public:
    enum Kind { KindNone, KindOneSample, KindMultiSample };
    static constexpr int kGraphWidth = 592;
    static constexpr int kGraphHeight = 320;

    // registers: the study's registers (the window's); null reads and stores nothing.
    TCreateClearanceDataDlg(QWidget* owner, ScratchpadRegisters* registers);
    ~TCreateClearanceDataDlg() override;

    void FormShow();
    // Runs the calculation of the examination kind and fills the results text. False (and a
    // message naming what is missing) when it cannot be done.
    bool CalculateResults();
    // "Save" and "Save and Exit".
    void Save(QObject* sender);
    void Exit();
    void CopyToClipboard();
    void CreateClearanceSyringeWeight2EditExit();
    void CreateClearanceDilutionVolumeEditExit();
    void EditPatientDose();
    void UseDilution_factorOnly();

    void PrintGraph(QPainter* canvas) const;
    void PrintCurveFit(QPainter* canvas) const;
    // 0 the Graph, 1 the Curvefit; false when no dataset was written.
    bool SaveGraphAsRGBdataset(int kind);

    Kind ExaminationKind() const { return kind_; }
    const clearance::Result& Results() const { return result_; }
    const clearance::Patient& PatientData() const { return patient_; }

    QTabWidget* CreateClearanceDataTab = nullptr;
    QWidget* SyringeTab = nullptr;
    QWidget* OneSampleTab = nullptr;
    QWidget* MultipleSampleDataTab = nullptr;
    QWidget* ResultsTab = nullptr;
    QWidget* CreateClearanceCurveFitTab = nullptr;
    QWidget* CreateClearanceGraphTab = nullptr;
    QWidget* DebugTab = nullptr;

    QLineEdit* CreateClearanceSyringeWeight1Edit = nullptr;
    QLineEdit* CreateClearanceSyringeWeight2Edit = nullptr;
    QLineEdit* CreateClearanceSyringeWeight3Edit = nullptr;
    QLineEdit* CreateClearanceDilutionVolumeEdit = nullptr;
    QLineEdit* CreateClearanceDilutionFactorEdit = nullptr;
    QCheckBox* CreateClearanceDilutionFactorCheck = nullptr;
    QLineEdit* CreateClearanceSampleVolumeEdit = nullptr;
    QLineEdit* CreateClearancePatientSyringeWeight1Edit = nullptr;
    QLineEdit* CreateClearancePatientSyringeWeight2Edit = nullptr;
    QLineEdit* CreateClearancePatientDoseEdit = nullptr;
    // Age and sex as found from the personal number and the study date; the user may correct them.
    QLineEdit* CreateClearanceAgeEdit = nullptr;
    QComboBox* CreateClearanceSexCombo = nullptr;

    QLineEdit* CreateClearanceStandardBackground1Edit = nullptr;
    QLineEdit* CreateClearanceStandardBackground2Edit = nullptr;
    QLineEdit* CreateClearanceStandard1Edit = nullptr;
    QLineEdit* CreateClearanceStandard2Edit = nullptr;
    QLineEdit* CreateClearancePatientBlank1Edit = nullptr;
    QLineEdit* CreateClearancePatientBlank2Edit = nullptr;
    QLineEdit* CreateClearancePatientSample1Edit = nullptr;
    QLineEdit* CreateClearancePatientSample2Edit = nullptr;
    QTimeEdit* CreateClearancePatientBlankTime = nullptr;
    QTimeEdit* CreateClearancePatientSampleTime = nullptr;

    QLineEdit* CreateClearanceStandardBackground1Edit2 = nullptr;
    QLineEdit* CreateClearanceStandardBackground2Edit2 = nullptr;
    QLineEdit* CreateClearanceStandard1Edit2 = nullptr;
    QLineEdit* CreateClearanceStandard2Edit2 = nullptr;
    QLineEdit* CreateClearanceStandard3Edit2 = nullptr;
    // Index 0 the blank, 1..6 the samples.
    QLineEdit* DayEdit[7] = {};
    QTimeEdit* TimeEdit[7] = {};
    QLineEdit* CountEdit[7] = {};
    QGroupBox* CreateClearanceModelGroup = nullptr;
    QRadioButton* CreateClearanceSingleExpRadio = nullptr;
    QRadioButton* CreateClearanceBiExpRadio = nullptr;

    QPlainTextEdit* CreateClearanceDataResultsMemo = nullptr;
    QWidget* CurveFitImage = nullptr;
    QWidget* GraphImage = nullptr;
    QCheckBox* CreateClearanceDataDebugCheck = nullptr;

    QPushButton* CreateClearanceDataSaveButton = nullptr;
    QPushButton* CreateClearanceDataSaveAndExitButton = nullptr;
    QPushButton* CreateClearanceDataExitButton = nullptr;
    QPushButton* CopyToClipboardButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildForm();
    // The edits whose texts go to and come from consecutive registers, in register order.
    std::array<QLineEdit*, 9> SyringeEdits() const;        // 110..118
    std::array<QLineEdit*, 8> OneSampleCountEdits() const;  // 119..126
    std::array<QLineEdit*, 5> MultiStandardEdits() const;   // 161..165
    QString Reg(int n) const;
    void Put(int n, const QString& text);
    // Age and sex from the personal number (register 2) and the study date (register 7).
    void Calculate_pt_age();
    // The patient record from the registers and the age and sex edits; the time edits' and
    // the multi-sample model state.
    clearance::Patient ReadPatient() const;
    clearance::OneSampleInput ReadOneSample() const;
    clearance::MultiSampleInput ReadMultiSample();
    // Runs the calculation of the examination kind; shows its warning, if any.
    bool Calculate(QString* error);
    void Refuse(const QString& error);
    void StoreInputs();
    void StoreResults();
    void Debug(const QString& text) const;

    ScratchpadRegisters* registers_;
    Kind kind_ = KindNone;
    bool shown_ = false;
    bool biDisabled_ = false;
    clearance::Patient patient_;
    clearance::Result result_;
    float personalSexfactor_ = 1.0f;
};

}  // namespace scint
