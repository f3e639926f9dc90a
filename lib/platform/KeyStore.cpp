/*
 * Keeps registry-style keys and string values in one INI file per hive. Calls resolve a key path
 * against the open key, take the process-wide hive lock, load the hive file afresh through
 * TIniFile and, for a change, write it back with UpdateFile. A key is a section, and whether a key
 * exists is derived from section names alone: a section must equal its path or lie below it. The
 * object holds only the hive, the open key's path and two flags, which OpenKey or OpenKeyReadOnly
 * set and the value calls depend on.
 */
#include "KeyStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Format.h"
#include "IniFile.h"
#include "KnownFolders.h"
#include "TextCase.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// One lock for every TKeyStore in the process, so two objects on different threads cannot
// interleave a load-change-rewrite of one hive and lose a change.
std::recursive_mutex& HiveLock() {
  static std::recursive_mutex lock;
  return lock;
}

// A value as the hive file holds it. The INI rules trim values, so a value with a blank at either
// end, or one that is itself quoted at both ends, is kept between double quotes; reading takes
// one pair of quotes off a value quoted at both ends.
bool QuotedAtBothEnds(std::string_view value) {
  return value.size() >= 2 && value.front() == '"' && value.back() == '"';
}

bool IsEdgeBlank(char c) { return c == ' ' || c == '\t'; }

// Examples: "ab" is stored as it is, and " ab" goes between quotes. "x" with its own quotes is
// stored as ""x"", so ValueFromStore takes only the outer pair off and gives back "x". An empty
// value is stored empty.
std::string StoredValue(std::string_view value) {
  if (value.empty() || !(IsEdgeBlank(value.front()) || IsEdgeBlank(value.back()) || QuotedAtBothEnds(value)))
    return std::string(value);
  return "\"" + std::string(value) + "\"";
}

