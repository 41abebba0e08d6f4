// Connections for the COM ports. Placeholder until the connections land.
#include "platform/hosted/connection.h"

std::unique_ptr<Connection> OpenConnection(const std::string& setting, std::string& error) {
    error = "no connection form '" + setting + "' is available in this build";
    return nullptr;
}
