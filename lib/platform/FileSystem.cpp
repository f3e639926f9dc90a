/*
 * Wraps POSIX calls into the file-system helpers the header declares: existence tests through stat
 * and lstat, folder listings sorted in one case-insensitive order, and path splitting and
 * normalising. FindFileNoCase answers a missing path through a TNoCaseFolder, which keeps every
 * name of a folder in one NUL-separated text indexed by the hash of its no-case key.
 * TWatchedNoCaseFolder keeps such a TNoCaseFolder current by reading inotify events on each
 * Names() call. It builds a new one when events were lost, when the watch ended, or when too many
 * removed names pile up. ListedBefore is the one order that both the sorted listing and the choice
 * among several matching names use.
 */
#include "FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "NoCase.h"

namespace platform {

TFd::~TFd() { Close(); }

// The self-test keeps a self-move from closing the descriptor it would then keep; otherwise the
// old descriptor is closed before the other one is taken over.
TFd& TFd::operator=(TFd&& other) noexcept {
  if (this != &other) {
    Close();
    FFd = other.Release();
  }
  return *this;
}

// A negative descriptor means nothing is owned, so Close on an empty or released TFd returns 0.
// The descriptor is forgotten even when close fails, so the destructor never closes it a second
// time.
int TFd::Close() {
  if (FFd < 0) return 0;
  int rc = ::close(FFd);
  FFd = -1;
  return rc == 0 ? 0 : errno;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling link counts as existing, unlike FileExists and
// DirectoryExists, which use stat.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Inode, size, and modification seconds and nanoseconds, joined by spaces and a dot; the inode
// shows a file that was replaced even when its size and time match.
std::string FileState(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// Only A to Z are lowered, and bytes compare unsigned. At the first difference the lower byte
// wins, and a name that is a prefix of the other comes first. Names equal but for case fall back
// to plain byte order, so "AB" comes before "ab" because 'A' is 65 and 'a' is 97.
bool ListedBefore(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : static_cast<unsigned char>(c); };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = lower(a[i]), y = lower(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool ListDirectory(const std::string& folder, std::vector<TDirEntry>& entries) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  int dfd = ::dirfd(dir);
  std::vector<TDirEntry> found;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    TDirEntry e;
    e.Name = std::string(name);
    unsigned char type = d->d_type;
    // When the file system gives no type, fstatat without following links tells it; if that fails
    // too, the entry stays unknown and is listed as a plain file.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      e.IsFolder = true;
    } else if (type == DT_LNK) {
      // Flag 0 follows the link, so IsFolderLink is true only when its target is a folder; a
      // dangling link is neither kind.
      struct stat st;
      e.IsFolderLink = ::fstatat(dfd, d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    found.push_back(std::move(e));
  }
  ::closedir(dir);
  // Sorted by the first eight bytes in lower case packed into a number, the whole names only where
  // those are the same: a books folder of thousands of files is listed in every cycle.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;
  keys.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::uint64_t key = 0;
    const std::string& name = found[i].Name;
    // The first eight lowered bytes are packed big-endian and short names are padded with zero, so
    // comparing keys as numbers gives ListedBefore's order over those bytes: "ab" packs as
    // 0x6162000000000000 and sorts before "abc".
    for (std::size_t b = 0; b < 8; ++b) {
      unsigned char c = b < name.size() ? static_cast<unsigned char>(name[b]) : 0;
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
      key = (key << 8) | c;
    }
    keys.emplace_back(key, static_cast<std::uint32_t>(i));
  }
  // Equal keys mean the same first eight lowered bytes, so only those pairs pay for ListedBefore
  // over whole names; sorting index pairs lets each entry be moved just once afterwards.
  std::sort(keys.begin(), keys.end(), [&found](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : ListedBefore(found[a.second].Name, found[b.second].Name);
  });
  // entries is replaced only after a successful open; a folder that cannot be opened returns false
  // earlier and leaves it as it was.
  entries.clear();
  entries.reserve(found.size());
  for (const auto& k : keys) entries.push_back(std::move(found[k.second]));
  return true;
}

// An empty folder adds no "/", so the bare name stays relative; a folder already ending in "/"
// gets no second one, as JoinPath("/", "a") gives "/a".
std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string r(folder);
  if (!r.empty() && r.back() != '/') r += '/';
  return r.append(name);
}

// "a/b/c" gives "a/b", "/a" gives "/", and "a" gives "."; a path ending in "/" gives itself
// without that slash.
std::string ExtractFileDir(std::string_view path) {
  auto p = path.rfind('/');
  if (p == std::string_view::npos) return ".";
  if (p == 0) return "/";
  return std::string(path.substr(0, p));
}

std::string ExtractFileName(std::string_view path) {
  auto p = path.rfind('/');
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

// When absolute fails, the path is normalised as given. lexically_normal keeps a trailing slash
// ("/tmp/x/" stays so), which the loop strips while leaving "/" for the root.
std::string ExpandFileName(std::string_view path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) p = std::filesystem::path(path);
  std::string r = p.lexically_normal().string();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

std::string ResolvedPath(std::string_view path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return ExpandFileName(path);
  // Links are followed before a ".." after them is taken, as the kernel takes a path.
  const std::filesystem::path real = std::filesystem::weakly_canonical(p, ec);
  // weakly_canonical fails only as a whole; the absolute path is then normalised lexically
  // instead.
  std::string r = (ec ? p : real).lexically_normal().string();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// An existing path, a dangling link included, is returned without a listing. An empty path or one
// ending in "/" has no name to match and comes back unchanged. Without a "/", the current folder
// is listed under "", so the result stays a bare name.
std::string FindFileNoCase(const std::string& path) {
  if (PathExists(path)) return path;
  const std::string name = ExtractFileName(path);
  if (name.empty()) return path;
  const std::string found = TNoCaseFolder(path.rfind('/') == std::string::npos ? "" : ExtractFileDir(path)).Find(name);
  return found.empty() ? path : found;
}

TNoCaseFolder::TNoCaseFolder(const std::string& folder) : FFolder(folder) {
  // The names only, as the directory gives them: a large folder is neither sorted nor looked
  // at entry by entry.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name != "." && name != "..") Add(std::string(name));
  }
  ::closedir(dir);
}

// FKey is reused to spare an allocation per name. Find hashes NoCaseKey(name) instead, so the two
// keys must agree for an added name to be found.
std::size_t TNoCaseFolder::Hash(const std::string& name) {
  FKey.clear();
  AppendNoCaseKey(name, FKey);
  return std::hash<std::string>{}(FKey);
}

// The offset is taken before the append, so it points at the first byte of the name, and the NUL
// lets Find read the name from that offset alone. A name added twice is indexed twice.
void TNoCaseFolder::Add(const std::string& name) {
  FIndex.emplace(Hash(name), FNames.size());
  FNames.append(name).push_back('\0');
  FLiveBytes += name.size() + 1;
}

// Only index entries whose stored name equals `name` byte for byte are erased, duplicates
// included. Their bytes stay in FNames and count in RemovedBytes. Other names with the same hash,
// such as the same name in another case, are kept.
void TNoCaseFolder::Remove(const std::string& name) {
  const auto [first, last] = FIndex.equal_range(Hash(name));
  for (auto it = first; it != last;) {
    if (name == FNames.c_str() + it->second) {
      FLiveBytes -= name.size() + 1;
      it = FIndex.erase(it);
    } else {
      ++it;
    }
  }
}

// If inotify_init1 fails, FNotices holds -1 and no watch is made, so Names lists the folder again
// on every call.
TWatchedNoCaseFolder::TWatchedNoCaseFolder(std::string folder)
    : FFolder(std::move(folder)), FNotices(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  Relist();
}

void TWatchedNoCaseFolder::Relist() {
  // The watch comes first: a name that comes or goes during the listing is noticed as well.
  if (FNotices)
    FWatch = ::inotify_add_watch(FNotices.Get(), FFolder.empty() ? "." : FFolder.c_str(),
                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR);
  // The new TNoCaseFolder replaces the old one whole, which drops the bytes of removed names.
  FNames = std::make_unique<TNoCaseFolder>(FFolder);
}

TNoCaseFolder& TWatchedNoCaseFolder::Names() {
  bool relist = FWatch < 0;  // no notices: listed at every look-up
  alignas(inotify_event) char buffer[65536];
  while (FNotices) {
    // The descriptor is non-blocking, so the loop ends when no events are left and read returns
    // -1.
    const ssize_t got = ::read(FNotices.Get(), buffer, sizeof buffer);
    if (got <= 0) break;
    for (const char* p = buffer; p < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      // Each record is the fixed header plus len bytes of name, so the next record starts right
      // after the name.
      p += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        relist = true;  // notices were lost
      } else if (event->wd != FWatch) {
        // a watch of the folder before it went away
      } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        ::inotify_rm_watch(FNotices.Get(), FWatch);
        // Relist below tries a new watch on the path; if none can be made, FWatch stays -1 and
        // every later call lists again.
        FWatch = -1;
        relist = true;
      } else if (event->len && !relist) {
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) FNames->Add(event->name);
        else FNames->Remove(event->name);
      }
    }
  }
  // Also when the names removed take more room than a large folder's.
  if (relist || FNames->RemovedBytes() > 1048576) Relist();
  return *FNames;
}

