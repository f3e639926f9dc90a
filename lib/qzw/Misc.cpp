/*
 * Provides file, folder and small utility helpers. File searches split a ";"-separated mask list,
 * match each mask against a folder's plain files, and walk subfolders through GetSubFolders;
 * folder sizes are summed the same way. Waits poll a test every 100 ms, and the exclusive-access
 * look logs once which test the platform used. CopyFile opens the source first, refuses to copy a
 * file onto itself, copies by length and can verify the copy with MD5. SaveMergeFile writes a
 * quoted line of names and lines of values through a replacing file, and MimeTypes builds its
 * table once, on first call.
 */
#include "Misc.h"

#include "platform/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <memory>

#include "Log.h"
#include "Windows.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/FileBusy.h"
#include "platform/FileContent.h"
#include "platform/FileCopy.h"
#include "platform/FileMask.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"

namespace qzw {
namespace {

using platform::TFd;

[[noreturn]] void RaiseOpenError(const std::string& name, int err) {
  // The message carries the system text for err as the caller captured it; errno is not read here.
  throw platform::EFOpenError(platform::Format("Cannot open file \"%s\". %s", {name, platform::SysErrorMessage(err)}));
}

[[noreturn]] void RaiseCreateError(const std::string& name, int err) {
  throw platform::EFCreateError(
      platform::Format("Cannot create file \"%s\". %s", {name, platform::SysErrorMessage(err)}));
}

// The files of one folder that a FindFiles mask can match: no folders, no names beginning
// with ".".
std::vector<std::string> CandidateNames(const std::string& folder) {
  std::vector<platform::TDirEntry> entries;
  std::vector<std::string> names;
  // A folder that cannot be listed yields no names rather than an error.
  if (!platform::ListDirectory(folder, entries)) return names;
  for (const auto& e : entries)
    if (!e.IsFolder && !e.IsFolderLink && e.Name[0] != '.') names.push_back(e.Name);
  return names;
}

void FindInFolder(const std::string& folder, const std::string& masks, std::vector<std::string>& list, bool fullPath,
                  bool recursive, bool stripExtension) {
  std::vector<std::string> names = CandidateNames(folder);
  std::string rest = masks;
  while (IsNotEmpty(rest)) {
    // Cut takes the text up to the next ";" off rest, so each pass matches one mask; a name that
    // matches two masks is added twice.
    platform::TFileMask mask(Cut(rest, ";", false));
    for (const std::string& name : names) {
      if (!mask.Matches(name)) continue;
      std::string entry = stripExtension ? BeforeLast(name, ".", false) : name;
      list.push_back(fullPath ? platform::JoinPath(folder, entry) : entry);
    }
  }
  if (!recursive) return;
  std::vector<std::string> subFolders;
  // Only direct subfolders are taken, with full paths; deeper ones are reached through
  // FindInFolder's own recursion with the same masks.
  GetSubFolders(folder, subFolders, true, false);
  for (const std::string& sub : subFolders) FindInFolder(sub, masks, list, fullPath, recursive, stripExtension);
}

std::int64_t SizeOfMatches(const std::string& folder, const platform::TFileMask& mask, bool recursive) {
  std::vector<platform::TDirEntry> entries;
  if (!platform::ListDirectory(folder, entries)) return 0;
  std::int64_t total = 0;
  for (const auto& e : entries) {
    std::string path = platform::JoinPath(folder, e.Name);
    // Folder entries are descended only when recursive and are never matched against the mask.
    if (e.IsFolder) {
      if (recursive) total += SizeOfMatches(path, mask, recursive);
      continue;
    }
    struct stat st;
    // stat follows links, so a link is counted by its target's size, and a link to a folder adds
    // nothing.
    if (mask.Matches(e.Name) && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) total += st.st_size;
  }
  return total;
}

}  // namespace

const TMimesDictionary& MimeTypes() {
  // Built once on first call; a function-local static is initialised thread-safely and is only
  // read afterwards.
  static const TMimesDictionary types = [] {
    TMimesDictionary t;
    // Keys are lower-case extensions without the dot; emplace keeps the first entry if a key
    // repeats.
    auto add = [&t](const char* ext, const char* mime, const char* name) { t.emplace(ext, TMime::Create(mime, name)); };
    add("jpg", "image/jpeg", "JPeg Image");
    add("jpeg", "image/jpeg", "JPeg Image");
    add("png", "image/png", "Png Image");
    add("css", "text/css", "Cascading Style Sheet");
    add("html", "text/html", "HTML file");
    add("js", "text/javascript", "Javascript file");
    add("doc", "application/msword", "MS Word");
    add("dot", "application/msword", "MS Word");
    add("docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "MS Word");
    add("dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template", "MS Word");
    add("docm", "application/vnd.ms-word.document.macroEnabled.12", "MS Word");
    add("dotm", "application/vnd.ms-word.template.macroEnabled.12", "MS Word Template");
    add("xls", "application/vnd.ms-excel", "Excel");
    add("xlt", "application/vnd.ms-excel", "Excel Template");
    add("xla", "application/vnd.ms-excel", "Excel");
    add("xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "Excel");
    add("xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template", "Excel Template");
    add("xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12", "Excel Macro");
    add("xltm", "application/vnd.ms-excel.template.macroEnabled.12", "Excel Template Macro");
    add("xlam", "application/vnd.ms-excel.addin.macroEnabled.12", "Excel");
    add("xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12", "Excel");
    add("ppt", "application/vnd.ms-powerpoint", "Powerpoint");
    add("pot", "application/vnd.ms-powerpoint", "Powerpoint Template");
    add("pps", "application/vnd.ms-powerpoint", "Powerpoint");
    add("ppa", "application/vnd.ms-powerpoint", "Powerpoint");
    add("pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", "Powerpoint");
    add("potx", "application/vnd.openxmlformats-officedocument.presentationml.template", "Powerpoint");
    add("ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow", "Powerpoint");
    add("ppam", "application/vnd.ms-powerpoint.addin.macroEnabled.12", "Powerpoint");
    add("pptm", "application/vnd.ms-powerpoint.presentation.macroEnabled.12", "Powerpoint");
    add("potm", "application/vnd.ms-powerpoint.template.macroEnabled.12", "Powerpoint");
    add("ppsm", "application/vnd.ms-powerpoint.slideshow.macroEnabled.12", "Powerpoint");
    add("mdb", "application/vnd.ms-access", "Access Database");
    add("pdf", "application/pdf", "PDF Document");
    return t;
  }();
  return types;
}

// The caller evaluates both values before the choice is made.
Variant IIF(bool condition, const Variant& a, const Variant& b) { return condition ? a : b; }

bool Retry(int count, std::uint32_t pauseMs, const TRetryProc& procedure) {
  // A count of zero or less never calls procedure and returns false.
  for (int attempt = 1; attempt <= count; ++attempt) {
    bool done = false;
    procedure(attempt, done);
    if (done) return true;
    // The pause also follows the last failed attempt, before false is returned.
    if (pauseMs > 0) platform::Sleep(pauseMs);
  }
  return false;
}

bool Retry(int count, const TRetryProc& procedure) { return Retry(count, 0, procedure); }

namespace {

// Says once per process which test answers the exclusive-access question (and again if the
// other one comes into force for some file).
void ReportExclusiveTest(platform::TExclusiveTest used, const std::string& fileName) {
  static std::atomic<bool> leaseReported{false}, scanReported{false};
  // exchange lets only the first caller of each kind report, even when threads race, so each kind
  // is logged at most once per process.
  if (used == platform::TExclusiveTest::Lease && !leaseReported.exchange(true)) {
    Log().Send("Exclusive access to files is tested with file leases");
  } else if (used == platform::TExclusiveTest::Scan && !scanReported.exchange(true)) {
    Log().Send("No file lease could be taken: exclusive access to files is tested by scanning the processes "
               "(those of other users may not be seen)",
               Variant(fileName));
  }
}

platform::TFileLook LookAtFile(const std::string& fileName, bool settlingOnly = false) {
  platform::TExclusiveTest used;
  const platform::TFileLook look = platform::LookAtFile(fileName, &used, settlingOnly);
  ReportExclusiveTest(used, fileName);
  return look;
}

// Polls every 100 ms, counting each poll as 105 ms, until `ready` holds or the count passes
// `timeoutMs`.
bool Poll(int timeoutMs, const std::function<bool()>& ready) {
  // Counted time, not a clock. With timeoutMs 300, ready is tested at counts 0, 105 and 210, and
  // after the third sleep 315 exceeds 300. A timeoutMs of 0 still tests once and sleeps once
  // before returning false.
  std::int64_t counted = 0;
  do {
    if (ready()) return true;
    platform::Sleep(100);
    counted += 105;
  } while (counted <= timeoutMs);
  return false;
}

}  // namespace

bool WaitForFile(const std::string& fileName, bool exclusive, int timeoutMs) {
  // Existence is tested first, so a missing file is never looked at; with exclusive off, existence
  // alone answers.
  return Poll(timeoutMs, [&] { return platform::FileExists(fileName) && (!exclusive || LookAtFile(fileName).Free); });
}

bool WaitUntilSettled(const std::vector<std::string>& fileNames, int timeoutMs, std::string* pending) {
  return Poll(timeoutMs, [&] {
    // Every file is looked at in every poll, so each one's time runs alongside the others'.
    bool settled = true;
    for (const auto& name : fileNames)
      if (!LookAtFile(name, true).Settled && settled) {
        settled = false;
        if (pending) *pending = name;
      }
    return settled;
  });
}

bool CopyFile(const std::string& source, const std::string& target, bool recycleExisting, bool verify,
              bool followLinks) {
  int error = 0;
  struct stat src;
  // Without followLinks, O_NOFOLLOW makes a source that is a symbolic link fail to open; src
  // receives the status used below for size and identity.
  TFd in = platform::OpenRegularFile(source, followLinks ? 0 : O_NOFOLLOW, error, &src);
  if (!in) RaiseOpenError(source, error);

  // Copying a file onto itself would truncate it before it is read: refuse, as a target that is
  // open elsewhere cannot be taken without sharing.
  struct stat dst;
  // Same device and inode means the target names the source, through a link or another path; a
  // target that does not exist is never the same file.
  bool sameFile = ::stat(target.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
  if (recycleExisting && platform::FileExists(target)) {
    // Removing the same file would lose the source, so that case fails here too; a failed
    // recycle-bin move falls back to unlink.
    if (sameFile || (!DeleteToRecycleBin(target) && ::unlink(target.c_str()) != 0))
      throw platform::Exception("QZW.Misc.CopyFile failed, failed to delete existing destination file");
  } else if (sameFile) {
    // EBUSY gives the create error the system text for a busy resource.
    RaiseCreateError(target, EBUSY);
  }

  // O_TRUNC: an existing target that was not removed is overwritten from the start.
  TFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) RaiseCreateError(target, errno);
  // Copies the st_size bytes that stat reported at opening.
  int err = platform::CopyFileData(in.Get(), out.Get(), static_cast<std::uint64_t>(src.st_size));
  // ENODATA from CopyFileData becomes the stream read error; any other error becomes the system
  // error.
  if (err == ENODATA) throw platform::EStreamError("Stream read error");
  if (err) platform::RaiseLastOSError(err);
  // The close result is checked because a write error can first show up at close.
  if ((err = out.Close()) != 0) platform::RaiseLastOSError(err);
  in.Close();

  if (verify) {
    // Both files are read again in full, and an empty digest means one of them could not be read,
    // which fails like a mismatch.
    std::string a = GetFileMD5(source), b = GetFileMD5(target);
    if (a.empty() || b.empty() || a != b)
      throw platform::Exception("QZW.Misc.CopyFile failed, checksum mismatch on verify");
  }
  return true;
}

std::string GetFileMD5(const std::string& fileName) {
  TFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // Every failure gives an empty text instead of throwing.
  if (!fd) return "";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return "";
  std::unique_ptr<char[]> buffer(new char[platform::kCopyBlockSize]);
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer.get(), platform::kCopyBlockSize);
    if (n < 0) {
      // A read interrupted by a signal is retried; other errors give up.
      if (errno == EINTR) continue;
      return "";
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n)) != 1) return "";
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return "";
  // Lower-case hex, two characters per byte: a 16-byte MD5 digest becomes 32 characters.
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

bool FindFiles(const std::string& folder, const std::string& masks, std::vector<std::string>& list, bool fullPath,
               bool recursive, bool stripExtension) {
  // A blank or missing folder answers false and leaves list as it was.
  if (IsEmpty(folder) || !platform::DirectoryExists(folder)) return false;
  FindInFolder(folder, masks, list, fullPath, recursive, stripExtension);
  // The answer is whether list holds anything, including entries it held before the call.
  return !list.empty();
}

bool GetSubFolders(const std::string& folder, std::vector<std::string>& list, bool fullPath, bool recursive) {
  std::vector<platform::TDirEntry> entries;
  // A folder that can be listed always yields "." and "..", so it answers true.
  if (IsEmpty(folder) || !platform::ListDirectory(folder, entries)) return false;
  for (const auto& e : entries) {
    // Names starting with "." are skipped: hidden folders along with "." and "..".
    if (!e.IsFolder || e.Name[0] == '.') continue;
    std::string full = platform::ExpandFileName(platform::JoinPath(folder, e.Name));
    // Deeper folders are added before their parent, so in list a child comes before its own
    // folder.
    if (recursive) GetSubFolders(full, list, fullPath, recursive);
    list.push_back(fullPath ? full : e.Name);
  }
  return true;
}

void DeleteFiles(const std::string& folder, const std::string& masks) {
  std::vector<std::string> files;
  FindFiles(folder, masks, files, true, true, false);
  // Unlink failures are ignored; matches in subfolders are deleted too, but folders never are.
  for (const std::string& f : files) ::unlink(f.c_str());
}

std::int64_t FolderSize(const std::string& fileMask, bool recursive) {
  // The folder part of fileMask is listed, and its name part is the mask.
  std::string folder = platform::ExtractFileDir(fileMask);
  platform::TFileMask mask(platform::ExtractFileName(fileMask));
  return SizeOfMatches(folder, mask, recursive);
}

std::string MergeFieldValue(std::string_view value) {
  // Converted to ANSI after OneLine; replacing the double quote keeps a value from ending its
  // quoted field early.
  std::string ansi = platform::Utf8ToAnsi(platform::OneLine(value));
  for (char& c : ansi)
    if (c == '"') c = '\x94';  // ” in Windows-1252
  return ansi;
}

void SaveMergeFile(const std::string& fileName, const std::vector<std::string>& entries, int copies) {
  std::string namesLine, valuesLine;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    std::size_t eq = entry.find('=');
    // An entry with no "=" gives an empty name and an empty value, so it still takes its column.
    std::string_view name = eq == std::string::npos ? std::string_view() : std::string_view(entry).substr(0, eq);
    std::string_view value = eq == std::string::npos ? std::string_view() : std::string_view(entry).substr(eq + 1);
    // Fields are separated by ", " on both lines, so names and values stay in matching columns.
    if (i > 0) {
      namesLine += ", ";
      valuesLine += ", ";
    }
    namesLine += "\"" + MergeFieldValue(name) + "\"";
    valuesLine += "\"" + MergeFieldValue(value) + "\"";
  }
  namesLine += "\r\n";
  valuesLine += "\r\n";

  // Written whole under a temporary name and renamed into place, so a reader never takes half a
  // file; lines go out as they are made, so the number of copies never sets the memory used.
  platform::TReplacingFile file(fileName);
  file.Write(namesLine);
  // The values line is written copies + 1 times, and once for a negative count: copies 2 gives
  // three value lines.
  for (int line = 0; line <= (copies < 0 ? 0 : copies); ++line) file.Write(valuesLine);
  file.Commit();
}

}  // namespace qzw
