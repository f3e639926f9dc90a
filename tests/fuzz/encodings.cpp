// Windows-1252, UTF-8 and UTF-16: every byte of the code page survives the way to UTF-8 and back,
// the conversion to the code page writes a quote, a separator or a line end only for itself,
// valid UTF-8 survives the way through UTF-16 (as units and as bytes of either order), every
// decoding ends in valid UTF-8, and an escaped text is valid UTF-8 on one line.
#include <algorithm>

#include "FuzzCheck.h"
#include "platform/Encoding.h"

namespace {

std::string Utf16Bytes(const std::u16string& units, bool bigEndian) {
  std::string out;
  for (char16_t u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform;
  const std::string bytes(fuzz::Text(data, size));

  const std::string fromAnsi = AnsiToUtf8(bytes);
  fuzz::Check(IsValidUtf8(fromAnsi), "Windows-1252 decodes to valid UTF-8");
  fuzz::Check(Utf8ToAnsi(fromAnsi) == bytes, "every Windows-1252 byte comes back");

  fuzz::Check(IsValidUtf8(DecodeText(bytes)) && IsValidUtf8(DecodeText(bytes, false)), "file text decodes to UTF-8");
  fuzz::Check(IsValidUtf8(Utf16BytesToUtf8(bytes, false)) && IsValidUtf8(Utf16BytesToUtf8(bytes, true)),
              "UTF-16 bytes decode to UTF-8");
  const std::string ansi = Utf8ToAnsi(bytes);
  fuzz::Check(ansi.size() <= bytes.size(), "no UTF-8 character takes more than one ANSI byte");
  fuzz::Check(FitsAnsi(bytes) == (AnsiToUtf8(ansi) == bytes), "a text fits the code page when it comes back as written");
  for (const char c : std::string_view("\"/\\\r\n"))
    fuzz::Check(std::count(ansi.begin(), ansi.end(), c) <= std::count(bytes.begin(), bytes.end(), c),
                "a quote, a separator or a line end is written only for itself");

  for (const TEscapeStyle style : {TEscapeStyle::Readable, TEscapeStyle::Reversible}) {
    const std::string escaped = EscapeBytes(bytes, style);
    fuzz::Check(IsValidUtf8(escaped), "an escaped text is UTF-8");
    fuzz::Check(std::none_of(escaped.begin(), escaped.end(),
                             [&](char c) {
                               const auto b = static_cast<unsigned char>(c);
                               return (b < 0x20 && !(c == '\t' && style == TEscapeStyle::Readable)) || b == 0x7F;
                             }),
                "an escaped text holds no control byte but a readable tab");
  }
  // A log line is changed only where it must be (the backslashes of a path stay).
  fuzz::Check(NeedsEscape(bytes, TEscapeStyle::Readable) == (EscapeBytes(bytes, TEscapeStyle::Readable) != bytes),
              "a line is escaped exactly when it needs it");

  if (IsValidUtf8(bytes)) {
    const std::u16string units = Utf8ToUtf16(bytes);
    fuzz::Check(Utf16ToUtf8(units) == bytes, "valid UTF-8 survives UTF-16");
    fuzz::Check(Utf16Length(bytes) == units.size(), "the UTF-16 length counts the units");
    fuzz::Check(Utf16BytesToUtf8(Utf16Bytes(units, false), false) == bytes, "little-endian bytes come back");
    fuzz::Check(Utf16BytesToUtf8(Utf16Bytes(units, true), true) == bytes, "big-endian bytes come back");
  }
  return 0;
}
