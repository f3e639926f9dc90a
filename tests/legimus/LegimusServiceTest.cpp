// The built VarnorLegimusService: start and stop, installation, a move cut off by a stop or a crash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "LegimusDownloadThreadUnit.h"
#include "LegimusServiceFixture.h"
#include "platform/FileSystem.h"
#include "platform/KeyStore.h"
#include "platform/MoveFile.h"
#include "support/Systemd.h"

namespace fs = std::filesystem;
using testsupport::FolderNames;
using testsupport::ReadFileBytes;
using testsupport::TLegimusService;
using testsupport::TTempDir;
using testsupport::WaitUntil;
using testsupport::WriteFileBytes;

namespace {

constexpr const char* kRmf = "[MergeMetaData]\r\ndc:identifier = C1\r\nncc:setInfo = 1 of 1\r\n";

TEST(LegimusServiceProgram, AStopDuringTheIntervalWaitEndsAtOnceAndLogsItsSteps) {
  TTempDir dir;
  fs::create_directories(dir.Path() / "download");
  fs::create_directories(dir.Path() / "books");
  TLegimusService service(dir.Path() / "app", dir / "download", dir / "books");
  service.Program.Start();
  // The first cycle has read the folders and found nothing: the worker waits its interval.
  ASSERT_TRUE(WaitUntil([&] { return service.OutputHas("Using books folder " + dir / "books"); })) << service.Output();

  // A service that waited out the interval would end nearly a whole interval later; one that ends
  // on the request ends at once. Half the interval tells them apart with room for a loaded machine.
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped,
            std::chrono::milliseconds(legimus::TLegimusDownloadThread::kIntervalMs / 2));
  const std::string output = service.Output();
  EXPECT_NE(output.find("------ Service Started\n"), std::string::npos) << output;
  EXPECT_NE(output.find("] Startar Varnor Legimus\n"), std::string::npos) << output;
  EXPECT_NE(output.find("+Enter method Stoppar Varnor Legimus of class TVRLegimusService\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("-Exit method Stoppar Varnor Legimus of class TVRLegimusService - Varnor har stoppats\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("Using config file"), std::string::npos);
  EXPECT_EQ(service.Events(), "");  // nothing of these steps is a warning or an error
}

TEST(LegimusServiceProgram, WarningsReachTheEventLog) {
  TTempDir dir;
  TLegimusService service(dir.Path() / "app", dir / "missing", dir / "books");
  service.Program.Start();
  const std::string warning =
      "Download folder [" + dir / "missing" + "] is unassigned or doesn't exists. Skipping out";
  ASSERT_TRUE(WaitUntil([&] { return service.Events().find(warning) != std::string::npos; })) << service.Output();
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_EQ(service.Events().find("Startar"), std::string::npos);
}

TEST(LegimusServiceProgram, InstallWritesAUnitSystemdAcceptsAndTheDescription) {
  TTempDir dir;
  TLegimusService service(dir.Path() / "Varnor 4/app", dir / "download", dir / "books");
  service.Program.Environment["VARNOR_SYSTEMD_DIR"] = dir.File("systemd");
  service.Program.Environment["VARNOR_MACHINE_HIVE"] = dir.File("etc/registry.ini");
  ASSERT_EQ(service.Program.Run({"--install"}), 0) << service.Output();
  EXPECT_NE(service.Output().find("systemctl enable --now VRLegimusService"), std::string::npos) << service.Output();
  const std::string unit = dir.File("systemd/VRLegimusService.service");
  const std::string text = ReadFileBytes(unit);
  EXPECT_NE(text.find("Description=Varnor Legimus Service\n"), std::string::npos) << text;

  testsupport::TScopedEnv hive("VARNOR_MACHINE_HIVE", dir.File("etc/registry.ini"));
  {
    platform::TKeyStore store(platform::THiveKey::LocalMachine);
    ASSERT_TRUE(store.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\VRLegimusService"));
    EXPECT_EQ(store.ReadString("Description"), "Flyttar Legimusfiler till Varnormappen");
  }

  if (testsupport::HaveSystemdAnalyze()) {
    std::string report;
    EXPECT_EQ(testsupport::VerifyUnit(unit, report), 0) << report << "\n" << text;
    const double exposure = testsupport::SecurityExposure(unit, report);
    EXPECT_GE(exposure, 0.0) << report;
    EXPECT_LE(exposure, 5.0) << report;
  } else {
    std::cout << "no systemd-analyze here: the unit is not verified\n";
  }

  EXPECT_EQ(service.Program.Run({"--uninstall"}), 0);
  EXPECT_FALSE(fs::exists(unit));
  platform::TKeyStore after(platform::THiveKey::LocalMachine);
  EXPECT_FALSE(after.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\VRLegimusService") &&
               after.ValueExists("Description"));
}

// The help lists the traces' switch; an option followed by a word is refused, naming the word,
// and installs nothing.
TEST(LegimusServiceProgram, HelpListsTheTracesAndAWordAfterInstallIsRefused) {
  TTempDir dir;
  TLegimusService service(dir.Path() / "app", dir / "download", dir / "books");
  service.Program.Environment["VARNOR_SYSTEMD_DIR"] = dir.File("systemd");
  service.Program.Environment["VARNOR_MACHINE_HIVE"] = dir.File("etc/registry.ini");
  ASSERT_EQ(service.Program.Run({"--help"}), 0);
  EXPECT_NE(service.Output().find("VARNOR_LOG_TRACES=1"), std::string::npos) << service.Output();
  EXPECT_EQ(service.Program.Run({"--install", "extra"}), 1);
  EXPECT_NE(service.Output().find("--install takes no further argument, but was given \"extra\""), std::string::npos)
      << service.Output();
  EXPECT_FALSE(fs::exists(dir.Path() / "systemd"));
}

// A configuration the service cannot work with ends it with a failure, the cause in the system
// log, so systemd starts it again once the file is mended.
TEST(LegimusServiceProgram, UnusableConfigurationEndsTheStartWithAFailure) {
  TTempDir dir;
  const std::string books = dir / "books";
  const struct {
    const char* Name;
    std::optional<std::string> Config;  // none: no file
    std::string Cause;
    bool Fifo = false;  // a FIFO in the file's place, which a blocking open would wait on for ever
  } cases[] = {
      {"NoFile", std::nullopt, "there is no configuration file at " + (dir / "NoFile/varnor.conf")},
      {"InvalidJson", "{\"Paths\": {,}}", "Misslyckades hämta inställningarna"},
      {"EmptyBooksFolder", testsupport::PathsConfig(nullptr, " "),
       "\"Books Folder\" of \"Paths\" in " + (dir / "EmptyBooksFolder/varnor.conf") + " is empty"},
      {"Fifo", std::nullopt, "Misslyckades hämta inställningarna", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLegimusService service(dir.Path() / c.Name, dir / "download", books);
    if (c.Config) WriteFileBytes(dir.Path() / c.Name / "varnor.conf", *c.Config);
    else fs::remove(dir.Path() / c.Name / "varnor.conf");
    if (c.Fifo) {
      ASSERT_EQ(::mkfifo((dir.Path() / c.Name / "varnor.conf").c_str(), 0644), 0);
    }
    EXPECT_EQ(service.Program.Run({}), 1) << service.Output();
    EXPECT_NE(service.Events().find("ERROR     ] The service does not start: " + c.Cause), std::string::npos)
        << service.Events();
  }
  EXPECT_FALSE(fs::exists(books));
}

// A varnor.conf that cannot be read never sends books to the default folders, where no
// VarnorService looks: at a start nothing is moved; while it runs the folders read last stay in
// use, the failure is one Error in the system log (no exception lines), and its end one line.
TEST(LegimusServiceProgram, ABrokenConfigurationMovesNoBookToTheDefaults) {
  TTempDir dir;
  const fs::path app = dir.Path() / "app", download = dir.Path() / "download", books = dir.Path() / "books";
  const fs::path defaultDownload = app / "Downloads", defaultBooks = app / "drives/c/ZIZAvuze";
  for (const auto& folder : {download, books, defaultDownload}) fs::create_directories(folder);
  TLegimusService service(app, download.string(), books.string());
  const std::string good = ReadFileBytes(app / "varnor.conf");
  // Replaced whole, as an editor or the configurator saves it.
  const auto writeConfig = [&](const std::string& text) {
    WriteFileBytes(app / "varnor.conf.new", text);
    fs::rename(app / "varnor.conf.new", app / "varnor.conf");
  };
  const auto placeBook = [](const fs::path& folder, const std::string& name) {
    WriteFileBytes(folder / (name + ".iso"), "image of " + name);
    WriteFileBytes(folder / (name + ".rmf"), kRmf);
  };
  const auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  placeBook(download, "First");
  placeBook(defaultDownload, "Elsewhere");

  writeConfig("{\"Paths\": {,}}");
  EXPECT_EQ(service.Program.Run({}), 1) << service.Output();
  EXPECT_EQ(FolderNames(download), (std::vector<std::string>{"First.iso", "First.rmf"}));
  EXPECT_FALSE(fs::exists(defaultBooks));

  writeConfig(good);
  service.Program.Start();
  ASSERT_TRUE(WaitUntil([&] { return FolderNames(books) == std::vector<std::string>{"First.iso", "First.rmf"}; }))
      << service.Output();
  const std::string cannot = "ERROR     ] The configuration file " + (app / "varnor.conf").string() + " cannot be read (";
  const std::string again = "] The configuration file " + (app / "varnor.conf").string() + " can be read again";
  // Each break is one Error naming the folders read before, which take a book meanwhile; a good
  // file is read again. A FIFO in the file's place is never waited on.
  const struct {
    const char* Name;
    std::function<void()> Break;
    bool PlaceBook;
  } breaks[] = {
      {"InvalidJson", [&] { writeConfig("{\"Paths\": "); }, true},
      {"Fifo",
       [&] {
         ASSERT_EQ(::mkfifo((app / "varnor.conf.new").c_str(), 0644), 0);
         fs::rename(app / "varnor.conf.new", app / "varnor.conf");
       },
       false},
  };
  int round = 0;
  for (const auto& b : breaks) {
    SCOPED_TRACE(b.Name);
    ++round;
    b.Break();
    ASSERT_TRUE(WaitUntil([&] { return count(service.Events(), cannot) == round; })) << service.Output();
    if (b.PlaceBook) {
      placeBook(download, "Second");
      ASSERT_TRUE(WaitUntil([&] { return !fs::exists(download / "Second.rmf"); })) << service.Output();
      EXPECT_TRUE(fs::exists(books / "Second.rmf"));
    }
    writeConfig(good);
    ASSERT_TRUE(WaitUntil([&] { return count(service.Output(), again) == round; })) << service.Output();
  }
  EXPECT_EQ(service.Stop(), 0);
  const std::string events = service.Events();
  EXPECT_EQ(count(events, cannot), 2) << events;
  EXPECT_NE(events.find(cannot + "error at line 1, column 11: expected a value, found the end of the text)"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find(cannot + "Not a regular file)"), std::string::npos) << events;
  EXPECT_EQ(count(events, "the folders read before stay in use: download folder " + download.string() +
                              ", books folder " + books.string()),
            2)
      << events;
  EXPECT_EQ(events.find("EXCEPTION"), std::string::npos) << events;
  // The attempts of each failing read are detailed in the program's own output, once.
  EXPECT_EQ(count(service.Output(), "Exception Class: EFOpenError - Load config ("), 6) << service.Output();
  EXPECT_EQ(FolderNames(defaultDownload), (std::vector<std::string>{"Elsewhere.iso", "Elsewhere.rmf"}));
  EXPECT_FALSE(fs::exists(defaultBooks));
}

TEST(LegimusServiceProgram, SighupLeavesItRunning) {
  TTempDir dir;
  fs::create_directories(dir.Path() / "download");
  TLegimusService service(dir.Path() / "app", dir / "download", dir / "books");
  service.Program.Start();
  ASSERT_TRUE(WaitUntil([&] { return service.OutputHas("Using books folder " + dir / "books"); })) << service.Output();
  service.Program.Signal(SIGHUP);
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_TRUE(service.OutputHas("Varnor har stoppats")) << service.Output();
}

// The transfer under the capability bounding set of the written unit: a book of another user in
// that user's download folder is taken with a lease on the user's image (not by scanning the
// processes) and moved out of the user's folder.
TEST(LegimusServiceProgram, TransferRunsWithTheCapabilitiesOfTheUnit) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the service";
  if (!testsupport::HaveSetpriv()) GTEST_SKIP() << "no setpriv here";
  TTempDir dir;
  TLegimusService service(dir.Path() / "app", dir / "download", dir / "books");
  service.Program.Environment["VARNOR_SYSTEMD_DIR"] = dir.File("systemd");
  service.Program.Environment["VARNOR_MACHINE_HIVE"] = dir.File("etc/registry.ini");
  ASSERT_EQ(service.Program.Run({"--install"}), 0) << service.Output();
  service.Program.Launcher =
      testsupport::UnitCapabilityLauncher(ReadFileBytes(dir.File("systemd/VRLegimusService.service")));
  ASSERT_FALSE(service.Program.Launcher.empty());

  constexpr uid_t kOther = 65534;
  const fs::path download = dir.Path() / "download";
  fs::create_directories(download);
  fs::create_directories(dir.Path() / "books");
  WriteFileBytes(download / "Book.iso", "ISO image bytes");
  WriteFileBytes(download / "Book.rmf", kRmf);
  for (const auto& path : {download, download / "Book.iso", download / "Book.rmf"})
    ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0) << path;
  fs::permissions(download, fs::perms(0755));
  service.Program.Start();
  ASSERT_TRUE(WaitUntil([&] { return FolderNames(dir / "books") == std::vector<std::string>{"Book.iso", "Book.rmf"}; }))
      << service.Output();
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_TRUE(fs::is_empty(download));
  EXPECT_TRUE(service.OutputHas("Exclusive access to files is tested with file leases")) << service.Output();
  EXPECT_FALSE(service.OutputHas("No file lease could be taken")) << service.Output();
}

// A move to another volume cut off by a stop or a crash: the books folder never shows part of a
// file under its real name, and the next start clears the temporary file and moves the book whole.
class CrossVolume : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::string why = testsupport::NoSecondVolume(Shm, Dir.Path()); !why.empty()) GTEST_SKIP() << why;
    fs::create_directories(Books);
    // A large image (sparse, so it costs no memory), so the copy runs long enough to be caught.
    const platform::TFd image(::open((Shm.Path() / "Book.iso").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    ASSERT_EQ(::ftruncate(image.Get(), kImageSize), 0);
    WriteFileBytes(Shm.Path() / "Book.rmf", kRmf);
  }

  // The books folder shows no file under a real name that is not whole.
  void ExpectNoPartialFile() {
    for (const auto& name : FolderNames(Books)) {
      if (name == "Book.iso") EXPECT_EQ(fs::file_size(fs::path(Books) / name), static_cast<std::uintmax_t>(kImageSize));
      else if (name == "Book.rmf") EXPECT_TRUE(fs::exists(fs::path(Books) / "Book.iso"));
      else EXPECT_TRUE(platform::IsTemporaryFileName(name)) << name;
    }
  }
  bool CopyRunning() {
    for (const auto& name : FolderNames(Books))
      if (platform::IsTemporaryFileName(name, ".iso")) return true;
    return fs::exists(fs::path(Books) / "Book.iso");
  }
  // Waits for the temporary file, polling fast so the copy is still running when it is seen.
  void WaitForTheCopy() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!CopyRunning() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(CopyRunning()) << Service->Output();
  }
  void ExpectTheBookMovedWhole() {
    ASSERT_TRUE(WaitUntil([&] { return fs::is_empty(Shm.Path()); })) << Service->Output();
    EXPECT_EQ(FolderNames(Books), (std::vector<std::string>{"Book.iso", "Book.rmf"}));
    EXPECT_EQ(fs::file_size(fs::path(Books) / "Book.iso"), static_cast<std::uintmax_t>(kImageSize));
  }

