// Books through the whole road of the built VarnorService with one local-library producer and a
// 1 s check interval, to the moment the last book's files are gone from the books folder (the
// images then in the library), beside `cp` of the same images into a folder and `sync` of the
// copies. Cases: 200 books of 64 KiB and one of 512 MiB (20 books and one of 64 MiB in the quick
// mode).
//
// The road a user waits for runs from the books' placement to the empty books folder: printed
// beside cp + sync, and beside the waits the pickup protocol imposes on it whatever the machine:
// the check interval before the cycle that finds the books, the 500 ms look for the image before
// each hand-over, and the check interval between the last book's filing and the cycle that
// deletes its files. The overhead is the road from the cycle that finds the books with the last
// two waits taken off, compared with cp + sync. Both sides start alike: the books are written and
// synced before the run (into a staging folder, moved into the books folder as a whole while the
// service sleeps between cycles). The moments are read from inotify: the first listing of the
// books folder after the books are in place, the last image arriving in the library, the listing
// that starts the deleting cycle, the last book file gone.
//
// Set VARNOR_BENCH_BASELINE_SERVICE to another VarnorService binary (an earlier build) to run it in
// turn as a further side.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/Sqlite.h"
#include "support/Program.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kLookPerBookS = 0.5;
constexpr double kCheckIntervalS = 1.0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool IsBookFile(const std::string& name) {
  return EndsWith(name, ".rmf") || EndsWith(name, ".iso") || EndsWith(name, ".processing");
}

struct TCase {
  int Books;
  std::uint64_t Bytes;
  std::string Name() const {
    return std::to_string(Books) + "x" +
           (Bytes >= (1u << 20) ? std::to_string(Bytes >> 20) + "MiB" : std::to_string(Bytes >> 10) + "KiB");
  }
};

// The books, written and synced in `staging`: "C1xxxxx.iso" and "C1xxxxx.rmf" each.
std::vector<std::string> WriteBooks(const TCase& c, const fs::path& staging) {
  fs::create_directories(staging);
  std::vector<std::string> images;
  for (int i = 0; i < c.Books; ++i) {
    const std::string name = "C" + std::to_string(100000 + i);
    benchsupport::WriteNoiseFile((staging / (name + ".iso")).string(), c.Bytes);
    testsupport::WriteFileBytes(staging / (name + ".rmf"),
                                "[MergeMetaData]\r\ndc:identifier = " + name + "\r\ndc:title = Bok " + name + "\r\n");
    images.push_back((staging / (name + ".iso")).string());
  }
  benchsupport::SyncFileSystem(staging.string());
  return images;
}

// What happens in the books folder and the library, from inotify, stamped as read.
class TRoadWatch {
public:
  TRoadWatch(const fs::path& books, const fs::path& library, int count) : FCount(count) {
    FFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    FBooks = ::inotify_add_watch(FFd, books.c_str(), IN_OPEN | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
    FLibrary = ::inotify_add_watch(FFd, library.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~TRoadWatch() { ::close(FFd); }
  TRoadWatch(const TRoadWatch&) = delete;
  TRoadWatch& operator=(const TRoadWatch&) = delete;

  // Reads events until `done` holds (true) or `deadline` passes (false).
  bool Until(const std::function<bool()>& done, Clock::time_point deadline) {
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) > 0) Read();
    }
    return true;
  }

  std::vector<Clock::time_point> Listings;  // the books folder opened as a folder
  std::set<std::string> BookFiles;          // in the books folder now
  Clock::time_point LibraryFull{}, FirstRmfGoneAfter{}, Cleared{};

private:
  void Read() {
    alignas(inotify_event) char buffer[65536];
    const ssize_t n = ::read(FFd, buffer, sizeof buffer);
    const auto now = Clock::now();
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      const std::string name = e->len ? e->name : "";
      if (e->wd == FLibrary) {
        if (!name.empty() && name[0] != '.' && EndsWith(name, ".iso") && ++FImages == FCount) LibraryFull = now;
        continue;
      }
      if ((e->mask & IN_OPEN) && (e->mask & IN_ISDIR) && name.empty()) Listings.push_back(now);
      if (!IsBookFile(name)) continue;
      if (e->mask & (IN_CREATE | IN_MOVED_TO)) BookFiles.insert(name);
      if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
        BookFiles.erase(name);
        if (EndsWith(name, ".rmf") && LibraryFull != Clock::time_point{} && FirstRmfGoneAfter == Clock::time_point{})
          FirstRmfGoneAfter = now;
        if (BookFiles.empty()) Cleared = now;
      }
    }
  }

  int FFd, FBooks, FLibrary;
  int FCount;
  int FImages = 0;
};

