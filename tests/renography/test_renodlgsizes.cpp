// The four renography review dialogs keep their size in [dialogsize]: the designed size when the key
// is missing, the size the user left the dialog at the next time it opens.
#include "renodlg_fixture.h"

#include "platform/ini.h"
#include "renography/renocirculationdlg.h"
#include "renography/renolungdlg.h"
#include "renography/renotransportdlg.h"
#include "renography/renouptakedlg.h"
#include "store/config.h"

#include <functional>
#include <memory>

namespace scint::renotest {
namespace {

class RenoDialogSizeTest : public RenoDialogTest {};

TEST_F(RenoDialogSizeTest, EachDialogKeepsItsSize) {
    TProcesWindow* w = Processed();
    struct Case {
        const char* key;
        QSize designed;
        std::function<std::unique_ptr<QDialog>()> make;
    };
    const Case cases[] = {
        {"KidneyUptake", {801, 594},
         [&] { return std::make_unique<TDTPAKidneyUptakeDlg>(w, w->renodata, 0, *w->registers); }},
        {"KidneyCirculation", {962, 606}, [&] { return std::make_unique<TDTPAKidneyCirculationDlg>(w, w->renodata, 0); }},
        {"KidneyTransport", {1107, 604},
         [&] { return std::make_unique<TDTPAKidneyTransportDlg>(w, w->renodata, 0, *w->registers); }},
        {"LungCorrection", {772, 571}, [&] { return std::make_unique<TDTPALungCorrDlg>(w, w->renodata); }},
    };
    const QString ini = settings().PrivateIniFilename;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // (The first processing's dialogs have kept theirs already.)
        IniFile(ini).WriteString("dialogsize", c.key, "");
        {
            auto dlg = c.make();
            EXPECT_EQ(dlg->size(), c.designed);
            dlg->resize(700, 520);
        }
        EXPECT_EQ(IniFile(ini).ReadString("dialogsize", c.key, ""), "700,520");
        {
            auto dlg = c.make();
            EXPECT_EQ(dlg->size(), QSize(700, 520));
        }
    }
}

}  // namespace
}  // namespace scint::renotest
