#include "reports_fixture.h"

#include "admin/createdatasetdlg.h"
#include "admin/pickers.h"
#include "admin/selectiondialogs.h"
#include "admin/studyeditdlg.h"
#include "display/reportoutputdialogs.h"
#include "imaging/imagearithmeticdlg.h"
#include "imaging/imagefilteringdlg.h"
#include "imaging/imagesmoothingdlg.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "quantitation/curvearithmeticdlg.h"
#include "quantitation/curvesmoothingdlg.h"
#include "store/config.h"
#include "tomography/mipdialog.h"

#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include "testutil.h"

namespace scint::pwtest {

DialogDriver::DialogDriver() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
}

void DialogDriver::Poll() {
    // A dialog is answered once while it is up; one shown again later is answered again.
    handled_.removeIf([](const QPointer<QDialog>& h) { return !h || !h->isVisible(); });
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d || handled_.contains(d)) return;
    handled_.append(d);
    if (selfrunning.contains(d->objectName())) return;
    seen_.append(QString::fromLatin1(typeid(*d).name()));
    // A dialog that the answer opens in turn is polled by a timer of its own: a timer does not
    // fire again inside its own slot.
    QTimer nested;
    nested.setInterval(10);
    QObject::connect(&nested, &QTimer::timeout, [this] { Poll(); });
    if (answernested) nested.start();
    if (!queue_.empty()) {
        auto action = std::move(queue_.front());
        queue_.pop_front();
        action(d);
    } else {
        Default(d);
    }
    // A dialog that an answer left open would hang the test: it fails and goes.
    if (d->isVisible() && QApplication::activeModalWidget() == d) {
        ADD_FAILURE() << "dialog " << typeid(*d).name() << " stayed open";
        d->done(QDialog::Rejected);
    }
}

void DialogDriver::Default(QDialog* d) {
    if (auto* c = dynamic_cast<TCreateDatasetDlg*>(d)) {
        c->CreateDatasetNameEdit->setText(datasetname);
        c->Ok();
    } else if (auto* s = dynamic_cast<TSelectDatasetDlg*>(d)) {
        // Nothing to choose: the picker lets the user go without a choice.
        if (s->SelectDatasetList->rowCount() == 0) return s->Cancel();
        s->SelectDatasetList->selectRow(0);
        s->Ok();
    } else if (auto* a = dynamic_cast<TCurveArithmeticDlg*>(d)) {
        // The first curve with itself, which every transformation can combine.
        if (a->CurveArithmeticCurve2Combo->count() > 1) a->CurveArithmeticCurve2Combo->setCurrentIndex(1);
        a->CurveArithmeticNewCurveEdit->setText(datasetname);
        a->Ok();
    } else if (auto* i = dynamic_cast<TImageArithmeticDlg*>(d)) {
        // The first image with itself (or with the first ROI), which every operation can take.
        if (i->ImageArithmeticImage2Combo->count() > 1 && i->ImageArithmeticImage2Combo->currentText() == QLatin1String(" "))
            i->ImageArithmeticImage2Combo->setCurrentIndex(1);
        i->ImageArithmeticNewImageEdit->setText(datasetname);
        i->Ok();
    } else if (auto* f = dynamic_cast<TImageFilteringDlg*>(d)) {
        f->ImageFilteringNewDatasetEdit->setText(datasetname);
        f->Ok();
    } else if (auto* m = dynamic_cast<TImageSmoothingDlg*>(d)) {
        m->ImageSmoothingNewDatasetEdit->setText(datasetname);
        m->Ok();
    } else if (auto* c = dynamic_cast<TCurveSmoothingDlg*>(d)) {
        c->CurveSmoothingNewDatasetNameEdit->setText(datasetname);
        c->Ok();
    } else if (auto* o = dynamic_cast<TSelectOrderedDatasetsDlg*>(d)) {
        if (o->SelectOrderedDatasetsStringGrid->rowCount() == 0) {
            o->Cancel();
            return;
        }
        o->SelectAll();
        o->Ok();
    } else if (qobject_cast<QFileDialog*>(d)) {
        d->reject();  // no file to offer: the function places nothing and records nothing
    } else if (auto* r = dynamic_cast<TSelectPredefROIDlg*>(d)) {
        if (r->SelectPredefROIList->rowCount() == 0) return r->Cancel();
        r->SelectPredefROIList->selectRow(0);
        r->Ok();
    } else if (auto* b = dynamic_cast<TSelectPatientStudyDlg*>(d)) {
        if (b->SelectPatientStudyStudyStringGrid->rowCount() > 0) b->SelectPatientStudyStudyStringGrid->selectRow(0);
        b->Ok();
    } else if (auto* m = dynamic_cast<TGetUserMessageDlg*>(d)) {
        m->CreateUserMessageEdit->setText(QStringLiteral("Pick the study"));
        m->Ok();
    } else if (dynamic_cast<TSelectStudyDatasetDlg*>(d)) {
        // No choice: the function does nothing.
        d->done(QDialog::Rejected);
    } else if (auto* p = dynamic_cast<TPrintSetupDlg*>(d)) {
        p->Print();
    } else if (auto* m = dynamic_cast<TCreateMIPImageDlg*>(d)) {
        // In a replay it runs by itself once shown.
        if (ProtocolReplaying()) {
            if (!SCINT_WAIT_FOR([m] { return !m->isVisible(); })) ADD_FAILURE() << "the replayed MIP did not end";
            return;
        }
        m->CreateMIPImageDatasetNameEdit->setText(datasetname);
        m->Ok();
    } else if (auto* j = dynamic_cast<TGetJPEGFilenameDlg*>(d)) {
        j->Ok();
    } else if (auto* e = dynamic_cast<TEditStudyHeaderDlg*>(d)) {
        e->Ok();
    } else if (auto* m = dynamic_cast<TSelectColormapDlg*>(d)) {
        // Takes the first listed map as often as the function asks for maps.
        for (int i = 0; i < 4 && m->SelectColormapStringGrid->rowCount() > 0 && d->isVisible(); ++i) {
            m->SelectColormapStringGrid->selectRow(0);
            m->Select();
        }
        if (d->isVisible()) m->Ok();
    } else {
        for (QPushButton* button : d->findChildren<QPushButton*>()) {
            if (button->isDefault() && button->isEnabled()) {
                button->click();
                return;
            }
        }
        d->accept();
    }
}

void ReportsTest::SetUp() {
    ws.AddColorMap("Rainbow test", TestColorMap());
    ws.SetIni("palette", "default", "Rainbow test");
    study = ws.AddStudy("Bone scan", "Test^Patient", "19450101-1234");
}

void ReportsTest::TearDown() { DeleteProcesWindows(windows); }

TProcesWindow* ReportsTest::Open(const QString& studyId) { return OpenProcesWindow(studyId, &windows); }

void ReportsTest::Close(TProcesWindow* w) {
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ReportsTest::Click(TProcesWindow* w, const char* item) {
    QAction* a = w->MenuItem(QLatin1String(item));
    ASSERT_TRUE(a) << item;
    ASSERT_TRUE(a->isEnabled()) << item;
    a->trigger();
}

}  // namespace scint::pwtest
