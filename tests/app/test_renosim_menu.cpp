// File > "Start Renosim Renography Simulation" in the running main window: each use opens
// another simulator window of its own, whose track bars redraw its curves.
#include "app/mainwindow.h"
#include "platform/floattrackbar.h"
#include "renography/renosimform.h"
#include "shell_fixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include "testutil.h"

namespace scint {
namespace {

QList<TRenosimFMXMainForm*> Simulators(QWidget* main) {
    QList<TRenosimFMXMainForm*> found;
    for (QWidget* w : main->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* f = qobject_cast<TRenosimFMXMainForm*>(w)) found << f;
    return found;
}

TEST(RenosimMenu, FileMenuOpensSimulatorsWhoseTrackBarsRedrawTheCurves) {
    shelltest::Workstation ws;
    auto window = std::make_unique<TScintMainForm>();
    ASSERT_TRUE(window->FormCreate(ws.NewBackend()));
    window->show();

    QAction* item = window->RenosimMenu;
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(), "Start Renosim Renography Simulation");
    EXPECT_TRUE(item->isEnabled());
    QMenu* file = window->menuBar()->findChild<QMenu*>(QStringLiteral("FileMenu"));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->actions().contains(item));

    item->trigger();
    ASSERT_EQ(Simulators(window.get()).size(), 1);
    QPointer<TRenosimFMXMainForm> first = Simulators(window.get())[0];
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.data()));
    EXPECT_TRUE(first->isWindow());
    EXPECT_FALSE(first->isModal());
    EXPECT_EQ(first->windowTitle(), "RenosimFMX");

    // A track bar moved with the keyboard: the step runs and the panel shows other curves.
    const QImage before = first->CurveGroup->grab().toImage();
    const RenosimCurves curves = first->Curves();
    QSlider* rpf = first->RenosimRPFTrackBar->Slider();
    rpf->setFocus();
    QTest::keyClick(rpf, Qt::Key_PageDown);
    EXPECT_EQ(first->RPF.valueLabel->text(), "270");
    EXPECT_NE(first->Curves().renogram[0], curves.renogram[0]);
    EXPECT_NE(first->CurveGroup->grab().toImage(), before);

    // Another use: another window with a model state of its own.
    item->trigger();
    ASSERT_EQ(Simulators(window.get()).size(), 2);
    QPointer<TRenosimFMXMainForm> second = Simulators(window.get())[0] == first ? Simulators(window.get())[1]
                                                                                : Simulators(window.get())[0];
    EXPECT_NE(&second->Model(), &first->Model());
    EXPECT_EQ(second->RPF.valueLabel->text(), "300");
    EXPECT_EQ(second->Curves().renogram[0], curves.renogram[0]);

    // Exit closes and frees one; the other works on.
    QTest::mouseClick(first->ExitButton, Qt::LeftButton);
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return first.isNull(); }));
    EXPECT_EQ(Simulators(window.get()).size(), 1);
    second->RenosimUFTrackBar->SetValue(0.5f);
    EXPECT_EQ(second->UrineFlow.valueLabel->text(), "0.5");
    second->close();
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return second.isNull(); }));
}

}  // namespace
}  // namespace scint
