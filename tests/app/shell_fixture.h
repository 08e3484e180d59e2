#pragma once
// A workstation for one test: an empty $SCINT_HOME with the default ini (local database)
// and application text file, the settings loaded from them, a fresh local catalogue, and
// helpers that put studies and datasets into it. Everything program-wide is reset when the
// fixture goes.
#include "store/localbackend.h"
#include "testutil.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace scint::shelltest {

struct StudySpec {
    QString name;
    QDate date;
    QString time = QStringLiteral("10:30");
    QString patientName;
    QString patientId;
    bool header = true;  // with a "Study header" dataset
    QString studyId;     // empty: generated
};

class Workstation {
public:
    Workstation();
    ~Workstation();

    QString Home() const { return home_.path(); }
    QString IniPath() const;
    // The fixture's own back end (setup and checks).
    LocalBackend& Backend() { return *backend_; }
    // Another back end on the same catalogue (for the window under test).
    std::unique_ptr<LocalBackend> NewBackend();
    // Makes the fixture's back end the program's (for dialogs that use the current catalogue).
    void UseAsCurrent();

    QString AddStudy(const StudySpec& spec);
    // A dataset of the study with the blocks of its study header; returns its Dataset ID.
    QString AddDataset(const QString& studyId, const QString& name, int type);
    // Relates protocol names to a study name.
    void RelateProtocols(const QString& studyName, const QStringList& protocols);

private:
    test::TempScintHome home_;
    std::unique_ptr<LocalBackend> backend_;
};

// The bytes of a native dataset file as another workstation sends it to a mailbox: patient
// "Test Patient" with the given ID, study "Bone" of 2 January 2024 with the given accession
// number, a static dataset of the given name and 4096 bytes of data.
QByteArray DatasetFileBytes(const QString& patientId, const QString& accession, const QString& name);
// Writes bytes to a new or emptied file; false when that fails.
bool WriteAll(const QString& path, const QByteArray& bytes);

// Runs action on the first modal dialog of class T that becomes active (polled every 10 ms
// from the event loop), once, as long as the returned watch lives. T need not be a Q_OBJECT.
using ModalWatch = std::unique_ptr<QTimer>;
[[nodiscard]] ModalWatch WhenModalWidget(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action);

template <class T>
[[nodiscard]] ModalWatch WhenModal(std::function<void(T*)> action) {
    return WhenModalWidget([](QWidget* w) { return dynamic_cast<T*>(w) != nullptr; },
                           [action](QWidget* w) { action(dynamic_cast<T*>(w)); });
}

}  // namespace scint::shelltest
