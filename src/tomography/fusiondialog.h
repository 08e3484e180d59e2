#pragma once
// "SPECT/CT alignment": a SPECT volume and a CT volume of the same patient fused in three
// views (transversal, sagittal, coronal). The CT is resampled into the SPECT grid once; the
// user steps through the slices, moves a three-dimensional cursor, shifts the CT by whole
// pixels and slices, picks CT window presets and two colour maps, blends the two, and saves
// the fused views ("Save fused images") or, opened on the page's dual volume image, writes the
// alignment back into it.
//
// Protocol lines of a recorded alignment (after the dataset lines of the picker): the CT
// shift in tenths of a millimetre, the CT window, the SPECT and CT colour maps, two values
// kept for older protocols, the save choice, then one name line per saved view (three for
// choice 4). The viewer is shown during a replay and waits for the user; what the user
// chooses by eye is not recorded.
#include "display/colormap.h"
#include "platform/dialogsize.h"
#include "quantitation/paintbox.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "tomography/fusion.h"

#include <QDialog>
#include <QImage>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace scint {

class DualVolumeImage;
class Image;

class TViewSPECT_CTFusionDlg : public QDialog {
public:
    // On two images (read mode 4) the caller owns; `currentMapName` is the processing window's
    // colour map, which both combos select unless a replay names others.
    TViewSPECT_CTFusionDlg(QWidget* owner, Image* spect, Image* ct, const QString& currentMapName);
    // On the page's dual volume image: its two files, colour maps (by name: `spectMap`,
    // `ctMap`), offsets, planes and weight.
    TViewSPECT_CTFusionDlg(QWidget* owner, DualVolumeImage* dual, const QString& currentMapName, const QString& spectMap,
                           const QString& ctMap);
    ~TViewSPECT_CTFusionDlg() override;

    // Why the two images cannot be fused; empty when they can. Each must hold what its header
    // names, and the pixel width and slice spacing of each must be known: the CT is scaled into
    // the SPECT grid by their ratios.
    static QString SourcesFault(const Image& spect, const Image& ct);

    // False when the volumes could not be had ("Not enough memory" was shown): the viewer
    // is not to be shown.
    bool Usable() const { return usable_; }
    // Save ran (while recording: its lines are recorded).
    bool Saved() const { return saved_; }
    // The text the window's status bar was given last.
    const QString& StatusText() const { return statusText_; }

    void FormShow();
    void ReSampleImage();
    void MoveCTImage();
    void CreateSagitalImages3();
    void CreateCoronalImages3();
    void Image7Scale();
    void Image8Scale();
    void Image9Scale();

    // ---- handlers
    void ChangeFrameNbr1();
    void FormMouseWheel(int wheelDelta);
    void ChangeAlfaValue();
    void ChangeCTFrameOffset();
    void ChangeCTCWSettings();
    void ChangePalette2();  // "SPECT" combo
    void ChangePalette1();  // "CT" combo
    void ShowCursor();
    void EnableCTMove();
    void ViewMouseDown(int view, Qt::MouseButton button, int x, int y);
    void ViewMouseMove(int view, Qt::MouseButtons buttons, int x, int y);
    void ViewMouseUp(int view);
    void ColorBarMouseDown(int bar, Qt::MouseButton button, int y, int height);
    void ColorBarMouseMove(int bar, Qt::MouseButtons buttons, int y);
    void FormMouseDown(Qt::MouseButton button);
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void Exit();
    void Save();
    void SaveRGBImage();
    void SaveTransversalImages();
    void SaveSagitalImages();
    void SaveCoronalImages();

    // ---- drawing (the panels)
    void PaintView(QPainter& p, int view) const;
    void PaintColorBar(QPainter& p, int bar, int height) const;

    // ---- controls
    PaintBox* ViewSPECT_CTFusionTransImage = nullptr;
    PaintBox* ViewSPECT_CTFusionSagImage = nullptr;
    PaintBox* ViewSPECT_CTFusionCorImage = nullptr;
    PaintBox* ViewSPECT_CTFusionTransColorBar = nullptr;
    PaintBox* ViewSPECT_CTFusionSagColorBar = nullptr;
    QSlider* ViewSPECT_CTFusionTransTrackBar = nullptr;
    QSlider* ViewSPECT_CTFusionAlfaTrackBar = nullptr;
    QSpinBox* ViewSPECT_CTFusionCTOffsetEdit = nullptr;
    QComboBox* ViewSPECT_CTFusionCWCombo = nullptr;
    QComboBox* ViewSPECT_CTFusionPaletteCombo = nullptr;
    QComboBox* ViewSPECT_CTFusionPalette2Combo = nullptr;
    std::array<QCheckBox*, 3> ViewSPECT_CTFusionCursorChecks{};
    QCheckBox* ViewSPECT_CTFusionMoveCTCheck = nullptr;
    QLabel* ViewSPECT_CTFusionCTValueText = nullptr;
    QLabel* ViewSPECT_CTFusionCTWindowText = nullptr;
    QLabel* ViewSPECT_CTFusionCTLevelText = nullptr;
    QPushButton* ExitButton = nullptr;
    QPushButton* SaveButton = nullptr;

