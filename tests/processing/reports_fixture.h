#pragma once
// A processing window on a workstation, with a driver for the modal dialogs its functions
// open: each dialog that comes up is handed to the next queued action, or, with none queued,
// answered as a user who accepts what is proposed would answer it.
#include "processing/processwindow.h"
#include "pw_fixture.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace scint::pwtest {

class DialogDriver {
public:
    DialogDriver();
    // The next modal dialog goes to `action` instead of the default answer.
    void Next(std::function<void(QDialog*)> action) { queue_.push_back(std::move(action)); }
    // Drops the actions no dialog took.
    void ClearQueue() { queue_.clear(); }
    // Class names of the dialogs met, in order.
    const QStringList& Seen() const { return seen_; }
    void ClearSeen() { seen_.clear(); }
    // The name the default answer gives a new dataset.
    QString datasetname = QStringLiteral("Result");
    // Object names of dialogs that run by themselves once shown (and close themselves): the
    // driver leaves them alone.
    QStringList selfrunning = {QStringLiteral("CreateCurvesDlg"), QStringLiteral("MetafileProgress")};
    // Set: a dialog opened while another one is being answered (a name asked for by a Save)
    // is answered too; otherwise it is left to the test.
    bool answernested = false;

    // The default answer: names new datasets, takes the first listed row (every row of an
    // ordered picker), accepts.
    void Default(QDialog* d);

private:
    void Poll();
    QTimer timer_;
    std::deque<std::function<void(QDialog*)>> queue_;
    QStringList seen_;
    QList<QPointer<QDialog>> handled_;
};

class ReportsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    TProcesWindow* Open(const QString& studyId);
    void Close(TProcesWindow* w);
    // Triggers a menu item as a click does.
    void Click(TProcesWindow* w, const char* item);

    Workstation ws;
    DialogDriver driver;
    QString study;
    QList<QPointer<TProcesWindow>> windows;
};

}  // namespace scint::pwtest
