/*
 * Moves a file into a trash folder laid out as files/ and info/ subfolders. It uses the home trash
 * when that trash is on the file's device, and otherwise a per-user .Trash-<uid> folder at the top
 * of the file's mount, so the move is always a rename and never a copy. MoveToTrash first claims a
 * free name by exclusively creating its .trashinfo entry and writes the escaped original path and
 * the local time into it. Only then does it rename the file beside that entry without replacing
 * anything, and it removes the entry again when the rename fails.
 */
#include "Trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Clock.h"
#include "DateTime.h"
#include "FileContent.h"
#include "FileSystem.h"
#include "Format.h"
#include "KnownFolders.h"

namespace platform {
namespace {

std::string HomeTrash() { return JoinPath(LocalAppDataFolder(), "Trash"); }

// The device of the path, or of its nearest existing ancestor.
bool DeviceOf(std::string path, dev_t& device) {
  for (;;) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      device = st.st_dev;
      return true;
    }
    if (path == "/" || path == ".") return false;
    path = ExtractFileDir(path);
  }
}

// The top folder of the mount that holds `path` (a folder).
std::string MountTop(const std::string& folder, dev_t device) {
  // Climbs parent by parent while the parent is on the same device; for /mnt/usb/a/b on the device
  // of /mnt/usb, the climb stops at /mnt/usb once /mnt lies on another device.
  std::string top = folder;
  while (top != "/") {
    std::string parent = ExtractFileDir(top);
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
    top = parent;
  }
  return top;
}

bool MakeFolders(const std::string& path) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos+1 makes each round end one component further, so "/home/u/T" creates
    // "/home", then "/home/u", then the whole path when find gives npos; EEXIST lets existing
    // parts pass and the closing check catches a non-folder.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return DirectoryExists(path);
}

std::string EscapePath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    // Every byte outside letters, digits and / - _ . ~ becomes '%' and two upper-case hex digits:
    // a space (0x20) gives "%20", and each byte of a multibyte UTF-8 character is encoded on its
    // own.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

bool MoveToTrash(const std::string& path) {
  struct stat st;
  // lstat, so a symbolic link is trashed itself and the link's own device decides which trash is
  // used.
  if (::lstat(path.c_str(), &st) != 0) return false;
  std::string original = ExpandFileName(path);
  std::string folder = ExtractFileDir(original);

  std::string trash = HomeTrash();
  dev_t trashDevice;
  if (!DeviceOf(trash, trashDevice) || trashDevice != st.st_dev)
    trash = JoinPath(MountTop(folder, st.st_dev), ".Trash-" + std::to_string(::geteuid()));
  std::string files = JoinPath(trash, "files"), info = JoinPath(trash, "info");
  if (!MakeFolders(files) || !MakeFolders(info)) return false;

  auto t = ToLocalParts(Clock().SystemNow());
  std::string content = "[Trash Info]\nPath=" + EscapePath(original) + "\nDeletionDate=" +
                        Format("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", {t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second}) +
                        "\n";
  std::string name = ExtractFileName(original);
  // Tries name, name.2, name.3 and so on up to 10000; O_EXCL makes creating the .trashinfo file
  // the claim on a name, and a name whose entry exists is skipped.
  for (int n = 1; n <= 10000; ++n) {
    std::string candidate = n == 1 ? name : name + "." + std::to_string(n);
    std::string infoFile = JoinPath(info, candidate + ".trashinfo");
    TFd fd(::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool written = WriteAll(fd.Get(), content) && fd.Close() == 0;
    if (written && ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, JoinPath(files, candidate).c_str(),
                               RENAME_NOREPLACE) == 0)
      return true;
    // RENAME_NOREPLACE refuses an existing file of that name under files/; EEXIST then drops this
    // entry and tries the next number, while any other failure ends with false.
    int err = errno;
    ::unlink(infoFile.c_str());
    if (!written || err != EEXIST) return false;
  }
  return false;
}

}  // namespace platform
