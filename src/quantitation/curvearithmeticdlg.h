#pragma once
// "Curve arithmetic": a new curve dataset of the current study from one or two of its curve
// datasets by one of six transformations with the constants A, B and C (a constant may be
// "#" and a register number: the register's value of the study being processed). While a
// protocol is replayed the constructor does the whole work from the recorded lines and the
// dialog is not shown.
#include "protocol/scratchpaddialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace scint {

class TCurveArithmeticDlg : public ProtocolLockedDialog {
public:
    TCurveArithmeticDlg(QWidget* owner, const QList<int>& types, int operation);

    void FormShow();
    void Ok();
    void Cancel();
    // Parses the constants and writes the new dataset: 0 when done, -1 when nothing was done
    // (a message has been shown, and a replay stopped).
    int CreateCurve();

    // The result of the replay done by the constructor (0 done, -1 not).
    int ReplayResult() const { return replayresult_; }
    // A curve dataset was written.
    bool Created() const { return created_; }
    float ConstA() const { return A_; }
    float ConstB() const { return B_; }
    float ConstC() const { return C_; }
    int Operation() const { return operation_; }

    QComboBox* CurveArithmeticCurve1Combo = nullptr;
    QComboBox* CurveArithmeticCurve2Combo = nullptr;
    QLineEdit* CurveArithmeticNewCurveEdit = nullptr;
    QLineEdit* CurveArithmeticConstAEdit = nullptr;
    QLineEdit* CurveArithmeticConstBEdit = nullptr;
    QLineEdit* CurveArithmeticConstCEdit = nullptr;
    QRadioButton* CurveArithmeticCurvTransRadioButton[6] = {};
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;

private:
    QList<int> types_;
    int operation_;
    QStringList names_;
    QString curve1_, curve2_, newname_;
    QString textA_, textB_, textC_;
    float A_ = 1.0f, B_ = 0.0f, C_ = 0.0f;
    int replayresult_ = -1;
    bool created_ = false;
};

}  // namespace scint
