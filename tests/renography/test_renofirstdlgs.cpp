// "First processing.." through its dialogs: after the stage window the uptake, circulation and
// transport dialogs run by themselves on short timers, in this order; each closing writes the
// slots of the kidneys present (17/18, 97/98 and 105/106, 25/26 and 33/34) and no others, and the
// result dataset read again holds them. A dialog waiting in a replay lets Ctrl+Alt+S stop it.
#include "renodlg_fixture.h"

#include "platform/messages.h"
#include "protocol/protocolstate.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>

namespace scint::renotest {
namespace {

// Notes the object name of every renography dialog as it is shown.
class ShownDialogs : public QObject {
public:
    ShownDialogs() { qApp->installEventFilter(this); }
    ~ShownDialogs() override { qApp->removeEventFilter(this); }
    QStringList names;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && qobject_cast<QDialog*>(o) && !names.contains(o->objectName()))
            names.append(o->objectName());
        return false;
    }
};

class FirstProcessingDialogsTest : public RenoDialogTest {};

TEST_F(FirstProcessingDialogsTest, DialogsRunInOrderAndStoreTheSlotsOfThePresentKidneys) {
    struct Case {
        const char* what;
        int32_t right, left;
    };
    for (const Case& c : {Case{"both kidneys", 1, 1}, Case{"left only", 0, 1}, Case{"right only", 1, 0}}) {
        SCOPED_TRACE(c.what);
        const QString study = AddRenoStudy();
        AddPhantom(study, RenoPhantom{});
        TProcesWindow* w = OpenReno(study);
        DTPARenographyData& d = *w->renodata;
        d.studyData.kidneyWord = {c.right, c.left};
        ShownDialogs shown;
        FirstProcessing(w);
        EXPECT_EQ(shown.names, (QStringList{"RenoWindow", "DTPAKidneyUptakeDlg", "DTPAKidneyCirculationDlg",
                                            "DTPAKidneyTransportDlg"}));
        ASSERT_EQ(d.studyData.processed, 1);
        auto again = Analysis(study);
        for (int k = 0; k < 2; ++k) {
            const bool present = (k == 0 ? c.right : c.left) != 0;
            SCOPED_TRACE(k);
            for (int slot : {17 + k, 97 + k, 105 + k, 25 + k, 33 + k}) {
                const RenoCurve stored = Slot(*again, slot);
                EXPECT_EQ(stored != RenoCurve{}, present) << slot;
                EXPECT_EQ(stored, Slot(d, slot)) << slot;
            }
            EXPECT_EQ(again->uptake[size_t(k)].uptakeConstant > 0.0f, present);
            EXPECT_EQ(again->transport[size_t(k)].t2 > again->transport[size_t(k)].t1, present);
            EXPECT_EQ(again->circulation[size_t(k)].plateau > 0.0f, present);
        }
        EXPECT_EQ(again->windows, d.windows);
        EXPECT_EQ(again->transport, d.transport);
        Close(w);
    }
}


// Ctrl+Alt+S in a dialog that waits during a replay stops the replay: the steps after it do not run.
TEST_F(FirstProcessingDialogsTest, CtrlAltSInAWaitingDialogStopsTheReplay) {
    const QString study = AddRenoStudy();
    AddPhantom(study, RenoPhantom{});
    TProcesWindow* w = OpenReno(study);
    FirstProcessing(w);
    driver.selfrunning = QStringList{"RenoWindow"};
    for (const char* step : {"5005;Edit renography data", "5003;Review/reproces removal function"}) {
        SCOPED_TRACE(step);
        driver.ClearSeen();
        MessageCapture messages;
        driver.Next([](QDialog* d) {
            QTest::keyClick(d, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
            d->accept();
        });
        ASSERT_TRUE(Replay(w, {QLatin1String(step), QStringLiteral("5004;Review/reproces vascular function")}));
        EXPECT_EQ(messages.Messages(), QStringList{"Protocol stopped!"});
        EXPECT_EQ(driver.Seen().size(), 1);
    }
}

}  // namespace
}  // namespace scint::renotest
