#include "catalogue_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace scint::cattest {

namespace {

struct Template {
    QTemporaryDir dir;
    QString path;
};

const Template& TheTemplate() {
    static std::unique_ptr<Template> t;
    static std::once_flag once;
    std::call_once(once, [] {
        t = std::make_unique<Template>();
        t->path = t->dir.filePath(QStringLiteral("template.fdb"));
        FirebirdConnection c;
        c.database = t->path;
        FirebirdDb db;
        if (!db.Open(c, true))
            throw std::runtime_error("cannot create the template database: " + db.LastError().toStdString());
        // Tests of the palette table start from none; the maps a new catalogue gets are tested
        // on a database made for that.
        if (!db.Execute(Statement{QStringLiteral("DELETE FROM \"palette\""), {}}))
            throw std::runtime_error("cannot empty the template's palette table: " + db.LastError().toStdString());
        // Every copy is a catalogue of its own, as every catalogue made is: it makes its identity
        // when it is first opened.
        if (!db.Execute(Statement{QStringLiteral("DELETE FROM \"catalogue\""), {}}))
            throw std::runtime_error("cannot empty the template's identity: " + db.LastError().toStdString());
        db.Close();
    });
    return *t;
}

}  // namespace

QString FreshDatabaseCopy(const QTemporaryDir& dir, const QString& fileName) {
    const QString path = dir.filePath(fileName);
    CopyTemplateDatabase(path);
    return path;
}

void CopyTemplateDatabase(const QString& path) {
    QFile::remove(path);
    if (!QFile::copy(TheTemplate().path, path))
        throw std::runtime_error("cannot copy the template database");
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

FirebirdConnection FreshConnection(const QTemporaryDir& dir) {
    FirebirdConnection c;
    c.database = FreshDatabaseCopy(dir);
    return c;
}

}  // namespace scint::cattest
