#pragma once
// The program-wide "current" values every window and dialog reads: the catalogue back end the
// application opened, the login, and the current study. The main window sets them; the
// processing windows and dialogs read them (and a few dialogs change the current study).
// They live in one object so that tests can set and reset them.
#include <QString>
#include <QStringList>

namespace scint {

class Backend;

struct Current {
    // The catalogue back end of this run (the data module); not owned, null before it is
    // opened. Every catalogue class of the application is made on it.
    Backend* backend = nullptr;

    // Login.
    int usepassword = 0;      // non-zero: users log in
    QString loginname;        // the user who is logged in (or the last one)
    QString username;         // the operating-system user name
    QString fullusername;     // full name of the user
    int usertype = 0;         // 0 administrator, 1 default user

    // Current study.
    QString CurStudyID;       // at most 40 characters
    QString CurStudyName;
    QString CurPatientID;
    QString StudyInfo;        // caption text of the current study
    QString InitialStudyID;   // Study ID the active processing window was opened on
    // Study IDs of the open processing windows (one entry per window): such a study is not
    // deleted while it is open.
    QStringList OpenStudyIDs;
};

// The one instance of the program.
Current& current();
// Empties the current-study values (the current study was deleted).
void ClearCurrentStudy();
// Back to the empty state (tests).
void ResetCurrent();
// The back end of the run; only valid when current().backend is set.
Backend& CurrentBackend();

}  // namespace scint
