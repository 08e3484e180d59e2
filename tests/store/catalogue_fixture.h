#pragma once
// Fresh catalogue databases for tests: one template file with the whole schema is made per
// test run, and every test gets its own copy of it in its own temporary folder. The template's
// palette table is empty (a new catalogue's colour maps are removed from it), and so is its
// identity: each copy makes its own when it is first opened.
#include "store/firebirddb.h"

#include <QString>
#include <QTemporaryDir>

namespace scint::cattest {

// The path of a new database file (a copy of the template) inside dir.
QString FreshDatabaseCopy(const QTemporaryDir& dir, const QString& fileName = QStringLiteral("scint.fdb"));
// A copy of the template at path (replacing a file there).
void CopyTemplateDatabase(const QString& path);
// A connection to that file with the default credentials.
FirebirdConnection FreshConnection(const QTemporaryDir& dir);

}  // namespace scint::cattest
