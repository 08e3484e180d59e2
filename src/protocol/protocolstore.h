#pragma once
// The protocol engine's library on the catalogue's protocol table.
#include "protocol/protocolengine.h"

namespace scint {

class Backend;

class StoreProtocolLibrary : public ProtocolLibrary {
public:
    explicit StoreProtocolLibrary(Backend& backend) : backend_(backend) {}

    bool LoadProtocolText(const QString& name, QStringList* lines) override;
    bool SaveProtocolText(const QString& name, const QStringList& lines) override;
    QStringList ProtocolNames() override;

private:
    Backend& backend_;
};

}  // namespace scint
