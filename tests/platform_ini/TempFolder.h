// A fresh temporary folder per test, removed with everything in it afterwards.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

class TempFolder {
public:
  TempFolder() {
    std::random_device rd;
    // The process id and a random number keep concurrent test processes, and several instances in
    // one process, in separate folders.
    FPath = std::filesystem::temp_directory_path() /
            ("varnor-ini-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(FPath);
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(FPath, ec);
  }
  std::string File(const std::string& name) const { return (FPath / name).string(); }
  const std::filesystem::path& Path() const { return FPath; }

  static void WriteBytes(const std::string& file, const std::string& bytes) {
    // Binary mode with trunc writes exactly the given bytes over any old content.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string ReadBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Names of everything in the folder.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(FPath)) names.push_back(e.path().filename().string());
    // Sorted because the order of directory_iterator is unspecified, so results can be compared
    // with literal vectors.
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  std::filesystem::path FPath;
};
