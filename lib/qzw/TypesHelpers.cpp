#include "TypesHelpers.h"

namespace qzw {
namespace {
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool IsEmpty(std::string_view s) {
  for (char c : s)
    if (!IsTrimmed(c)) return false;
  return true;
}

}  // namespace qzw
