#pragma once
// The current study's datasets as the curve and profile dialogs look them up by name.
#include <QList>
#include <QString>
#include <QStringList>

namespace scint {

// The names of the current study's datasets of those types, in catalogue order.
QStringList StudyDatasetNames(const QList<int>& types);
// The path of a dataset of the current study; empty, with "Dataset %s does not exist!"
// shown and a running replay stopped, when the study has none of that name.
QString ExistingDatasetPath(const QString& name);

// True, with a message shown and a running replay stopped, when a result's name is the name of
// one of its inputs: a result never overwrites what it is computed from.
bool IsOwnInput(const QString& result, const QStringList& inputs);

}  // namespace scint
