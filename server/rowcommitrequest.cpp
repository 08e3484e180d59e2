#include "rowcommitrequest.h"

#include "store/rowcommit.h"

namespace scint::server {

std::pair<int, QString> CommitDatasetRows(ServerStore& store, const QByteArray& body, bool earlier) {
    RowCommit commit;
    QString error;
    if (!wire::DecodeRowCommit(body, &commit, &error, earlier)) return {400, error};
    return {200, wire::EncodeRowCommitAnswer(store.CommitRows(commit))};
}

}  // namespace scint::server
