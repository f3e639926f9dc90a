#include "ServiceHost.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "DrivePath.h"
#include "FileSystem.h"
#include "HostInfo.h"
#include "KeyStore.h"
#include "MainThreadQueue.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

std::mutex gLock;
std::condition_variable gStopChanged;
bool gStopRequested = false;

fs::path UnitFolder() {
  const char* dir = std::getenv("VARNOR_SYSTEMD_DIR");
  return dir && *dir ? fs::path(dir) : fs::path("/etc/systemd/system");
}

fs::path UnitPath(const TServiceDefinition& service) { return UnitFolder() / (service.Name + ".service"); }

// Specifiers ("%") are expanded in every unit setting: a literal "%" is written "%%".
std::string UnitEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// A quoted word (the command's path, a path list, an assignment): quotes and backslashes
// escaped. The command is the program's path alone, which systemd takes without expanding "$".
std::string UnitQuoted(const std::string& s) {
  std::string out = "\"";
  for (char c : UnitEscaped(s)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One line of text for the unit file: no line breaks, no specifier characters.
std::string UnitText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
    out += c;
  }
  return UnitEscaped(out);
}

bool HasControlCharacter(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  return false;
}

// The unit. The service runs as root with only the capabilities it needs: file leases on other
// users' files (CAP_LEASE), the open files of other users' processes in /proc (CAP_SYS_PTRACE;
// their fd folders are read with CAP_DAC_OVERRIDE) and the folders and files of other users it
// reads and writes (CAP_DAC_OVERRIDE). Everything it
// does not use is shut: kernel settings, modules and log, control groups, devices, clock, host
// name, namespaces, SUID/SGID files, real-time scheduling, other ABIs, sockets other than local
// and IP ones, and privileged system calls (refused with EPERM rather than ending the process).
// /usr, /boot and /etc are read-only; the program folder stays writable for the log files. The
// temporary folder is not made private: a producer without a work folder of its own makes each
// job's folder there, and the publishers read the job's files from it.
// Created files stay readable by others (UMask 0022): the exporter reads the database and the
// publishers read job files and images as other users.
std::string UnitFileText(const TServiceDefinition& service, const std::string& program, const std::string& drives) {
  const std::string folder = fs::path(program).parent_path().string();
  std::ostringstream out;
  // WorkingDirectory takes the path as it stands (no quotes).
  out << "[Unit]\n"
      << "Description=" << UnitText(service.DisplayName) << "\n"
      << "After=network.target\n\n"
      << "[Service]\n"
      << "Type=simple\n"
      << "ExecStart=" << UnitQuoted(program) << "\n"
      << "ExecReload=/bin/kill -HUP $MAINPID\n"
      << "WorkingDirectory=" << UnitEscaped(folder) << "\n"
      << "Environment=" << UnitQuoted("VARNOR_DRIVES=" + drives) << "\n"
      << "Restart=on-failure\n"
      << "RestartSec=10\n"
      << "KillSignal=SIGTERM\n"
      << "TimeoutStopSec=" << kServiceStopTimeoutSec << "\n"
      << "CapabilityBoundingSet=CAP_LEASE CAP_SYS_PTRACE CAP_DAC_OVERRIDE\n"
      << "NoNewPrivileges=yes\n"
      << "UMask=0022\n"
      << "PrivateDevices=yes\n"
      << "PrivateMounts=yes\n"
      << "ProtectSystem=full\n"
      << "ReadWritePaths=" << UnitQuoted(folder) << "\n"
      << "ProtectKernelTunables=yes\n"
      << "ProtectKernelModules=yes\n"
      << "ProtectKernelLogs=yes\n"
      << "ProtectControlGroups=yes\n"
      << "ProtectClock=yes\n"
      << "ProtectHostname=yes\n"
      << "RestrictSUIDSGID=yes\n"
      << "RestrictRealtime=yes\n"
      << "RestrictNamespaces=yes\n"
      << "LockPersonality=yes\n"
      << "SystemCallArchitectures=native\n"
      << "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
      << "SystemCallFilter=@system-service\n"
      << "SystemCallFilter=~@privileged @resources\n"
      << "SystemCallErrorNumber=EPERM\n\n"
      << "[Install]\n"
      << "WantedBy=multi-user.target\n";
  return out.str();
}

