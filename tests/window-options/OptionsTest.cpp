// The window programs' own arguments, run as built on Qt's offscreen platform in a home folder of
// the test's own: an option that is not theirs, or a stray word, is named with the usage and ends
// the program with 1 before it writes anything (the tray client's autostart entry, key-store value
// and log file among them); Qt's own options are still taken.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/Program.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct TWindowProgram {
  const char* Name;
  const char* Path;
  bool MapsDrives;  // takes drive paths ("C:\...") and says how in its help
};

const TWindowProgram kPrograms[] = {
    {"VarnorLegimusKlient", VARNOR_KLIENT_PROGRAM, true},
    {"VarnorLegimusKonfig", VARNOR_KONFIG_PROGRAM, true},
    {"VarnorProductions", VARNOR_PRODUCTIONS_PROGRAM, false},
    {"PublisherMock", VARNOR_PUBLISHERMOCK_PROGRAM, true},
};

struct TForeignArgs {
  const char* Name;
  std::vector<std::string> Args;
  std::string Refused;  // the argument the refusal names
};

void PrintTo(const TWindowProgram& p, std::ostream* os) { *os << p.Name; }
void PrintTo(const TForeignArgs& a, std::ostream* os) { *os << a.Name; }

const TForeignArgs kForeignArgs[] = {
    {"LongOption", {"--bogus"}, "--bogus"},
    {"ShortOption", {"-x"}, "-x"},
    {"StrayWord", {"books"}, "books"},
    // Qt's own option is taken first; what is left is refused.
    {"AfterQtsOption", {"-platform", "offscreen", "--bogus"}, "--bogus"},
};

// Everything below the folder, as paths relative to it.
std::vector<std::string> Contents(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

class WindowProgramOptions : public ::testing::Test {
protected:
  // The program copied into the test's program folder, run with its home, key stores, drives and
  // runtime folder inside the test's folder.
  void Prepare(testsupport::TProgram& program) {
    fs::create_directories(Home);
    fs::create_directories(Dir.Path() / "run");
    fs::permissions(Dir.Path() / "run", fs::perms::owner_all);
    program.Environment = {{"HOME", Home.string()},
                           {"XDG_CONFIG_HOME", (Home / ".config").string()},
                           {"XDG_DATA_HOME", (Home / ".local/share").string()},
                           {"XDG_CACHE_HOME", (Home / ".cache").string()},
                           {"XDG_RUNTIME_DIR", Dir.File("run")},
                           {"VARNOR_USER_HIVE", (Home / "registry.ini").string()},
                           {"VARNOR_MACHINE_HIVE", Dir.File("etc/registry.ini")},
                           {"VARNOR_DRIVES", Dir.File("drives")},
                           {"VARNOR_DEBUG_OUTPUT", "1"},
                           {"QT_QPA_PLATFORM", "offscreen"}};
  }

  testsupport::TTempDir Dir;
  fs::path Home = Dir.Path() / "home";
};

class WindowProgramRefuses : public WindowProgramOptions,
                             public ::testing::WithParamInterface<std::tuple<TWindowProgram, TForeignArgs>> {};

TEST_P(WindowProgramRefuses, NamesTheArgumentPrintsTheUsageAndWritesNothing) {
  const auto& [which, args] = GetParam();
  testsupport::TProgram program(which.Path, Dir.Path() / "app");
  Prepare(program);
  EXPECT_EQ(program.Run(args.Args), 1) << program.Output();
  const std::string output = program.Output();
  const std::string said = std::string(which.Name) + ": unknown option \"" + args.Refused + "\"; nothing was done\n\n" +
                           "Usage: " + which.Name + " [--help | --version]\n";
  EXPECT_NE(output.find(said), std::string::npos) << output;
  // No log file, autostart entry, key store or settings of Qt's in the home folder, and nothing
  // beside the program.
  EXPECT_EQ(Contents(Home), std::vector<std::string>{}) << output;
  std::vector<std::string> beside{"output.txt", which.Name};
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(Contents(Dir.Path() / "app"), beside);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowProgramRefuses, ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kForeignArgs)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
    });

class WindowProgramAnswers : public WindowProgramOptions, public ::testing::WithParamInterface<TWindowProgram> {};

// --help and --version are answered before Qt starts (no display needed) and after Qt's own
// options; a word after either is refused. Where the program maps drive paths, its help says how.
TEST_P(WindowProgramAnswers, HelpAndVersionAloneAlsoAfterQtsOptions) {
  const TWindowProgram& which = GetParam();
  testsupport::TProgram program(which.Path, Dir.Path() / "app");
  Prepare(program);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                               std::vector<std::string>{"-platform", "offscreen", "--version"}}) {
    EXPECT_EQ(program.Run(args), 0) << program.Output();
    EXPECT_EQ(program.Output().rfind(std::string(which.Name) + " ", 0), 0u) << program.Output();
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"-style", "fusion", "--help"}}) {
    EXPECT_EQ(program.Run(args), 0) << program.Output();
    const std::string help = program.Output();
    EXPECT_EQ(help.rfind(std::string("Usage: ") + which.Name + " [--help | --version]\n", 0), 0u) << help;
    EXPECT_NE(help.find("-platform"), std::string::npos) << help;
    if (which.MapsDrives) {
      EXPECT_NE(help.find("VARNOR_DRIVES"), std::string::npos) << help;
      EXPECT_NE(help.find("in force now: " + Dir.File("drives") + "\n"), std::string::npos) << help;
    } else {
      EXPECT_EQ(help.find("VARNOR_DRIVES"), std::string::npos) << help;
    }
  }
  EXPECT_EQ(program.Run({"--help", "extra"}), 1);
  EXPECT_NE(program.Output().find(std::string(which.Name) +
                                  ": --help takes no further argument, but was given \"extra\"; nothing was done\n"),
            std::string::npos)
      << program.Output();
  EXPECT_EQ(Contents(Home), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowProgramAnswers, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.Name); });

// With Qt's own option alone the programs start: the tray client writes its autostart entry and
// starts its worker, the configurator reads its folders.
TEST_F(WindowProgramOptions, QtsOwnOptionAloneStartsTheProgram) {
  // A file name of this run's own, so a tray client running elsewhere is not taken for a first one.
  testsupport::TProgram klient(VARNOR_KLIENT_PROGRAM, Dir.Path() / "klient",
                               "VarnorLegimusKlient-" + Dir.Path().filename().string());
  Prepare(klient);
  klient.Start({"-platform", "offscreen"});
  EXPECT_TRUE(testsupport::WaitUntil([&] { return klient.Output().find("Startar Varnor Legimus") != std::string::npos; },
                                     std::chrono::seconds(60)))
      << klient.Output();
  EXPECT_TRUE(fs::exists(Home / ".config/autostart/Varnor Legimus Klient.desktop"));
  klient.Signal(SIGTERM);
  EXPECT_EQ(klient.WaitForExit(std::chrono::seconds(60)), 0) << klient.Output();

  testsupport::TProgram konfig(VARNOR_KONFIG_PROGRAM, Dir.Path() / "konfig");
  Prepare(konfig);
  konfig.Start({"-platform", "offscreen"});
  EXPECT_TRUE(testsupport::WaitUntil([&] { return konfig.Output().find("Using config file=") != std::string::npos; },
                                     std::chrono::seconds(60)))
      << konfig.Output();
}

}  // namespace
