/*
 * Stores and removes a service's description in the machine hive of the key store, below the
 * service's key; each call opens its own key store object.
 */
#include "Services.h"

#include "platform/KeyStore.h"

namespace qzw {

bool SetServiceDescription(const std::string& AServiceName, const std::string& ADescription) {
  platform::TKeyStore reg(platform::THiveKey::LocalMachine);
  // The argument true creates the service key when it is missing.
  if (!reg.OpenKey("SYSTEM\\CurrentControlSet\\Services\\" + AServiceName, true)) return false;
  reg.WriteString("Description", ADescription);
  return true;
}

bool RemoveServiceDescription(const std::string& AServiceName) {
  platform::TKeyStore reg(platform::THiveKey::LocalMachine);
  return reg.DeleteKey("SYSTEM\\CurrentControlSet\\Services\\" + AServiceName);
}

}  // namespace qzw
