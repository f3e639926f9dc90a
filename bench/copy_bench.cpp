// Copying a disc image: the framework's CopyFile beside `cp` of the same file, run in turn. The
// image (1 GiB, 256 MiB in the quick mode, or VARNOR_COPY_BENCH_MIB mebibytes) is written, synced
// and read once before the runs. Before every copy the target is removed and the file system
// synced, so each copy starts alike: the source in the page cache and clean, no write-back of an
// earlier copy pending. A copy is timed until CopyFile or `cp` returns, the copy then lying in the
// page cache as `cp` leaves it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "BenchSupport.h"
#include "qzw/Misc.h"
#include "support/TempDir.h"

int main() {
  using namespace benchsupport;
  std::uint64_t mib = QuickOr(256, 1024);
  if (const char* env = std::getenv("VARNOR_COPY_BENCH_MIB"); env && std::strtoull(env, nullptr, 10) > 0)
    mib = std::strtoull(env, nullptr, 10);
  const int runs = QuickOr(3, 5);

  testsupport::TTempDir dir;
  const std::string source = dir.File("image.iso");
  const std::string target = dir.File("copy.iso");
  if (!WriteNoiseFile(source, mib << 20)) {
    std::cerr << "cannot write the image\n";
    return 1;
  }
  SyncFileSystem(dir.Path());
  {
    std::ifstream warm(source, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (warm.read(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }

  bool failed = false;
  auto prepare = [&] {
    std::error_code ec;
    std::filesystem::remove(target, ec);
    SyncFileSystem(dir.Path());
  };
  auto costs = RunInTurn(runs, {[&] {
                                  prepare();
                                  TStopwatch watch;
                                  qzw::CopyFile(source, target, false, false);
                                  return watch.Seconds() * 1000;
                                },
                                [&] {
                                  prepare();
                                  TStopwatch watch;
                                  failed |= !RunTool({"cp", source, target});
                                  return watch.Seconds() * 1000;
                                }});
  prepare();
  if (failed) {
    std::cerr << "cp failed\n";
    return 1;
  }
  PrintRatio("copy/" + std::to_string(mib) + "MiB", Median(costs[0]), Median(costs[1]), "ms",
             "cp, source cached, target not synced");
  return 0;
}
