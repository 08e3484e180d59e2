#pragma once
// "Create profile": one page image shown 1:1 with two parallel cursor lines over it and, beside
// it, the count profile of the band between them (the sum across the band, per column for
// horizontal lines, per row for vertical ones), in percent of its largest sum. "Save.."
// stores the profile in counts as a profile dataset of the current study.
//
// The dialog draws into a bitmap of its own rendered from the image's frame, so the page image
// keeps its pixels and levels. While a protocol is recorded or replayed "Save.." is the only
// way out (the replayed name is taken from the protocol; the lines are placed by hand).
#include "platform/dialogsize.h"
#include "protocol/scratchpaddialogs.h"
#include "quantitation/cartesian.h"
#include "quantitation/roiview.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <memory>
#include <vector>

class QComboBox;
class QPushButton;

namespace scint {

class Image;
class PaintBox;
class ProcessingHost;
class Shape;

class TCreateProfileDlg : public ProtocolLockedDialog {
public:
    // image: the page image (not owned); direction 0 horizontal lines (one value per column),
    // 1 vertical lines (one per row); host: the processing window (stopping a replay), may be
    // null.
    TCreateProfileDlg(QWidget* owner, Image* image, int direction, ProcessingHost* host);
    ~TCreateProfileDlg() override;

    // ---- events (image pixel coordinates: the image panel is at 1:1)
    void FormShow();
    // True when the key was used.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void CreateProfileImagePanelMouseDown(QPoint pos);
    void CreateProfileImagePanelMouseMove(Qt::MouseButtons buttons, QPoint pos);
    void CreateProfileImagePanelMouseUp();
    void CreateProfileColorBarMouseDown(Qt::MouseButton button, int y);
    void CreateProfileColorBarMouseMove(Qt::MouseButtons buttons, int y);
    void CreateProfileColorBarDblClick();
    void ChangeCursorColor(int item);
    void ChangeProfileType(int item);
    void Save();
    void Exit();

    // Recomputes the profile from the lines.
    void CalculateProfile();
    // Everything that depends on the direction: arrays, line contours, x axis, lines at the
    // middle, profile, caption.
    void Update();

    // ---- state for callers and tests
    int Direction() const { return direction_; }
    int Points() const { return n_; }
    float Line1() const { return line1_; }
    float Line2() const { return line2_; }
    // The profile in percent of the largest sum, and that sum (1 when none is above 0).
    const std::vector<float>& PercentProfile() const { return profile_; }
    float MaximumSum() const { return maxsum_; }
    // The values "Save.." stores: the percent profile back in counts.
    std::vector<float> StoredValues() const;
    int CursorColorIndex() const { return colorindex_; }
    uint32_t LineColor() const;
    int DragMode() const { return dragmode_; }
    int UpperLevel() const { return upper_; }
    int LowerLevel() const { return lower_; }
    // Number of profile datasets this dialog has written.
    int SavedCount() const { return saved_; }
    const QImage& Bitmap() const { return bitmap_; }
    const Cartesian& Plot() const { return plot_; }

    RoiImagePanel* CreateProfileImagePanel = nullptr;
    RoiColorBar* CreateProfileColorBar = nullptr;
    PaintBox* CreateProfileProfilePanel = nullptr;
    QComboBox* CreateProfileTypeCombo = nullptr;
    QComboBox* CreateProfileCursorColorCombo = nullptr;
    QPushButton* CreateProfileSaveButton = nullptr;
    QPushButton* CreateProfileExitButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // Extent of the matrix across the lines: its height for horizontal lines, width for vertical.
    int Across() const { return direction_ == 0 ? height_ : width_; }
    void LinesToMiddle();
    void MakeContours();
    void ShowCaption();
    // Renders the frame with the dialog's levels, draws both lines into it and repaints.
    void PaintImagePanel();
    void PaintProfilePanel(QPainter& p);
    void SetPanelCursor(int c);

    Image* image_;
    ProcessingHost* host_;
    int width_ = 0, height_ = 0;
    int bytesperpixel_ = 2;
    int imagekind_ = 0;
    int maximum_ = 1;
    int upper_ = 0, lower_ = 0;
    std::vector<char> frame_;  // the image's frame when the dialog was made
    ColorBarDrag drag_;
    int direction_ = 0;
    int n_ = 0;
    float line1_ = 0.0f, line2_ = 0.0f;
    int dragmode_ = 0;
    int lastc_ = 0;
    std::unique_ptr<Shape> line1shape_, line2shape_;
    std::vector<float> profile_;
    std::vector<float> xvalues_;
    float maxsum_ = 1.0f;
    Cartesian plot_{0, 0};
    CartesianAxisType xaxis_, yaxis_;
    int colorindex_ = 8;
    bool recalc_ = true;
    bool shown_ = false;
    int saved_ = 0;
    QImage bitmap_;
    DialogSizeMemory sizememory_;
};

}  // namespace scint
