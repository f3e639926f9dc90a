// One temporary folder per fuzz process, removed at its end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::string& TempFolder() {
  struct TFolder {
    std::string Path;
    TFolder() {
      char pattern[] = "/tmp/varnor-fuzz-XXXXXX";
      if (!::mkdtemp(pattern)) std::abort();
      Path = pattern;
    }
    ~TFolder() {
      std::error_code ec;
      std::filesystem::remove_all(Path, ec);
    }
  };
  static TFolder folder;
  return folder.Path;
}

}  // namespace fuzz
