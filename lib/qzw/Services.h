// Helpers for the system's services.
#pragma once

#include <string>

namespace qzw {

// Gives the service its description: the value "Description" of the key
// "SYSTEM\CurrentControlSet\Services\<service name>" in the machine hive of the key store,
// the key created when missing; an existing description is overwritten. False, without an
// exception or log line, when the key cannot be opened or created (no right to write the hive);
// a failure while writing the value raises the key store's ERegistryException.
// Thread-safety: as the key store's.
bool SetServiceDescription(const std::string& AServiceName, const std::string& ADescription);

// Removes the service's key with the description that SetServiceDescription stored (when the
// service is uninstalled, as the service manager removes a service's key). False when there was
// none or the hive cannot be written.
bool RemoveServiceDescription(const std::string& AServiceName);

}  // namespace qzw
