#pragma once
// The request that stores the dataset rows of a set of datasets at one moment: its body (the
// set's steps, rowcommit.h) is run in one transaction of the catalogue, and the answer says
// which step failed and why, so the workstation asks, overwrites or tells as the save's rules say.
#include "serverstore.h"

#include <QByteArray>
#include <QString>
#include <utility>

namespace scint::server {

// The request of this version (a commit with its id, a lease, a void) and that of earlier clients,
// whose commits carry no id: their rows get no mark, and the marks of the rows they write go.
inline constexpr const char* kCommitDatasetSetMethod = "CommitDatasetSet";
inline constexpr const char* kCommitDatasetRowsMethod = "CommitDatasetRows";

// The HTTP status and the text: 200 with the encoded answer, 400 with the reason for a body
// that holds no set of steps.
std::pair<int, QString> CommitDatasetRows(ServerStore& store, const QByteArray& body, bool earlier = false);

}  // namespace scint::server
