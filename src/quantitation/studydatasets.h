#pragma once
// The current study's datasets as the curve and profile dialogs look them up by name.
// IsOwnInput, which the dialogs that look datasets up by name use too, lives with the
// creation step that refuses such names.
#include "admin/createdatasetdlg.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace scint {

// The names of the current study's datasets of those types, in catalogue order.
QStringList StudyDatasetNames(const QList<int>& types);
// The path of a dataset of the current study; empty, with "Dataset %s does not exist!"
// shown and a running replay stopped, when the study has none of that name.
QString ExistingDatasetPath(const QString& name);

}  // namespace scint
