// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Owns one fresh folder under the system temp directory for a test's lifetime and gives paths
// inside it.
class TTempDir {
public:
  TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnor-test-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX of `pattern` in place, so it needs the writable buffer,
    // and it returns null on failure.
    char* made = ::mkdtemp(pattern.data());
    FPath = made ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
  }
  ~TTempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  // Copying is deleted so two objects never remove the same folder.
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }
  std::string File(const std::string& name) const { return (FPath / name).string(); }
  // Writes the bytes to the file `name` in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  static void WriteFile(const std::string& path, const std::string& bytes);
  static std::string ReadFile(const std::string& path);

  // Names of everything in the folder, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    // Only the top level is listed, in no set order, hence the sort.
    for (const auto& e : std::filesystem::directory_iterator(FPath)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  std::filesystem::path FPath;
};

// Reads the whole file unchanged; a file that cannot be opened gives an empty string.
inline std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes) {
  // Truncating replaces any earlier content rather than appending.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string TTempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::string path = File(name);
  WriteFileBytes(path, bytes);
  return path;
}
inline void TTempDir::WriteFile(const std::string& path, const std::string& bytes) { WriteFileBytes(path, bytes); }
inline std::string TTempDir::ReadFile(const std::string& path) { return ReadFileBytes(path); }

}  // namespace testsupport
