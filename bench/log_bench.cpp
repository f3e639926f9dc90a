// Log throughput: the framework's log beside spdlog, both writing lines of the same length and
// content to the same outputs, one write per line per output, with 1 and 8 sending threads, each
// side run in turn. Our log keeps the standard-error target every program has.
//  - log/file: our file target, with the standard-error target silent as in a service (standard
//    error is no terminal and VARNOR_DEBUG_OUTPUT is not set), beside spdlog's file sink flushing
//    every line.
//  - log/file+stderr: the same with VARNOR_DEBUG_OUTPUT=1, so every line also goes to standard
//    error, beside spdlog's file sink and standard-error sink on one logger.
//  - log/stderr-target-kept: our file target with the silent standard-error target beside our
//    file target alone: what keeping that target costs.
// Standard error is a file in the temporary folder while the lines are sent. Costs are
// nanoseconds per line; the sizes of both sides' outputs are compared after every run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "qzw/Log.h"
#include "support/TempDir.h"

#ifdef VARNOR_HAVE_SPDLOG
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#endif

namespace {

const std::string kLine = "Flyttade /srv/varnor/books/C12345-0f8fad5b-d9cb-469f-a165-70867728950e.rmf till producent";
// The header of our lines, in spdlog's pattern language: the sender, the local time with
// milliseconds and a "Z", the level padded to ten.
constexpr const char* kStamp = "%Y-%m-%dT%H:%M:%S.%eZ>%-10l] %v";
constexpr const char* kDebugSender = "QZW.Logger (DEBUGSTR)";  // our standard-error target's

std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Standard error goes to `file` (truncated) while this lives.
class TStderrTo {
public:
  explicit TStderrTo(const std::string& file) : FSaved(::dup(STDERR_FILENO)) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~TStderrTo() {
    ::dup2(FSaved, STDERR_FILENO);
    ::close(FSaved);
  }

private:
  int FSaved;
};

// Seconds for `threads` threads together to send `lines` lines through `send`.
double SendLines(int threads, int lines, const std::function<void()>& send) {
  std::latch ready(threads + 1);
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t)
    senders.emplace_back([&] {
      ready.arrive_and_wait();
      for (int i = 0; i < lines / threads; ++i) send();
    });
  benchsupport::TStopwatch watch;
  ready.arrive_and_wait();
  for (auto& s : senders) s.join();
  return watch.Seconds();
}

struct TOutputs {
  std::string LogFile;
  std::string StderrFile;
};

// Our log: a fresh file target, and the standard-error target when `keepStderr` (it decides as
// it is added whether it writes).
double RunOurs(const TOutputs& out, int threads, int lines, bool keepStderr, bool stderrWanted) {
  auto& log = qzw::Log();
  log.RemoveLogTarget("DEBUGSTR");
  log.RemoveLogTarget("FILE");
  std::filesystem::remove(out.LogFile);
  double seconds;
  {
    TStderrTo redirect(out.StderrFile);
    if (stderrWanted)
      ::setenv("VARNOR_DEBUG_OUTPUT", "1", 1);
    else
      ::unsetenv("VARNOR_DEBUG_OUTPUT");
    if (keepStderr) log.AddDebugStringsTarget("DEBUGSTR");
    log.AddFileTarget("FILE", out.LogFile);
    seconds = SendLines(threads, lines, [&log] { log.Send(kLine); });
    log.RemoveLogTarget("FILE");  // closes the file
  }
  return seconds * 1e9 / lines;
}

#ifdef VARNOR_HAVE_SPDLOG
std::unique_ptr<spdlog::formatter> Formatter(const std::string& sender, const char* eol) {
  return std::make_unique<spdlog::pattern_formatter>("[" + sender + "|" + kStamp, spdlog::pattern_time_type::local,
                                                     eol);
}

// spdlog: a file sink named and formatted as our file target's lines, and, with `toStderr`, a
// standard-error sink formatted as our standard-error target's lines.
double RunSpdlog(const TOutputs& out, const std::string& sender, int threads, int lines, bool toStderr) {
  std::filesystem::remove(out.LogFile);
  double seconds;
  {
    TStderrTo redirect(out.StderrFile);
    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(out.LogFile, true);
    file->set_formatter(Formatter(sender, "\r\n"));
    std::vector<spdlog::sink_ptr> sinks{file};
    if (toStderr) {
      auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
      err->set_formatter(Formatter(kDebugSender, "\n"));
      sinks.push_back(err);
    }
    auto logger = std::make_shared<spdlog::logger>(sender, sinks.begin(), sinks.end());
    logger->flush_on(spdlog::level::trace);
    seconds = SendLines(threads, lines, [&logger] { logger->info(kLine); });
  }
  return seconds * 1e9 / lines;
}
#endif

}  // namespace

int main() {
  using namespace benchsupport;
  const int lines = QuickOr(40000, 400000);
  const int runs = QuickOr(3, 7);
  testsupport::TTempDir dir;
  // Both files' names are as long, so our sender name (the file name) fits spdlog's logger name.
  const TOutputs ours{dir.File("ours.log"), dir.File("ours.err")};
  const TOutputs theirs{dir.File("spdl.log"), dir.File("spdl.err")};
  const std::string bom = "\xEF\xBB\xBF";

  // Our file starts with the UTF-8 signature; the rest must match spdlog's byte for byte in size.
  int mismatches = 0;
  auto compare = [&](const char* what) {
    if (FileSize(ours.LogFile) != FileSize(theirs.LogFile) + bom.size() ||
        FileSize(ours.StderrFile) != FileSize(theirs.StderrFile)) {
      ++mismatches;
      std::cout << "WARNING " << what << ": the outputs differ in size (ours " << FileSize(ours.LogFile) << " + "
                << FileSize(ours.StderrFile) << " bytes, spdlog " << FileSize(theirs.LogFile) << " + "
                << FileSize(theirs.StderrFile) << ")\n";
    }
  };

  for (int threads : {1, 8}) {
    const std::string suffix = threads == 1 ? "/1-thread" : "/" + std::to_string(threads) + "-threads";
#ifdef VARNOR_HAVE_SPDLOG
    for (bool toStderr : {false, true}) {
      const std::string name = std::string("log/") + (toStderr ? "file+stderr" : "file") + suffix;
      auto costs = RunInTurn(runs, {[&] { return RunOurs(ours, threads, lines, true, toStderr); },
                                    [&] {
                                      const double ns = RunSpdlog(theirs, ours.LogFile, threads, lines, toStderr);
                                      compare(name.c_str());  // beside our run just before
                                      return ns;
                                    }});
      PrintRatio(name, Median(costs[0]), Median(costs[1]), "ns/line",
                 toStderr ? "spdlog, file and stderr sinks, flush every line" : "spdlog, file sink, flush every line");
    }
#endif
    auto costs = RunInTurn(runs, {[&] { return RunOurs(ours, threads, lines, true, false); },
                                  [&] { return RunOurs(ours, threads, lines, false, false); }});
    PrintRatio("log/stderr-target-kept" + suffix, Median(costs[0]), Median(costs[1]), "ns/line",
               "ours without the stderr target");
  }
  ::unsetenv("VARNOR_DEBUG_OUTPUT");
  qzw::Log().RemoveLogTarget("DEBUGSTR");
  qzw::Log().AddDebugStringsTarget("DEBUGSTR");
  return mismatches == 0 ? 0 : 1;
}
