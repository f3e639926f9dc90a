#include "TextCase.h"

namespace platform {

std::string FoldCase(std::string_view s) {
  std::string out(s);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto b = static_cast<unsigned char>(out[i]);
    if (b >= 'A' && b <= 'Z') {
      out[i] = static_cast<char>(b + 32);
      continue;
    }
    if (i + 1 >= out.size()) break;
    auto c = static_cast<unsigned char>(out[i + 1]);
    if (b == 0xC3 && c >= 0x80 && c <= 0x9E && c != 0x97) {
      out[i + 1] = static_cast<char>(c + 0x20);  // U+00C0..U+00DE without U+00D7
      ++i;
    } else if (b == 0xC5 && (c == 0xA0 || c == 0x92 || c == 0xBD)) {
      out[i + 1] = static_cast<char>(c + 1);  // Š Œ Ž
      ++i;
    } else if (b == 0xC5 && c == 0xB8) {
      out[i] = static_cast<char>(0xC3);  // Ÿ -> ÿ
      out[i + 1] = static_cast<char>(0xBF);
      ++i;
    }
  }
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  // Folding keeps the length of every text, so texts of different lengths differ.
  if (a.size() != b.size()) return false;
  return FoldCase(a) == FoldCase(b);
}

}  // namespace platform