  static constexpr off_t kImageSize = 160 * 1048576;
  TTempDir Dir;
  testsupport::TShmDir Shm;
  std::string Books = Dir / "books";
  std::unique_ptr<TLegimusService> Service =
      std::make_unique<TLegimusService>(Dir.Path() / "app", Shm.Path().string(), Books);
};

TEST_F(CrossVolume, ACrashMidCopyLeavesOnlyATemporaryFileWhichTheNextStartRemoves) {
  Service->Program.Start();
  WaitForTheCopy();
  Service->Program.Signal(SIGKILL);
  Service->Program.WaitForExit(std::chrono::seconds(30));
  ExpectNoPartialFile();
  const bool cutOff = !fs::exists(fs::path(Books) / "Book.iso");
  RecordProperty("cut_off_mid_copy", cutOff ? "yes" : "no");

  Service->Program.Start();
  ExpectTheBookMovedWhole();
  if (cutOff) {
    EXPECT_TRUE(Service->OutputHas("Removed a temporary file left by an earlier run=" + Books + "/.Book.iso."));
  }
  EXPECT_EQ(Service->Stop(), 0);
}

TEST_F(CrossVolume, AStopMidCopyLeavesNoPartialFile) {
  Service->Program.Start();
  WaitForTheCopy();
  // The stop waits for the worker, which finishes the move it is in (or is cut off with the
  // process after 5000 ms): either way no partial file under a real name.
  EXPECT_EQ(Service->Stop(), 0);
  ExpectNoPartialFile();
}

}  // namespace