std::int64_t RecordedBooks(const std::string& database) {
  try {
    platform::TSqliteConnection db;
    db.Open(database, true, 1000);
    auto st = db.Prepare("SELECT count(*) FROM books");
    return st.Step() ? st.ColumnInt64(0) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// One road's figures; NaN when the road did not end.
struct TRoad {
  double OverheadMsPerBook = NAN;
  double CpuMsPerBook = NAN;
  double RoadS = NAN;   // from the placement to the empty books folder (cp + sync: the whole run)
  double WaitsS = NAN;  // the waits the protocol imposes on that road
};

TRoad RunService(const std::string& program, const TCase& c) {
  testsupport::TTempDir dir;
  for (const char* f : {"books", "library", "db", "work"}) fs::create_directories(dir.Path() / f);
  WriteBooks(c, dir.Path() / "staging");
  testsupport::TProgram service(program, dir.Path() / "app");
  testsupport::WriteFileBytes(dir.Path() / "app/varnor.conf", benchsupport::LibraryServiceConfig(dir.Path().string()));
  service.Environment.erase("VARNOR_LOG_TRACES");  // the log as the service keeps it by default
  service.Environment["VARNOR_DRIVES"] = dir.File("drives");
  TRoadWatch watch(dir.Path() / "books", dir.Path() / "library", c.Books);
  service.Start();

  TRoad road;
  auto fail = [&](const char* what) {
    std::cerr << "book road " << c.Name() << ": " << what << "\n" << service.Output();
    return road;
  };
  // Between cycles: the service has listed the folder and then not for a while.
  if (!watch.Until([&] { return !watch.Listings.empty(); }, Clock::now() + std::chrono::minutes(1)))
    return fail("the service never listed the books folder");
  watch.Until([&] { return Clock::now() - watch.Listings.back() > std::chrono::milliseconds(300); },
              Clock::now() + std::chrono::seconds(10));
  const std::size_t before = watch.Listings.size();
  for (const char* ext : {".iso", ".rmf"})  // the image first, the RMF file last
    for (int i = 0; i < c.Books; ++i) {
      const std::string name = "C" + std::to_string(100000 + i) + ext;
      fs::rename(dir.Path() / "staging" / name, dir.Path() / "books" / name);
      watch.BookFiles.insert(name);
    }
  const auto placed = Clock::now();
  const auto deadline = Clock::now() + std::chrono::seconds(static_cast<int>(c.Books * kLookPerBookS * 4) + 120);
  if (!watch.Until([&] { return watch.Listings.size() > before; }, deadline))
    return fail("the service did not list the books folder again");
  const auto start = watch.Listings[before];
  const double cpuStart = benchsupport::ProcessCpuMs(service.Pid());
  if (!watch.Until([&] { return watch.Cleared != Clock::time_point{}; }, deadline))
    return fail("the books were not through in time");
  const double cpu = benchsupport::ProcessCpuMs(service.Pid()) - cpuStart;

  if (watch.LibraryFull == Clock::time_point{}) return fail("not every image reached the library");
  // The check interval the last filing waited for: to the listing that starts the deleting cycle.
  double intervalWait = 0;
  for (auto t : watch.Listings)
    if (t > watch.LibraryFull && t <= watch.FirstRmfGoneAfter) intervalWait = Seconds(t - watch.LibraryFull);
  intervalWait = std::min(intervalWait, kCheckIntervalS);

  service.Signal(SIGTERM);
  service.WaitForExit(std::chrono::seconds(60));
  if (RecordedBooks(dir.File("db/varnor.sqlite")) != c.Books) return fail("not every book was recorded");

  // The check interval the books waited for after their placement: to the cycle that found them.
  const double firstWait = std::min(Seconds(start - placed), kCheckIntervalS);
  road.RoadS = Seconds(watch.Cleared - placed);
  road.WaitsS = firstWait + c.Books * kLookPerBookS + intervalWait;
  road.OverheadMsPerBook = (Seconds(watch.Cleared - start) - c.Books * kLookPerBookS - intervalWait) * 1000 / c.Books;
  road.CpuMsPerBook = cpu / c.Books;
  return road;
}

// cp of the same images into a folder, then sync of the copies (each file synced, as the library
// copy is); wall and CPU time per book.
TRoad RunCpSync(const TCase& c) {
  testsupport::TTempDir dir;
  const auto images = WriteBooks(c, dir.Path() / "staging");
  fs::create_directories(dir.Path() / "library");
  std::vector<std::string> cp{"cp"}, sync{"sync"};
  for (const auto& image : images) {
    cp.push_back(image);
    sync.push_back(dir.File("library/" + fs::path(image).filename().string()));
  }
  cp.push_back(dir.File("library"));
  rusage before{}, after{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  benchsupport::TStopwatch watch;
  const bool ok = benchsupport::RunTool(cp) && benchsupport::RunTool(sync);
  const double seconds = watch.Seconds();
  ::getrusage(RUSAGE_CHILDREN, &after);
  TRoad road;
  if (!ok) return road;
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  const double cpu = ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
  road.OverheadMsPerBook = seconds * 1000 / c.Books;
  road.CpuMsPerBook = cpu / c.Books;
  road.RoadS = seconds;
  return road;
}

}  // namespace

int main() {
  using namespace benchsupport;
  const int runs = QuickOr(2, 3);
  const std::vector<TCase> cases = Quick() ? std::vector<TCase>{{20, 64 << 10}, {1, 64ull << 20}}
                                           : std::vector<TCase>{{200, 64 << 10}, {1, 512ull << 20}};
  const char* baseline = std::getenv("VARNOR_BENCH_BASELINE_SERVICE");
  int rc = 0;
  for (const auto& c : cases) {
    std::vector<TRoad> ours, theirs, earlier;
    std::vector<TSide> sides{[&] {
                               ours.push_back(RunService(VARNOR_SERVICE_PROGRAM, c));
                               return 0.0;
                             },
                             [&] {
                               theirs.push_back(RunCpSync(c));
                               return 0.0;
                             }};
    if (baseline)
      sides.push_back([&] {
        earlier.push_back(RunService(baseline, c));
        return 0.0;
      });
    RunInTurn(runs, sides);
    auto median = [](const std::vector<TRoad>& roads, double TRoad::*field) {
      std::vector<double> values;
      for (const auto& r : roads) values.push_back(r.*field);
      return Median(values);
    };
    const double overhead = median(ours, &TRoad::OverheadMsPerBook);
    const double road = median(ours, &TRoad::RoadS), cpSync = median(theirs, &TRoad::RoadS);
    if (std::isnan(overhead) || std::isnan(road) || std::isnan(cpSync)) rc = 1;
    const std::string name = "book-road/" + c.Name();
    PrintRatio(name + "/overhead", overhead, median(theirs, &TRoad::OverheadMsPerBook), "ms/book",
               "cp + sync of the images; ours beyond the pickup's waits");
    PrintRatio(name + "/cpu", median(ours, &TRoad::CpuMsPerBook), median(theirs, &TRoad::CpuMsPerBook), "ms/book",
               "CPU of cp + sync");
    PrintRatio(name + "/road/vs-cp-sync", road, cpSync, "s",
               "cp + sync of the images; ours from the placement to the empty books folder");
    PrintRatio(name + "/road/vs-waits", road, median(ours, &TRoad::WaitsS), "s",
               "the waits the pickup imposes (the check interval before the first cycle and before the deleting "
               "one, 500 ms a book)");
    if (baseline && std::isnan(median(earlier, &TRoad::OverheadMsPerBook))) rc = 1;
    if (baseline)
      PrintRatio(name + "/overhead-vs-baseline", overhead, median(earlier, &TRoad::OverheadMsPerBook), "ms/book",
                 "the service named by VARNOR_BENCH_BASELINE_SERVICE");
  }
  return rc;
}