int Install(const TServiceDefinition& service) {
  const std::string program = ProgramPath();
  const std::string drives = DrivesRoot();
  // A line break in a path cannot be written into a unit file.
  for (const std::string* path : {&program, &drives}) {
    if (HasControlCharacter(*path)) {
      std::cerr << "Cannot install: the path holds a control character: " << *path << "\n";
      return 2;
    }
  }
  const fs::path unit = UnitPath(service);
  const fs::path temp = unit.parent_path() / ("." + unit.filename().string() + ".tmp");
  std::error_code ec;
  fs::create_directories(unit.parent_path(), ec);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << UnitFileText(service, program, drives);
    out.close();
    if (!out) {
      std::cerr << "Cannot write " << temp.string() << "\n";
      fs::remove(temp, ec);
      return 2;
    }
  }
  fs::rename(temp, unit, ec);
  if (ec) {
    std::cerr << "Cannot install " << unit.string() << ": " << ec.message() << "\n";
    fs::remove(temp, ec);
    return 2;
  }
  // The desktop programs of this folder read the same drive mapping from the key store.
  if (!RecordDriveMapping(service.Name, program, drives))
    std::cerr << "Warning: the drive mapping cannot be recorded in " << HiveFileName(THiveKey::LocalMachine)
              << "; programs started from " << ExtractFileDir(program) << " need VARNOR_DRIVES=" << drives << "\n";
  if (service.AfterInstall) service.AfterInstall();
  std::cout << "Service " << service.Name << " installed: " << unit.string() << "\n"
            << "Drives folder (VARNOR_DRIVES) for it and the programs of " << ExtractFileDir(program) << ": " << drives
            << "\n"
            << "Enable and start it with:\n"
            << "  systemctl daemon-reload\n"
            << "  systemctl enable --now " << service.Name << "\n";
  return 0;
}

// The links that enable the unit (in "<target>.wants" or "<target>.requires" of the unit folder).
std::vector<fs::path> EnablingLinks(const TServiceDefinition& service) {
  std::vector<fs::path> links;
  std::error_code ec;
  for (fs::directory_iterator it(UnitFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool wants = name.size() > 6 && name.compare(name.size() - 6, 6, ".wants") == 0;
    const bool required = name.size() > 9 && name.compare(name.size() - 9, 9, ".requires") == 0;
    if (!wants && !required) continue;
    const fs::path link = it->path() / (service.Name + ".service");
    std::error_code linkError;
    if (fs::is_symlink(fs::symlink_status(link, linkError))) links.push_back(link);
  }
  return links;
}

int Uninstall(const TServiceDefinition& service) {
  const fs::path unit = UnitPath(service);
  // Removing the unit of an enabled service would leave systemd a link to nothing.
  if (const auto links = EnablingLinks(service); !links.empty()) {
    std::cerr << "Service " << service.Name << " is still enabled (" << links.front().string() << "); nothing was removed.\n"
              << "Disable and stop it first, then uninstall it:\n"
              << "  systemctl disable --now " << service.Name << "\n";
    return 2;
  }
  std::error_code ec;
  const bool removed = fs::remove(unit, ec);
  if (!removed && ec) {
    std::cerr << "Cannot remove " << unit.string() << ": " << ec.message() << "\n";
    return 2;
  }
  ForgetDriveMapping(service.Name);
  if (service.AfterUninstall) service.AfterUninstall();
  if (!removed) {
    std::cout << "Service " << service.Name << " is not installed: there is no " << unit.string() << "\n";
    return 0;
  }
  std::cout << "Service " << service.Name << " uninstalled: " << unit.string() << " and its key-store entries removed\n"
            << "Let systemd forget it with:\n"
            << "  systemctl daemon-reload\n";
  return 0;
}

std::string Usage(const TServiceDefinition& service, const std::string& program) {
  std::ostringstream out;
  out << "Usage: " << program << " [--install | --uninstall | --help | --version]\n\n"
      << service.Summary << "\n\n"
      << "  (no option)  runs the service in the foreground until SIGTERM or SIGINT"
      << (service.HasLogFile ? ";\n               SIGHUP opens the log file anew (after a log rotation)\n" : "\n")
      << "  --install    writes the systemd unit and records in the key store the service's\n"
      << "               description, this program's path and the drives folder in force now\n"
      << "               (VARNOR_DRIVES below): the unit runs the service with that folder, and\n"
      << "               every program of this folder uses it\n"
      << "               unit: " << UnitPath(service).string() << "\n"
      << "               key store: " << HiveFileName(THiveKey::LocalMachine) << "\n"
      << "  --uninstall  removes what --install wrote; refuses while the service is enabled\n"
      << "               (systemctl disable --now " << service.Name << " first)\n"
      << "  --help       shows this text\n"
      << "  --version    shows the version\n\n"
      << "Environment:\n"
      << "  VARNOR_DRIVES          the folder of the drive letters (C:\\ is its c/); when unset, the\n"
      << "                         folder recorded by --install from this program's folder, else\n"
      << "                         /var/lib/varnor/drives; in force now: " << DrivesRoot() << "\n"
      << "  VARNOR_LOG_TRACES=1    entry, exit and debug lines "
      << (service.HasLogFile ? "in the log file and " : "") << "on standard error\n"
      << "  VARNOR_DEBUG_OUTPUT=1  log lines on standard error also when it is no terminal\n"
      << "  VARNOR_EVENT_LOG       a file that takes the system log's lines in its place\n"
      << "  VARNOR_SYSTEMD_DIR     the unit folder for --install and --uninstall\n"
      << "  VARNOR_MACHINE_HIVE    the key store file for --install and --uninstall\n";
  return out.str();
}

}  // namespace

