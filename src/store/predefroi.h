#pragma once
// Predefined ROIs: ROI dataset files stored whole, under a name, in the predefined-ROI table
// so that any study can reuse them. Taking one writes its file into the predefined-ROI
// directory. Several rows may share a name; lookups take the first in table order.
#include "store/backend.h"
#include "store/providerrows.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace scint {

class PredefROI {
public:
    // The table is read when the object is made. dir: where ROI files are written
    // (settings().PredefROIDir unless given).
    explicit PredefROI(Backend& backend);
    PredefROI(Backend& backend, const QString& dir);

    bool Open() { return rows_.Open(); }
    void SetPredefROIDir(const QString& dir) { dir_ = dir; }

    int GetNbrPredefROIs();
    // items: "name\tdate" per row, names: the right-trimmed names; returns the count.
    int GetPredefROIList(QStringList* items, QStringList* names, int = 0);
    // Writes the named ROI's file into the directory (its name made a safe file name) and
    // returns the path; empty when no row has that name or the file cannot be written.
    QString GetPredefROIFilename(const QString& name, int = 0);
    // Stores the file under name with today's date and the object's text: with addAlways
    // set a new row always; otherwise an existing row of that name gets the file. 0, or -1
    // when the file cannot be read or the store refused it.
    int CreatePredefROI(const QString& name, const QString& file, int addAlways);
    // Deletes the first row of that name; nothing when there is none.
    void DeletePredefROI(const QString& name);

    // The description written into new rows.
    QString text;
    const QString& Name() const { return name_; }
    const QDate& Date() const { return date_; }
    const QString& Path() const { return path_; }
    int DateFormat = 1;

private:
    ProviderRows rows_;
    QString dir_;
    QString name_;
    QDate date_;
    QString path_;
};

}  // namespace scint
