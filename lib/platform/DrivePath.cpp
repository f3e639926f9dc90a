/*
 * Maps drive-letter paths onto folders under one drives root and back. The root is the
 * VARNOR_DRIVES environment value, or else the Drives value of a service key whose ImagePath lies
 * in this program's folder, or else a fixed default; in each case trailing slashes are removed,
 * but a lone "/" is kept. RecordDriveMapping and ForgetDriveMapping write and delete the two
 * values that the lookup reads.
 */
#include "DrivePath.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "FileSystem.h"
#include "HostInfo.h"
#include "KeyStore.h"

namespace platform {
namespace {

constexpr const char* kDefaultDrivesRoot = "/var/lib/varnor/drives";
constexpr const char* kServicesKey = "\\SYSTEM\\CurrentControlSet\\Services";

std::string WithoutTrailingSlashes(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The drives folder recorded for a service installed from this program's folder; empty when
// there is none. The key store is read again only when its file has changed.
std::string RecordedDrivesRoot() {
  const std::string hive = HiveFileName(THiveKey::LocalMachine);
  struct stat st {};
  if (::stat(hive.c_str(), &st) != 0) return {};
  static std::mutex lock;
  static struct {
    std::string Hive;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};
    std::string Root;
  } cache;
  // The cache key is the hive's name, device, inode, size and modification time, so a replaced or
  // rewritten file misses it, while an unchanged file skips the scan of service keys.
  std::lock_guard guard(lock);
  if (cache.Hive == hive && cache.Device == st.st_dev && cache.Inode == st.st_ino && cache.Size == st.st_size &&
      SameFileTime(cache.Modified, st.st_mtim))
    return cache.Root;

  std::string root;
  const std::string folder = ExtractFileDir(ProgramPath());
  TKeyStore services(THiveKey::LocalMachine);
  for (const std::string& name : services.GetKeyNames(kServicesKey)) {
    TKeyStore service(THiveKey::LocalMachine);
    if (!service.OpenKeyReadOnly(std::string(kServicesKey) + "\\" + name) || !service.ValueExists("Drives")) continue;
    // The first service whose program lies in this folder wins, and later ones are not read.
    if (ExtractFileDir(service.ReadString("ImagePath")) != folder) continue;
    root = service.ReadString("Drives");
    break;
  }
  // An empty result is cached too, so a scan that found nothing is not repeated until the file
  // changes.
  cache = {hive, st.st_dev, st.st_ino, st.st_size, st.st_mtim, root};
  return root;
}

}  // namespace

std::string DrivesRoot() {
  const char* env = std::getenv("VARNOR_DRIVES");
  if (env && *env) return WithoutTrailingSlashes(env);
  std::string recorded = RecordedDrivesRoot();
  return WithoutTrailingSlashes(recorded.empty() ? kDefaultDrivesRoot : recorded);
}

std::string LocalPath(std::string_view path) {
  std::string rest(path);
  for (char& c : rest)
    if (c == '\\') c = '/';
  bool letter = !rest.empty() && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  // A path without a letter and a colon in front comes back with only its backslashes turned into
  // slashes.
  if (!letter || rest.size() < 2 || rest[1] != ':') return rest;
  char drive = static_cast<char>(rest[0] | 0x20);
  std::string tail = rest.substr(2);
  std::string out = DrivesRoot() + "/" + drive;
  if (tail.empty()) return out;
  // "C:" gives "<root>/c", and "C:\Data" and "C:Data" both give "<root>/c/Data".
  if (tail[0] != '/') out += '/';  // "C:foo" is taken as "C:\foo"
  return out + tail;
}

std::string DrivePathOf(std::string_view localPath) {
  const std::string root = DrivesRoot();
  const std::string_view path = localPath;
  // "<root>/x" followed by nothing or by "/".
  if (root == "/" || path.size() < root.size() + 2 || path.substr(0, root.size()) != root || path[root.size()] != '/')
    return std::string(localPath);
  // LocalPath names each drive's folder by its small letter; "<root>/C" is no drive's.
  const char letter = path[root.size() + 1];
  // Only one small letter directly after the root counts as a drive; "<root>/cd/x" then fails the
  // next test and is returned as it stands.
  if (letter < 'a' || letter > 'z') return std::string(localPath);
  std::string_view tail = path.substr(root.size() + 2);
  if (!tail.empty() && tail[0] != '/') return std::string(localPath);
  while (!tail.empty() && tail[0] == '/') tail.remove_prefix(1);
  // Slashes after the letter are dropped, so "<root>/c" gives "C:\" and "<root>/c//x" gives
  // "C:\x".
  std::string out{static_cast<char>(letter & ~0x20), ':', '\\'};
  for (char c : tail) out += c == '/' ? '\\' : c;
  return out;
}

bool RecordDriveMapping(const std::string& serviceName, const std::string& programPath, const std::string& drivesRoot) {
  TKeyStore service(THiveKey::LocalMachine);
  if (!service.OpenKey(std::string(kServicesKey) + "\\" + serviceName, true)) return false;
  try {
    service.WriteString("ImagePath", programPath);
    service.WriteString("Drives", drivesRoot);
  } catch (const ERegistryException&) {
    return false;
  }
  return true;
}

// When the key opens, both values are deleted, so RecordedDrivesRoot no longer matches this
// service.
void ForgetDriveMapping(const std::string& serviceName) {
  TKeyStore service(THiveKey::LocalMachine);
  if (!service.OpenKey(std::string(kServicesKey) + "\\" + serviceName, false)) return;
  service.DeleteValue("Drives");
  service.DeleteValue("ImagePath");
}

}  // namespace platform
