// The key store: our stand-in for the registry. Each hive is one INI file (IniFile.h); a key is a
// section named by its path without leading or trailing backslash
// ("SYSTEM\CurrentControlSet\Services\VRService"), a value is a string entry of that section.
// Key paths and value names match regardless of letter case.
//
// Hive files:
//   machine hive (HKEY_LOCAL_MACHINE): $VARNOR_MACHINE_HIVE when set, else /etc/varnor/registry.ini
//   user hive (HKEY_CURRENT_USER):     $VARNOR_USER_HIVE when set, else
//                                      $XDG_CONFIG_HOME/varnor/registry.ini ($HOME/.config when unset)
// The environment variables name the hive file itself; tests point them into a temporary folder.
//
// Values keep their blanks at either end, as registry values do (such a value, and one quoted at
// both ends, is stored between double quotes).
//
// Every operation reads the hive file afresh; every change rewrites it whole (temporary name, then
// rename), so a key written is on disk when the call returns. A key comes into the hive with its
// first value; a key exists while it, or a key below it, is in the hive.
//
// Thread-safety: one object is used by one thread at a time; the read-modify-write of a hive file
// is serialised within the process, so objects on several threads may change one hive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Exception.h"

namespace platform {

enum class THiveKey { LocalMachine, CurrentUser };

// The file that holds the hive, after the environment overrides above.
std::string HiveFileName(THiveKey hive);

// Why a hive file cannot be rewritten now, as an errno: its folder cannot be made or written, or
// the file is there but cannot be read or is immutable. 0 when none of these holds.
int HiveWriteError(const std::string& hiveFile);

// A failure to change the key store (the hive file cannot be written).
PLATFORM_EXCEPTION_CLASS(ERegistryException, Exception)

class TKeyStore {
public:
  explicit TKeyStore(THiveKey rootKey = THiveKey::CurrentUser) : FRootKey(rootKey) {}

  THiveKey RootKey() const { return FRootKey; }
  // Changes the hive; an open key is closed.
  void SetRootKey(THiveKey rootKey);

  // Opens the key for reading and writing, creating it when it is missing and `canCreate` holds.
  // A path that begins with "\" starts at the hive's root, any other is taken below the open key
  // (or the root when none is open). False, without an exception, when the key is missing and
  // not to be created, or when the hive cannot be written (its folder cannot be created or
  // written, or the hive file cannot be read).
  bool OpenKey(std::string_view key, bool canCreate);
  // Opens an existing key for reading only; false when it is missing or the hive cannot be read.
  bool OpenKeyReadOnly(std::string_view key);
  void CloseKey();
  // The open key's path ("" when none is open).
  const std::string& CurrentPath() const { return FCurrentPath; }

  bool KeyExists(std::string_view key) const;
  // The names of the keys directly below the key (the same path rule as OpenKey), each once, in
  // the hive's order; empty when there are none or the hive cannot be read.
  std::vector<std::string> GetKeyNames(std::string_view key) const;
  bool ValueExists(std::string_view name) const;
  // The value's text, "" when the value is missing. Raises ERegistryException when no key is open.
  std::string ReadString(std::string_view name) const;
  // Writes the value (control characters become blanks). Raises ERegistryException
  // "Failed to set data for '<name>'" when no key is open for writing or the hive cannot be written.
  void WriteString(std::string_view name, std::string_view value);
  // Removes the value; false when it did not exist or the hive cannot be written.
  bool DeleteValue(std::string_view name);
  // Removes the key and every key below it; false when none existed or the hive cannot be written.
  bool DeleteKey(std::string_view key);

private:
  std::string ResolvePath(std::string_view key) const;

  THiveKey FRootKey;
  std::string FCurrentPath;
  bool FKeyOpen = false;
  bool FWritable = false;
};

}  // namespace platform
