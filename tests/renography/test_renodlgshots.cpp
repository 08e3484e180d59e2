// Pictures of the renography review dialogs on a phantom study, for a look by eye (not run by
// CI): run with --gtest_also_run_disabled_tests under a display (xvfb-run), the folder in
// SCINT_SHOTS.
#include "renodlg_fixture.h"

#include "renography/renocirculationdlg.h"
#include "renography/renolungdlg.h"
#include "renography/renotransportdlg.h"
#include "renography/renouptakedlg.h"

#include <QRadioButton>

#include <QDir>
#include <QPixmap>
#include "testutil.h"

namespace scint::renotest {
namespace {

class RenoDialogShots : public RenoDialogTest {
protected:
    static void Save(QWidget* w, const char* name) {
        QApplication::processEvents();
        const QString dir = qEnvironmentVariable("SCINT_SHOTS", QDir::tempPath());
        EXPECT_TRUE(w->grab().save(QDir(dir).filePath(QLatin1String(name) + QStringLiteral(".png"))));
    }
};

TEST_F(RenoDialogShots, DISABLED_EachDialogOnAPhantomStudy) {
    RenoPhantom p;
    p.rois = 8;
    // A lung that is no copy of the heart's blood, so the lung correction leaves the plasma.
    p.lungShift = -3.0;
    TProcesWindow* w = Processed(p);
    {
        TDTPAKidneyUptakeDlg dlg(w, w->renodata, 0, *w->registers);
        Show(&dlg);
        Save(&dlg, "uptake");
        QTest::mouseClick(dlg.PatlakPlotButton, Qt::LeftButton);
        Save(dlg.PatlakPlot(), "patlakplot");
        Choose(dlg.LeftKidneyRadio);
        Save(&dlg, "uptake-left");
    }
    {
        TDTPAKidneyCirculationDlg dlg(w, w->renodata, 0);
        Show(&dlg);
        Save(&dlg, "circulation");
    }
    {
        TDTPAKidneyTransportDlg dlg(w, w->renodata, 0, *w->registers);
        Show(&dlg);
        Save(&dlg, "transport");
    }
    {
        TDTPALungCorrDlg dlg(w, w->renodata, 1);
        Show(&dlg);
        EXPECT_TRUE(SCINT_WAIT_FOR([&] { return !dlg.Plot()->Curves().empty(); }));
        Save(&dlg, "lung");
    }
}

}  // namespace
}  // namespace scint::renotest
