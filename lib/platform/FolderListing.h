// Finding files regardless of letter case in folders that many threads poll again and again (a
// publisher's state files, looked up by every waiting job twice a second). Lookups are answered
// from one listing of the folder, shared by every thread and every lookup of one poll pass; the
// listing is made again only when the folder changes, so a waiting job costs no system call of its
// own and a folder full of old files costs nothing while it stays as it is.
//
// When a folder is listed again:
// - A listing serves every lookup in its folder for one pass (`Pass`, on the settable clock).
// - After that the folder is stat'ed once for all; a changed identity, modification or change time
//   means a new listing.
// - An unchanged time is trusted only once the listing began `Settle` of real time after that
//   time was first seen: a file system stamps times in ticks (up to two seconds), so an entry made
//   within the tick of an earlier change leaves the folder's time as it was; until that tick is
//   surely over, every pass lists again. Real time, not the settable clock, because the ticks are
//   the file system's.
// - At least every `Recheck` the folder is listed whatever its times say (a file system that does
//   not keep a folder's time).
// So a file that appears, under any letter case, is seen within one pass of the next look at its
// folder. A folder that exists but cannot be listed is looked into name by name, as before.
//
// Thread-safety: every operation may be called from any thread. One reader-writer lock guards the
// table of folders, one per folder its listing: lookups within a pass read side by side, and the
// thread that finds a folder's listing due makes the next one while the others wait for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace platform {

class TFolderListings {
public:
  struct TTimings {
    std::chrono::milliseconds Pass{500};
    std::chrono::milliseconds Settle{2000};
    std::chrono::milliseconds Recheck{30000};
  };

  TFolderListings();
  explicit TFolderListings(TTimings timings);
  ~TFolderListings();
  TFolderListings(const TFolderListings&) = delete;
  TFolderListings& operator=(const TFolderListings&) = delete;

  // As FindFileNoCase, from the listing: `path` itself when its folder holds that name, else the
  // entry whose name equals the last part regardless of letter case (the first in listing order
  // when there are several), else `path` unchanged. The entry may be gone by the time the caller
  // uses it, as with any listing.
  std::string Find(const std::string& path);
  // As FileExists(Find(path)): a file (anything but a folder; a link is followed) is there.
  bool FileExists(const std::string& path);

  // The listings made so far (tests, benchmarks).
  std::uint64_t Listings() const { return FListings.load(); }

private:
  struct TFolder;
  enum class TKind : std::uint8_t;
  // The entry for `path`: its path and kind; false when there is none.
  bool Lookup(const std::string& path, std::string& found, TKind& kind);
  TFolder& FolderOf(const std::string& folder);
  // Whether a folder's listing has served its pass.
  bool Due(const TFolder& f, std::chrono::steady_clock::time_point now) const;
  void Refresh(TFolder& f, const std::string& folder);

  const TTimings FTimings;
  std::shared_mutex FLock;
  std::unordered_map<std::string, std::unique_ptr<TFolder>> FFolders;
  std::atomic<std::uint64_t> FListings{0};
};

}  // namespace platform
