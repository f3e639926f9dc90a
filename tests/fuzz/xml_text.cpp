// Texts from the database on their way into the workbook: escaped text is always well-formed
// XML 1.0 character data that reads back as the text (less the dropped control characters; a
// carriage return as a reference, which a reader keeps), and a sheet name is always one the
// spreadsheet takes.
#include "FuzzCheck.h"
#include "XlsxExportUnit.h"
#include "platform/Encoding.h"

namespace {

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    bool known = false;
    for (const auto& [entity, c] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'},
                                    {"&apos;", '\''}, {"&#13;", '\r'}}) {
      const std::string_view e(entity);
      if (s.compare(i, e.size(), e) == 0) {
        out += c;
        i += e.size();
        known = true;
        break;
      }
    }
    fuzz::Check(known, "every & starts an entity");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::Text(data, size));
  const std::string escaped = productions::XmlEscape(text);
  fuzz::Check(platform::IsValidUtf8(escaped), "escaped text is UTF-8");
  bool clean = true;  // the input is UTF-8 that XML can carry apart from control characters
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = platform::NextUtf8CodePoint(text, i);
    if (c == platform::kInvalidUtf8 || c == 0xFFFE || c == 0xFFFF) clean = false;
  }
  for (std::size_t i = 0; i < escaped.size();) {
    const char32_t c = platform::NextUtf8CodePoint(escaped, i);
    fuzz::Check(IsXmlChar(c), "escaped text holds XML 1.0 characters only");
    fuzz::Check(c != '<' && c != '>' && c != '"' && c != '\'', "markup characters are escaped");
    fuzz::Check(c != '\r', "a carriage return is a reference (a reader would make it a line feed)");
  }
  if (clean) {
    std::string kept;
    for (char c : text)
      if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') kept += c;
    fuzz::Check(Unescape(escaped) == kept, "escaped text reads back as the text less its control characters");
  } else {
    Unescape(escaped);
  }

  const std::string sheet = productions::SanitizeSheetName(text);
  fuzz::Check(!sheet.empty() && platform::Utf16Length(sheet) <= 31, "a sheet name has 1 to 31 characters");
  fuzz::Check(sheet.find_first_of("[]:*?/\\") == std::string::npos, "a sheet name has no forbidden character");
  fuzz::Check(productions::XmlEscape(sheet).size() >= sheet.size(), "a sheet name loses nothing when escaped");
  // Trimmed before it is cut, so only a cut name may end in a blank.
  fuzz::Check(sheet.front() != ' ' && (sheet.back() != ' ' || platform::Utf16Length(sheet) >= 30),
              "a sheet name is trimmed");
  return 0;
}
