#pragma once
// "Image filtering": the dialog of the frequency filter of imagefiltering.h. The user picks
// the dataset, names the result, chooses Butterworth or edge enhancement and types the
// cut-off and order; the filter's response is drawn beside them and follows every usable
// value typed. While a protocol is replayed the constructor does the whole work from the
// recorded lines and the dialog is not shown.
#include "imaging/imagefiltering.h"
#include "protocol/scratchpaddialogs.h"
#include "quantitation/cartesian.h"

#include <QWidget>
#include <array>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPainter;
class QPushButton;
class QRadioButton;

namespace scint {

class TImageFilteringDlg;

// The paint box of the response curve.
class TFilterCurvePanel : public QWidget {
public:
    explicit TFilterCurvePanel(TImageFilteringDlg* dialog);
    QSize sizeHint() const override { return {369, 313}; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    TImageFilteringDlg* dialog_;
};

class TImageFilteringDlg : public ProtocolLockedDialog {
public:
    // type: 1 Butterworth, 2 edge enhancement (the menu item's filter).
    TImageFilteringDlg(QWidget* owner, int type);

    void FormShow();
    // The edits and buttons: a usable cut-off (0 < c <= 1) or order (1 .. 20) redraws the
    // curve, as does the other filter button.
    void CutOffChanged();
    void ChangeFilterOrder();
    void ChangeFilterType();
    void ImageFilteringCurvePanelPaint(QPainter& canvas);
    void Ok();
    void Cancel();

    bool Created() const { return created_; }
    int FilterType() const { return args_.type; }
    float CutOff() const { return args_.cutoff; }
    int Order() const { return args_.order; }
    const std::array<float, 100>& Response() const { return response_; }
    const std::array<float, 100>& Frequencies() const { return frequencies_; }

    QComboBox* ImageFilteringDatasetCombo = nullptr;
    QLineEdit* ImageFilteringNewDatasetEdit = nullptr;
    QGroupBox* ImageFilteringTypeRadio = nullptr;
    QRadioButton* ImageFilteringTypeButterworthRadio = nullptr;
    QRadioButton* ImageFilteringTypeEdgeRadio = nullptr;
    QLineEdit* ImageFilteringCutOffEdit = nullptr;
    QLineEdit* ImageFilteringOrderEdit = nullptr;
    TFilterCurvePanel* ImageFilteringCurvePanel = nullptr;
    QPushButton* ImageFilteringOkButton = nullptr;
    QPushButton* ImageFilteringCancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;

private:
    void ComputeCurve();

    FilterArgs args_;
    std::array<float, 100> frequencies_{};
    std::array<float, 100> response_{};
    CartesianAxisType xaxis_, yaxis_;
    Cartesian plot_{0, 0};
    bool created_ = false;
};

}  // namespace scint
