#pragma once
// The base of the curve and profile viewers: up to 16 graphs in one plot, read off with
// vertical cursors. In "Counts" mode one cursor gives each graph's value under it, in
// "Integral" mode two cursors give each graph's truncated running sum between them; the names
// and numbers can be stored in scratchpad registers. The cursor gestures (grab, drag, move
// the window of both), the range edits, the number panel and the register offset are the
// same for both viewers; what a graph is, how its counts are summed and which registers take
// them is the viewer's own.
#include "protocol/scratchpaddialogs.h"
#include "quantitation/cartesian.h"
#include "platform/dialogsize.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QRadioButton;

namespace scint {

class PaintBox;

class TPlotViewerDlg : public ProtocolLockedDialog {
public:
    static constexpr int kMaxGraphs = 16;
    // Modes: 0 view, 1 counts, 2 counts with the cursor grabbed, 3 integral, 4 integral with
    // cursor 1 grabbed, 5 with cursor 2 grabbed, 6 with both (the window) grabbed.
    enum Mode { View = 0, Counts = 1, CountsDrag = 2, Integral = 3, Drag1 = 4, Drag2 = 5, DragBoth = 6 };

    ~TPlotViewerDlg() override;

    // Empty when the datasets could be read; otherwise the message (the viewer is then not
    // shown by its caller).
    const QString& ErrorText() const { return error_; }

    // ---- handlers
    virtual void FormShow();
    // The clicked mode button: 0 "View (update)", 1 "Counts", 2 "Integral".
    void ChangeMode(int button);
    void PlotMouseDown(Qt::MouseButton button, double x);
    void PlotMouseMove(Qt::MouseButtons buttons, double x);
    void PlotMouseUp();
    void ChangeXMin();
    void ChangeXMax();
    void ChangeYMin();
    void ChangeYMax();
    // Both cursors (which = 0), cursor 1 (1), cursor 2 (2) or the window (3) moved by delta.
    void MoveCursor(int which, int delta);
    void Save();
    void Exit();

    // ---- state (tests read it)
    int mode() const { return mode_; }
    int cursor1() const { return cursor1_; }
    int cursor2() const { return cursor2_; }
    float t1() const { return t1_; }
    float t2() const { return t2_; }
    const CartesianAxisType& xaxis() const { return xaxis_; }
    const CartesianAxisType& yaxis() const { return yaxis_; }
    int count(int i) const { return counts_[std::size_t(i)]; }
    int GraphCount() const { return int(names_.size()); }
    const QString& GraphName(int i) const { return names_[std::size_t(i)]; }
    // The x-axis value of a plot pixel and the pixel of an x-axis value.
    float TimeOf(int cursor) const;
    int CursorOf(float t) const;
    // The counts of every graph for the cursors now (what the number panel shows).
    void UpdateCounts();

    PaintBox* PlotPanel = nullptr;
    PaintBox* DataPanel = nullptr;
    QLabel* DataLabel = nullptr;
    QLabel* CursorPosText = nullptr;
    QRadioButton* UpdateRadio = nullptr;
    QRadioButton* CountsRadio = nullptr;
    QRadioButton* IntegralRadio = nullptr;
    QLineEdit* YmaxEdit = nullptr;
    QLineEdit* YminEdit = nullptr;
    QLineEdit* XminEdit = nullptr;
    QLineEdit* XmaxEdit = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* ExitButton = nullptr;

protected:
    // prefix names the controls ("ViewCurves", "ViewProfiles"); graph names the plot panel
    // ("Curve", "Profile"); rangeOnChange: the range edits act on every change of their text
    // (else when they are left).
    TPlotViewerDlg(QWidget* owner, const QString& prefix, const QString& graph, const QString& caption,
                   bool rangeOnChange, const QString& sizeKey, QSize designed);

    // Draws the graphs into the plot (after the axes).
    virtual void PaintGraphs(QPainter& canvas) = 0;
    // counts_[i] for every graph from t1 and t2.
    virtual void ComputeCounts() = 0;
    // Stores the names and counts from register r on.
    virtual void StoreRegisters(int r) = 0;

    bool Locked() const override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // A key pressed anywhere in the viewer; true when it moved the cursors.
    bool FormKeyDown(QKeyEvent* e);
    // A key the viewer moves its cursors with; false when it is not one.
    virtual bool CursorKey(int key);

    // Sets both axes' plot geometry from the panel size (offsets as the table of both viewers).
    void SetAxesGeometry();
    void RecomputeScale();
    void RecomputeTimes();
    // Repaints the plot, sets the update flag and repaints the numbers and their label.
    void Refresh();
    // "t1 = ... t2 = ..." in the x format.
    void ShowCursorTimes();
    // Writes an edit's text from the program: the range rule runs when the text changes.
    void WriteEdit(QLineEdit* edit, const QString& text);
    // The x format, checked; "%g" when the format does not hold one floating conversion.
    QString XFormat() const;
    int Middle() const { return xaxis_.xoffset + xaxis_.length / 2; }
    bool InPlot(int cursor) const { return cursor >= xaxis_.xoffset && cursor < xaxis_.xoffset + xaxis_.length; }
    void SetPanelCursor(bool split);
    // Adds a value to a running count as the viewers always have: single-precision addition
    // truncated to an integer (saturated to 32 bits).
    static int AddTruncated(int sum, float value);

    std::unique_ptr<Cartesian> plot_;
    CartesianAxisType xaxis_;
    CartesianAxisType yaxis_;
    std::array<int, 16> colororder_{};
    std::vector<QString> names_;
    std::array<int, kMaxGraphs> counts_{};
    int mode_ = View;
    int cursor1_ = 0;
    int cursor2_ = 0;
    int cursorbase_ = 0;
    int anchor_ = 0;
    float t1_ = 0.0f;
    float t2_ = 0.0f;
    float xscale_ = 0.0f;
    bool update_ = false;
    int subcode_ = 0;
    QString error_;

private:
    void PaintPlot(QPainter& canvas);
    void PaintData(QPainter& canvas);
    void RangeEdit(QLineEdit* edit, float* target, bool minimum, bool xaxis);
    QSize designed_;
    // Every control with its place in the designed form, scaled to the form's size.
    std::vector<std::pair<QPointer<QWidget>, QRect>> designedPlaces_;
    DialogSizeMemory sizeMemory_;
};

}  // namespace scint
