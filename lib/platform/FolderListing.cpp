#include "FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "Clock.h"
#include "FileSystem.h"
#include "NoCase.h"

namespace platform {

enum class TFolderListings::TKind : std::uint8_t { File, Folder, Link };

namespace {

// What tells that a folder's entries changed: its identity and its modification and change times.
struct TStamp {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  timespec Modified{};
  timespec Changed{};

  bool operator==(const TStamp& o) const {
    return Exists == o.Exists && Device == o.Device && Inode == o.Inode && SameFileTime(Modified, o.Modified) &&
           SameFileTime(Changed, o.Changed);
  }
};

TStamp StampOf(const std::string& folder) {
  TStamp s;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return s;
  s.Exists = true;
  s.Device = st.st_dev;
  s.Inode = st.st_ino;
  s.Modified = st.st_mtim;
  s.Changed = st.st_ctim;
  return s;
}

}  // namespace

struct TFolderListings::TFolder {
  struct TEntry {
    std::string Name;
    TKind Kind;
  };
  std::shared_mutex Lock;
  bool Listed = false;
  bool Listable = false;   // the folder could be read; else each lookup looks for itself
  SteadyTime Checked{};    // settable clock: when the stamp was last compared
  SteadyTime ListedAt{};   // settable clock: when the entries were read
  TStamp Stamp;            // the folder's stamp when the entries were read
  std::chrono::steady_clock::time_point StampSeen{};  // real time: when that stamp was first seen
  bool Settled = false;    // no change can have kept the stamp since the entries were read
  std::unordered_multimap<std::string, TEntry> Entries;  // by NoCaseKey of the name
};

TFolderListings::TFolderListings() : TFolderListings(TTimings{}) {}

TFolderListings::TFolderListings(TTimings timings) : FTimings(timings) {}

TFolderListings::~TFolderListings() = default;

TFolderListings::TFolder& TFolderListings::FolderOf(const std::string& folder) {
  {
    std::shared_lock r(FLock);
    const auto it = FFolders.find(folder);
    if (it != FFolders.end()) return *it->second;
  }
  std::unique_lock w(FLock);
  auto& f = FFolders[folder];
  if (!f) f = std::make_unique<TFolder>();
  return *f;
}

bool TFolderListings::Due(const TFolder& f, SteadyTime now) const {
  // A clock that went back (another test's clock) counts as a new pass.
  return !f.Listed || now < f.Checked || now - f.Checked >= FTimings.Pass;
}

void TFolderListings::Refresh(TFolder& f, const std::string& folder) {
  const SteadyTime now = Clock().SteadyNow();
  if (!Due(f, now)) return;
  f.Checked = now;
  const TStamp stamp = StampOf(folder);
  if (!f.Listed || !(stamp == f.Stamp)) {
    f.StampSeen = std::chrono::steady_clock::now();
  } else if (f.Settled && now >= f.ListedAt && now - f.ListedAt < FTimings.Recheck) {
    return;
  }
  f.Settled = std::chrono::steady_clock::now() - f.StampSeen >= FTimings.Settle;
  f.Stamp = stamp;
  f.ListedAt = now;
  f.Listed = true;
  f.Entries.clear();
  ++FListings;
  DIR* dir = stamp.Exists ? ::opendir(folder.c_str()) : nullptr;
  f.Listable = dir != nullptr || !stamp.Exists;  // a missing folder holds nothing
  if (!dir) return;
  const int dfd = ::dirfd(dir);
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      // An entry that cannot be told is looked at when it is asked for, as a link is.
      type = ::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ? DT_LNK
             : S_ISDIR(st.st_mode)                                     ? DT_DIR
             : S_ISLNK(st.st_mode)                                     ? DT_LNK
                                                                       : DT_REG;
    }
    const TKind kind = type == DT_DIR ? TKind::Folder : type == DT_LNK ? TKind::Link : TKind::File;
    f.Entries.emplace(NoCaseKey(name), TFolder::TEntry{std::string(name), kind});
  }
  ::closedir(dir);
}

bool TFolderListings::Lookup(const std::string& path, std::string& found, TKind& kind) {
  const std::string name = ExtractFileName(path);
  if (name.empty()) return false;
  const bool hasFolder = path.rfind('/') != std::string::npos;
  const std::string folder = hasFolder ? ExtractFileDir(path) : std::string(".");
  TFolder& f = FolderOf(folder);
  // Lookups of one pass share the listing; the first after it takes the folder to itself.
  std::shared_lock r(f.Lock);
  std::unique_lock<std::shared_mutex> w;
  if (Due(f, Clock().SteadyNow())) {
    r.unlock();
    w = std::unique_lock(f.Lock);
    Refresh(f, folder);
  }
  if (!f.Listable) {
    // Named lookups only: the path itself, followed or not.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    found = path;
    kind = S_ISDIR(st.st_mode) ? TKind::Folder : S_ISLNK(st.st_mode) ? TKind::Link : TKind::File;
    return true;
  }
  const auto [first, last] = f.Entries.equal_range(NoCaseKey(name));
  const TFolder::TEntry* best = nullptr;
  for (auto it = first; it != last && !(best && best->Name == name); ++it)
    if (it->second.Name == name) best = &it->second;
  if (!best && first != last) {
    const TNoCaseRegex same(name, true);
    for (auto it = first; it != last; ++it)
      if ((!best || ListedBefore(it->second.Name, best->Name)) && same.FullMatch(it->second.Name)) best = &it->second;
  }
  if (!best) return false;
  found = best->Name == name ? path : JoinPath(hasFolder ? folder : std::string(), best->Name);
  kind = best->Kind;
  return true;
}

std::string TFolderListings::Find(const std::string& path) {
  std::string found;
  TKind kind;
  return Lookup(path, found, kind) ? found : path;
}

bool TFolderListings::FileExists(const std::string& path) {
  std::string found;
  TKind kind;
  if (!Lookup(path, found, kind)) return false;
  return kind == TKind::Link ? platform::FileExists(found) : kind == TKind::File;
}

}  // namespace platform
