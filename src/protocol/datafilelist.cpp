/*
 * Reads dataset names from the running protocol's text and hands back their paths. Both public
 * functions go through ReadList, which takes its position from the shared protocol state and moves
 * it on, so each call continues where the last one ended.
 */
#include "protocol/datafilelist.h"

#include "platform/messages.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/datasetimport.h"

namespace scint {
namespace {

bool ReadList(Dataset& catalogue, const QString& studyId, QStringList* paths, bool lookupTwice, bool emptyFails) {
    ProtocolState& s = protocolstate();
    const int level = qBound(0, s.protindex, kProtocolLevels - 1);
    int cursor = s.curprotocolline;
    const DataFileNameList list = ReadDataFileNameList(catalogue, studyId, s.protocoltext[level], &cursor, lookupTwice);
    // Stored before the error check, so lines read are consumed even when the list fails; the
    // caller's paths are then left untouched.
    s.curprotocolline = cursor;
    if (!list.ok) {
        ShowMessage(list.error);
        StopRunningProtocol();
        return false;
    }
    if (emptyFails && list.paths.isEmpty()) return false;
    paths->append(list.paths);
    return true;
}

}  // namespace

bool GetDataFileNameList(Dataset& catalogue, const QString& studyId, QStringList* paths) {
    paths->clear();
    return ReadList(catalogue, studyId, paths, true, true);
}

bool GetDataFileNameList2(Dataset& catalogue, const QString& studyId, QStringList* paths) {
    return ReadList(catalogue, studyId, paths, false, false);
}

}  // namespace scint