    // ---- state (the documented members; tests read them)
    Image* spectImage = nullptr;
    Image* ctImage = nullptr;
    DualVolumeImage* dualVolumeImage = nullptr;
    FusionGeometry geometry;
    std::vector<int16_t> spectVolume;  // interval 1: spectSlices frames of the SPECT matrix
    std::vector<int16_t> ctResampled;  // the CT in the SPECT grid
    std::vector<int16_t> ctVolume;     // ctResampled shifted in plane: what the views and saves use
    int resampledSlices = 0;
    float offsetX = 0, offsetY = 0;  // mm, of the resampling
    int ctShiftX = 0, ctShiftY = 0, ctSliceOffset = 0;
    int cursorX = 0, cursorY = 0, cursorZ = 0;
    int currentSlice = 1, ctSlice = 1;
    std::array<bool, 3> cursorFlags{true, false, false};
    float alfa = 0.5f;
    QString spectMapName, ctMapName;
    ColorMapData spectColorTable{}, ctColorTable{};
    QString ctWindowName;
    int ctLevel = 2000, ctWindowWidth = 2500;
    FusionLevels spectLevels[3];  // transversal, sagittal, coronal
    FusionLevels ctTransLevels, ctSideLevels;
    int spectMax = 1;
    int upperPercent = 100, lowerPercent = 0, ctPercent = 100;
    int replayValue1 = 1, replayValue2 = 0;  // protocol lines 5 and 6
    QString rgbDatasetName, transDatasetName, sagDatasetName, corDatasetName;
    int saveChoice = 0;
    std::array<QImage, 3> bitmaps;  // the fused views, spectWidth x viewHeight
    std::vector<int16_t> spectSagView, ctSagView, spectCorView, ctCorView;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void reject() override;

private:
    void BuildForm();
    // Loads both volumes and resamples the CT; false (after "Not enough memory") when they
    // do not fit.
    bool LoadVolumes();
    void LoadColorTable(const QString& name, ColorMapData* table);
    void SelectMap(QComboBox* combo, const QString& name);
    void FillCTWindows();
    // Applies the "CT C/W:" item's preset; false when it has none.
    bool ApplyCTWindow(const QString& name);
    void SetSlice(int slice, bool moveCursorZ);
    void SetCursorZ(int z);
    void UpdateCTValue();
    void Redraw();
    // Blends all three views again (levels, maps or weight changed) and repaints them.
    void RescaleViews();
    void ChangePalette(QComboBox* combo, QString* name, ColorMapData* table, QWidget* bar);
    void SetStatus(const QString& text);
    // Ends a replayed step that cannot go on: the protocol stops.
    void StopReplay();
    // The datasets of a slice save: base + "NM" from the SPECT, base + "CT" from the CT, one
    // frame per entry of `frames` (volume slices or cursor positions).
    bool SaveSlicePair(const QString& base, const std::function<void(bool ct, int index, int16_t* out)>& frame,
                       int frames, int first, float pixelHeight, float pixelDepth);
    void SaveSideImages(bool sagittal);
    // The SPECT and CT views of the sagittal (or coronal) plane through the cursor, and their blend.
    void BuildSideViews(bool sagittal);
    void ScaleSideView(bool sagittal);
    bool CreateResult(QString name, int type, const std::function<bool(int fd, NMdataset_entry* h)>& write);
    void WriteBackToDualVolume();
    void ApplyExitState();

    std::unique_ptr<Image> ownSpect_, ownCt_;
    std::vector<float> work_;
    bool usable_ = true;
    bool saved_ = false;
    // The datasets of the Save in progress, published together at its end; a Save one of whose
    // datasets failed publishes none.
    StagedSet saveSet_;
    bool saveFailed_ = false;
    bool updating_ = false;
    bool exitHidden_ = false;
    bool fromProtocol18_ = false;
    QString statusText_;
    // Cursor drags: the view and the lines grabbed; colour-bar drags: the bar, which level and
    // the last row.
    int dragView_ = -1;
    bool dragVertical_ = false, dragHorizontal_ = false;
    int barDrag_ = -1;
    bool barUpper_ = false;
    int barLastY_ = 0;
    DialogSizeMemory sizeMemory_;
};

// "Save fused images": what the viewer stores, an RGB picture of the three views or the
// transversal SPECT and CT slices, and under which name.
class TSaveFusedImagesDlg : public QDialog {
public:
    TSaveFusedImagesDlg(QWidget* owner, QString* rgbName, QString* transName, QString* sagName, QString* corName,
                        int* choice);

    void FormShow();
    void Ok();
    void Exit();

    QLineEdit* SaveFusedImagesRGBEdit = nullptr;
    QLineEdit* SaveFusedImagesTransEdit = nullptr;
    QRadioButton* SaveFusedImagesRGBRadio = nullptr;
    QRadioButton* SaveFusedImagesTransRadio = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* ExitButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;

private:
    void ClearNames();
    QString* rgbName_;
    QString* transName_;
    QString* sagName_;
    QString* corName_;
    int* choice_;
};

// The longest names: an RGB dataset's, and a slice save's base name (its datasets append
// "NM" and "CT" within the 16 characters of a dataset name).
inline constexpr int kFusedRGBNameLength = 16;
inline constexpr int kFusedBaseNameLength = 14;

}  // namespace scint
