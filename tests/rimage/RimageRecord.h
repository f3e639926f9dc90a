// The stand-in Rimage library's record of calls, read back: one call a line, the export's name
// and its arguments separated by tabs.
#pragma once

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace testsupport {

using TRimageCall = std::vector<std::string>;

inline std::vector<TRimageCall> RimageCalls(const std::string& recordFile, const std::string& name = "") {
  std::vector<TRimageCall> calls;
  const std::string text = std::filesystem::exists(recordFile) ? ReadFileBytes(recordFile) : std::string();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    TRimageCall call;
    std::size_t p = start;
    while (true) {
      const std::size_t tab = text.find('\t', p);
      if (tab == std::string::npos || tab > end) {
        call.push_back(text.substr(p, end - p));
        break;
      }
      call.push_back(text.substr(p, tab - p));
      p = tab + 1;
    }
    start = end + 1;
    if (name.empty() || call[0] == name) calls.push_back(call);
  }
  return calls;
}

}  // namespace testsupport
