/*
 * Splits paths at their last "/" and last "." to get a book's name and extension, and builds
 * sibling paths from that. BookFile falls back to listing the folder to find the extension in
 * another letter case. FileSignature and IsPlainFile use lstat, so a link is described as itself
 * and never followed.
 */
#include "BookFiles.h"

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/TextCase.h"

namespace varnor {

std::string_view Extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // Examples: "a/b.tar.gz" gives ".gz", "a/.hidden" gives none (dot at 0), "b." gives "."; ".."
  // needs its own test because its last dot is at 1.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return name.substr(dot);
}

// Example: "x/Bok.rmf" gives "x/Bok"; a path without an extension comes back unchanged.
std::string BookName(const std::string& path) { return path.substr(0, path.size() - Extension(path).size()); }

std::string BookStem(const std::string& path) {
  const std::string name = BookName(path);
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string WithExtension(const std::string& path, std::string_view extension) {
  return BookName(path).append(extension);
}

std::string BookFile(const std::string& bookPath, std::string_view extension) {
  std::string exact = bookPath;
  exact.append(extension);
  // The exact name wins even when other letter-case variants also exist.
  if (platform::PathExists(exact)) return exact;
  const std::size_t slash = bookPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : bookPath.substr(0, slash + 1);  // with its "/"
  const std::string_view stem = std::string_view(bookPath).substr(folder.size());
  std::vector<platform::TDirEntry> entries;
  // A path without a folder lists "." and returns a bare name; a listing that fails falls back to
  // the exact path.
  if (!platform::ListDirectory(folder.empty() ? "." : folder, entries)) return exact;
  for (const auto& e : entries) {
    const std::string_view name = e.Name;
    // The stem is compared byte for byte and only the extension part ignores case; the first match
    // in listing order is returned.
    if (name.size() == stem.size() + extension.size() && name.compare(0, stem.size(), stem) == 0 &&
        platform::SameText(name.substr(stem.size()), extension))
      return folder + e.Name;
  }
  return exact;
}

std::string FileSignature(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "";
  // A file replaced under the same name changes its inode, and a rewritten one its nanosecond
  // modification time, so either gives a new signature.
  return platform::Format("%d:%d:%d:%d:%d", {static_cast<std::int64_t>(st.st_mode & S_IFMT),
                                             static_cast<std::int64_t>(st.st_size),
                                             static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                             static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                                             static_cast<std::int64_t>(st.st_ino)});
}

bool IsPlainFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace varnor
