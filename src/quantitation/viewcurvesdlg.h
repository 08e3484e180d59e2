#pragma once
// "View curves": up to 16 curve datasets in one plot, one acquisition phase at a time, read off
// with the viewer cursors. In a protocol the step's sub-code chooses the mode the viewer opens
// in and the layout of the registers "Save" fills: 0 name and count, 10 also t1, 11 and 12
// also t2 (12 with the cursor times from the protocol).
#include "quantitation/curves.h"
#include "quantitation/plotviewer.h"

#include <array>
#include <memory>

class QLabel;
class QPushButton;

namespace scint {

class TViewCurvesDlg : public TPlotViewerDlg {
public:
    TViewCurvesDlg(QWidget* owner, const QStringList& curveDatasets);
    ~TViewCurvesDlg() override;

    void FormShow() override;
    void ChangePhase();

    int Phase() const { return phase_; }
    // Start and end (x units) and first frame of phase p of curve i.
    float PhaseStart(int i, int p) const { return phasestart_[std::size_t(i)][std::size_t(p)]; }
    float PhaseEnd(int i, int p) const { return phaseend_[std::size_t(i)][std::size_t(p)]; }
    int PhaseFirst(int i, int p) const { return phasefirst_[std::size_t(i)][std::size_t(p)]; }
    // The frame index a cursor time selects on curve i in the current phase (as the counts
    // take it).
    int FrameIndex(int i, float t) const;

    QPushButton* ViewCurvesPhaseButton = nullptr;
    QLabel* ViewCurvesPhaseText = nullptr;

protected:
    void PaintGraphs(QPainter& canvas) override;
    void ComputeCounts() override;
    void StoreRegisters(int r) override;
    bool CursorKey(int key) override;

private:
    // The cursors a replayed step opens with (FormShow) or a phase change restores.
    void ReplayMode(int subcode, bool fromFormShow);

    std::unique_ptr<Curves> curves_;
    std::vector<std::array<float, 3>> phasestart_, phaseend_;
    std::vector<std::array<int, 3>> phasefirst_;
    int phase_ = 0;
    int nphase_ = 1;
    bool framenumbers_ = false;
};

}  // namespace scint