std::string ValueFromStore(std::string stored) {
  return QuotedAtBothEnds(stored) ? stored.substr(1, stored.size() - 2) : stored;
}

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// "a\\b\" -> "a\b": the parts between backslashes, empty parts dropped.
std::string NormalisePath(std::string_view path) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (!part.empty()) {
      if (!out.empty()) out += '\\';
      out += part;
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace

// Checks in the order a rewrite needs: make the folder, then require write and search rights on it
// (effective IDs) for the temporary file and the rename. A missing hive file is fine, but an
// existing one must be readable, because every change loads it first.
int HiveWriteError(const std::string& hiveFile) {
  fs::path folder = fs::path(hiveFile).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec.value();
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  if (::faccessat(AT_FDCWD, hiveFile.c_str(), F_OK, 0) != 0) return 0;
  if (::faccessat(AT_FDCWD, hiveFile.c_str(), R_OK, AT_EACCESS) != 0) return errno;
  // A file that may not be written is still replaced by the rename, unless it is immutable.
  if (::faccessat(AT_FDCWD, hiveFile.c_str(), W_OK, AT_EACCESS) != 0 && errno == EPERM) return EPERM;
  return 0;
}

namespace {

// Whether the hive file can be (re)written: its folder exists or can be made, and we may write it.
bool HiveWritable(const std::string& hiveFile) { return HiveWriteError(hiveFile) == 0; }

// A case-insensitive prefix test on whole path parts: "A\B\C" is below "a\b" but "a\bc" is not,
// because the character after the prefix must be a backslash.
bool IsBelow(std::string_view section, std::string_view key) {
  return section.size() > key.size() && section[key.size()] == '\\' &&
         SameText(section.substr(0, key.size()), key);
}

// A key exists when it holds values or has a key below it.
bool KeyInHive(const TIniFile& ini, std::string_view path) {
  for (const auto& section : ini.ReadSections())
    if (SameText(section, path) || IsBelow(section, path)) return true;
  return false;
}

}  // namespace

std::string HiveFileName(THiveKey hive) {
  if (hive == THiveKey::LocalMachine) {
    if (auto file = EnvOrEmpty("VARNOR_MACHINE_HIVE"); !file.empty()) return file;
    return "/etc/varnor/registry.ini";
  }
  if (auto file = EnvOrEmpty("VARNOR_USER_HIVE"); !file.empty()) return file;
  return (fs::path(ConfigHomeFolder()) / "varnor" / "registry.ini").string();
}

void TKeyStore::SetRootKey(THiveKey rootKey) {
  CloseKey();
  FRootKey = rootKey;
}

// With "Software\A" open, "B\" gives "Software\A\B" and "\Other" gives "Other". With no key open,
// or the root open as an empty path, a relative key starts at the root.
std::string TKeyStore::ResolvePath(std::string_view key) const {
  if (!key.empty() && key.front() == '\\') return NormalisePath(key);
  if (FKeyOpen && !FCurrentPath.empty()) return NormalisePath(FCurrentPath + "\\" + std::string(key));
  return NormalisePath(key);
}

// Nothing is written here: a key created with canCreate is only the open path until its first
// value. State changes only after every check passes, so a failed call keeps the previously open
// key.
bool TKeyStore::OpenKey(std::string_view key, bool canCreate) {
  std::lock_guard guard(HiveLock());
  const std::string path = ResolvePath(key);
  const std::string hive = HiveFileName(FRootKey);
  if (!HiveWritable(hive)) return false;
  try {
    TIniFile ini(hive);
    if (!canCreate && !KeyInHive(ini, path)) return false;
  } catch (const std::exception&) {
    return false;
  }
  FCurrentPath = path;
  FKeyOpen = true;
  FWritable = true;
  return true;
}

bool TKeyStore::OpenKeyReadOnly(std::string_view key) {
  std::lock_guard guard(HiveLock());
  const std::string path = ResolvePath(key);
  try {
    TIniFile ini(HiveFileName(FRootKey));
    if (!KeyInHive(ini, path)) return false;
  } catch (const std::exception&) {
    return false;
  }
  FCurrentPath = path;
  FKeyOpen = true;
  FWritable = false;
  return true;
}

void TKeyStore::CloseKey() {
  FCurrentPath.clear();
  FKeyOpen = false;
  FWritable = false;
}

bool TKeyStore::KeyExists(std::string_view key) const {
  std::lock_guard guard(HiveLock());
  try {
    return KeyInHive(TIniFile(HiveFileName(FRootKey)), ResolvePath(key));
  } catch (const std::exception&) {
    return false;
  }
}

// With path "Software" and sections "Software\A\X", "software\a" and "Software\B", the result is A
// and B, keeping the first spelling met. An empty path lists the first part of every section. On
// failure the list is empty, never partial.
std::vector<std::string> TKeyStore::GetKeyNames(std::string_view key) const {
  std::lock_guard guard(HiveLock());
  const std::string path = ResolvePath(key);
  std::vector<std::string> names;
  try {
    for (const auto& section : TIniFile(HiveFileName(FRootKey)).ReadSections()) {
      std::string_view below(section);
      if (!path.empty()) {
        if (!IsBelow(section, path)) continue;
        below.remove_prefix(path.size() + 1);
      }
      const std::string name(below.substr(0, below.find('\\')));
      bool known = false;
      for (const auto& n : names) known = known || SameText(n, name);
      if (!name.empty() && !known) names.push_back(name);
    }
  } catch (const std::exception&) {
    names.clear();
  }
  return names;
}

bool TKeyStore::ValueExists(std::string_view name) const {
  if (!FKeyOpen) return false;
  std::lock_guard guard(HiveLock());
  try {
    return TIniFile(HiveFileName(FRootKey)).ValueExists(FCurrentPath, name);
  } catch (const std::exception&) {
    return false;
  }
}

std::string TKeyStore::ReadString(std::string_view name) const {
  if (!FKeyOpen) throw ERegistryException(Format("Failed to get data for '%s'", {std::string(name)}));
  std::lock_guard guard(HiveLock());
  try {
    // A missing value reads as "" through the default. Only EFOpenError becomes
    // ERegistryException; other exceptions pass through.
    return ValueFromStore(TIniFile(HiveFileName(FRootKey)).ReadString(FCurrentPath, name, ""));
  } catch (const EFOpenError&) {
    throw ERegistryException(Format("Failed to get data for '%s'", {std::string(name)}));
  }
}

void TKeyStore::WriteString(std::string_view name, std::string_view value) {
  const std::string failed = Format("Failed to set data for '%s'", {std::string(name)});
  if (!FKeyOpen || !FWritable) throw ERegistryException(failed);
  std::lock_guard guard(HiveLock());
  try {
    TIniFile ini(HiveFileName(FRootKey));
    ini.WriteString(FCurrentPath, name, StoredValue(value));
    ini.UpdateFile();
  } catch (const std::exception&) {
    throw ERegistryException(failed);
  }
}

bool TKeyStore::DeleteValue(std::string_view name) {
  if (!FKeyOpen || !FWritable) return false;
  std::lock_guard guard(HiveLock());
  try {
    TIniFile ini(HiveFileName(FRootKey));
    // Checked first so that an absent value gives false without rewriting the file.
    if (!ini.ValueExists(FCurrentPath, name)) return false;
    ini.DeleteKey(FCurrentPath, name);
    ini.UpdateFile();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Unlike the value changes, this needs no key open for writing. On an exception it returns false
// and leaves the open key as it was.
bool TKeyStore::DeleteKey(std::string_view key) {
  std::lock_guard guard(HiveLock());
  const std::string path = ResolvePath(key);
  if (path.empty()) return false;  // never the whole hive
  try {
    TIniFile ini(HiveFileName(FRootKey));
    bool found = false;
    for (const auto& section : ini.ReadSections()) {
      if (SameText(section, path) || IsBelow(section, path)) {
        ini.EraseSection(section);
        found = true;
      }
    }
    if (!found) return false;
    ini.UpdateFile();
  } catch (const std::exception&) {
    return false;
  }
  // The open key is closed when it was the deleted key or lay below it, since its path is gone
  // from the hive.
  if (FKeyOpen && (SameText(FCurrentPath, path) || IsBelow(FCurrentPath, path))) CloseKey();
  return true;
}

}  // namespace platform
