// The built VarnorLegimusService in a program folder of the test's own, with its "varnor.conf"
// naming a download folder and a books folder; its debugger output and event log go to files.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LegimusFixture.h"
#include "support/Program.h"

namespace testsupport {

class TLegimusService {
public:
  TLegimusService(const std::filesystem::path& folder, const std::string& download, const std::string& books,
                  const std::string& program = LEGIMUS_SERVICE_PROGRAM)
      : Program(program, folder) {
    WriteFileBytes(folder / "varnor.conf", PathsConfig(download.c_str(), books.c_str()));
    Program.Environment["VARNOR_DEBUG_OUTPUT"] = "1";
    Program.Environment["VARNOR_EVENT_LOG"] = (folder / "events.txt").string();
    Program.Environment["VARNOR_DRIVES"] = (folder / "drives").string();
    Program.Environment["HOME"] = folder.string();
  }

  // The debugger output (standard error) of the runs so far.
  std::string Output() const { return Program.Output(); }
  bool OutputHas(const std::string& text) const { return Output().find(text) != std::string::npos; }
  std::string Events() const { return ReadFileBytes(Program.Folder() / "events.txt"); }

  // Stops it as the service manager would; the exit code.
  int Stop() {
    Program.Signal(SIGTERM);
    return Program.WaitForExit(std::chrono::seconds(30));
  }

  TProgram Program;
};

}  // namespace testsupport
