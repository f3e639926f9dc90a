/*
 * Small text helpers: trimming, flattening to one line, cutting UTF-8 at a byte limit without
 * splitting a character, and a fixed map from type names to TCommonRttiTypeEnum.
 */
#include "Text.h"

namespace platform {
namespace {
// Space and every control byte count; UTF-8 bytes are at least 0x80, so they are never trimmed.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

std::string_view TrimView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes are replaced one for one, so length and offsets stay the same.
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return out;
}

std::string CutAtCharacter(std::string_view utf8, std::size_t maxBytes) {
  if (utf8.size() <= maxBytes) return std::string(utf8);
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return std::string(utf8.substr(0, cut));
}

const std::map<std::string, TCommonRttiTypeEnum>& RttiTypeNames() {
  // Built once on the first call; keys match only in this exact case.
  static const std::map<std::string, TCommonRttiTypeEnum> names = {
      {"TGUID", TCommonRttiTypeEnum::ctypGuid},         {"TDate", TCommonRttiTypeEnum::ctypDate},
      {"TDateTime", TCommonRttiTypeEnum::ctypDateTime}, {"TTime", TCommonRttiTypeEnum::ctypTime},
      {"string", TCommonRttiTypeEnum::ctypString},      {"Integer", TCommonRttiTypeEnum::ctypInteger},
      {"Double", TCommonRttiTypeEnum::ctypFloat},       {"Boolean", TCommonRttiTypeEnum::ctypBoolean},
  };
  return names;
}

}  // namespace platform
