#include "protocol/protocolstore.h"

#include "store/protocol.h"

namespace scint {

// Every call reads the table afresh: another workstation may have changed it meanwhile.
bool StoreProtocolLibrary::LoadProtocolText(const QString& name, QStringList* lines) {
    Protocol table(backend_);
    bool found = false;
    *lines = table.GetProtocolText(name, &found);
    return found;
}

bool StoreProtocolLibrary::SaveProtocolText(const QString& name, const QStringList& lines) {
    Protocol table(backend_);
    return table.SaveProtocolText(lines, name);
}

QStringList StoreProtocolLibrary::ProtocolNames() {
    Protocol table(backend_);
    return table.GetProtocolNames();
}

}  // namespace scint