void RequestServiceStop() {
  {
    std::lock_guard g(gLock);
    gStopRequested = true;
  }
  gStopChanged.notify_all();
}

int RunService(const TServiceDefinition& service, int argc, char** argv) {
  if (argc > 1) {
    const std::string program = fs::path(argv[0]).filename().string();
    const std::string usage = Usage(service, program);
    const std::string arg = argv[1];
    const bool install = arg == "--install" || arg == "/install";
    const bool uninstall = arg == "--uninstall" || arg == "/uninstall";
    if (!install && !uninstall && arg != "--help" && arg != "--version")
      return RefuseArguments(program, "unknown option \"" + arg + "\"", usage);
    if (argc > 2)
      return RefuseArguments(program, arg + " takes no further argument, but was given \"" + argv[2] + "\"", usage);
    if (AnswerVersionOrHelp(argc, argv, usage)) return 0;
    return install ? Install(service) : Uninstall(service);
  }

  MainThread::SetMainThread();
  {
    std::lock_guard g(gLock);
    gStopRequested = false;
  }
  // Termination signals are taken by the watcher below only; every thread started from here on
  // inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      timespec slice{0, 100 * 1000 * 1000};
      int sig = sigtimedwait(&signals, nullptr, &slice);
      if (sig == SIGTERM || sig == SIGINT) {
        RequestServiceStop();
      } else if (sig == SIGHUP && service.OnReopenLogs) {
        try {
          service.OnReopenLogs();
        } catch (...) {
          // A log that cannot be reopened reports itself; the service goes on.
        }
      }
    }
  });

  int exitCode = 0;
  std::thread control([&] {
    bool started = false;
    try {
      started = service.OnStart && service.OnStart();
    } catch (...) {
      started = false;
    }
    if (started) {
      std::unique_lock g(gLock);
      gStopChanged.wait(g, [] { return gStopRequested; });
      g.unlock();
      try {
        if (service.OnStop) service.OnStop();
      } catch (...) {
      }
    } else {
      exitCode = 1;
    }
    done = true;
    MainThread::Post([] {});  // wakes the main thread
  });

  while (!done) MainThread::WaitAndDrain(std::chrono::milliseconds(100));
  control.join();
  watcher.join();
  MainThread::Drain();
  return exitCode;
}

}  // namespace platform