std::string TNoCaseFolder::Find(const std::string& name) const {
  if (name.empty()) return "";
  const auto [first, last] = FIndex.equal_range(std::hash<std::string>{}(NoCaseKey(name)));
  if (first == last) return "";
  // Of several names that match, the first in the order ListDirectory gives.
  const TNoCaseRegex same(name, true);
  std::string found;
  // A hash bucket can hold unrelated names, so each candidate must also match `name` fully
  // regardless of case and must still exist, since a notice can come late. With "Pic.JPG" and
  // "pic.jpg" both present, ListedBefore picks "Pic.JPG", because 'P' is below 'p'.
  for (auto it = first; it != last; ++it) {
    const std::string candidate(FNames.c_str() + it->second);
    if (!same.FullMatch(candidate) || !PathExists(JoinPath(FFolder, candidate))) continue;
    if (found.empty() || ListedBefore(candidate, found)) found = candidate;
  }
  return found.empty() ? "" : JoinPath(FFolder, found);
}

std::string IncludeTrailingPathDelimiter(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string SafeFileNamePart(std::string_view text) {
  // "." and ".." would name the folder itself or its parent.
  if (text == "." || text == "..") return "_";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    // 0xC2 followed by 0x80 to 0x9F is the two-byte UTF-8 form of U+0080 to U+009F; both bytes
    // become a single "_".
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      out += '_';  // a control character of U+0080 to U+009F
      ++i;
    } else if (b < 0x20 || b == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
      out += '_';
    } else {
      // Bytes of 0x80 and above other than that pair pass through, so other UTF-8 text is kept;
      // "a:b" gives "a_b".
      out += c;
    }
  }
  // A name that starts with a dot would be hidden (and could pass for one of our temporary names).
  if (!out.empty() && out[0] == '.') out[0] = '_';
  return out;
}

}  // namespace platform
