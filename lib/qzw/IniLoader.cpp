#include "IniLoader.h"

#include <optional>
#include <vector>

#include "Log.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/FileContent.h"

namespace qzw {
namespace {

enum class TIniEncoding { Utf8, Ansi, Utf16LE, Utf16BE };

const char* EncodingName(TIniEncoding encoding) {
  switch (encoding) {
    case TIniEncoding::Utf8: return "UTF-8";
    case TIniEncoding::Ansi: return "ANSI";
    case TIniEncoding::Utf16LE: return "UTF-16LE";
    case TIniEncoding::Utf16BE: return "UTF-16BE";
  }
  return "";
}

// Valid UTF-16: whole units, and every surrogate in a proper pair.
bool IsValidUtf16(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0) return false;
  auto unit = [&](std::size_t i) {
    auto a = static_cast<unsigned char>(bytes[2 * i]);
    auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  };
  const std::size_t count = bytes.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= count || unit(i + 1) < 0xDC00 || unit(i + 1) > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// The bytes as UTF-8 text in the encoding, its own byte-order mark skipped; nothing when the
// bytes are not valid in it.
std::optional<std::string> Decode(std::string_view bytes, TIniEncoding encoding) {
  std::size_t bomLength = 0;
  const platform::TBom bom = platform::DetectBom(bytes, &bomLength);
  switch (encoding) {
    case TIniEncoding::Utf8:
      if (bom == platform::TBom::Utf8) bytes.remove_prefix(bomLength);
      if (!platform::IsValidUtf8(bytes)) return std::nullopt;
      return std::string(bytes);
    case TIniEncoding::Ansi:
      return platform::AnsiToUtf8(bytes);
    case TIniEncoding::Utf16LE:
    case TIniEncoding::Utf16BE: {
      const bool bigEndian = encoding == TIniEncoding::Utf16BE;
      if (bom == (bigEndian ? platform::TBom::Utf16BE : platform::TBom::Utf16LE)) bytes.remove_prefix(bomLength);
      if (!IsValidUtf16(bytes, bigEndian)) return std::nullopt;
      return platform::Utf16BytesToUtf8(bytes, bigEndian);
    }
  }
  return std::nullopt;
}

std::unique_ptr<platform::TIniFile> TryLoad(const std::string& fileName, TIniEncoding encoding) {
  const std::string bytes = platform::ReadFileBytes(fileName).value_or(std::string());
  auto text = Decode(bytes, encoding);
  if (!text) throw platform::EConvertError("No mapping for the Unicode character exists in the target multi-byte code page");
  auto ini = std::make_unique<platform::TIniFile>();
  ini->SetFileName(fileName);
  ini->SetText(*text);
  return ini;
}

// The order of the attempts: a UTF-16 mark puts UTF-16 first.
std::vector<TIniEncoding> AttemptOrder(const std::string& fileName) {
  platform::TBom bom = platform::TBom::None;
  try {
    if (auto bytes = platform::ReadFileBytes(fileName)) bom = platform::DetectBom(*bytes);
  } catch (const std::exception&) {
    // Unreadable: the attempts below report it.
  }
  if (bom == platform::TBom::Utf16LE) return {TIniEncoding::Utf16LE, TIniEncoding::Utf8, TIniEncoding::Ansi};
  if (bom == platform::TBom::Utf16BE) return {TIniEncoding::Utf16BE, TIniEncoding::Utf8, TIniEncoding::Ansi};
  return {TIniEncoding::Utf8, TIniEncoding::Ansi, TIniEncoding::Utf16LE};
}

}  // namespace

std::unique_ptr<platform::TIniFile> LoadIniFile(const std::string& AFileName) {
  for (TIniEncoding encoding : AttemptOrder(AFileName)) {
    const Variant name(EncodingName(encoding));
    try {
      Log().Send(TLogLevel::Information, "Trying ini encoding", name);
      auto ini = TryLoad(AFileName, encoding);
      Log().Send(TLogLevel::Information, "ini encoding", name);
      return ini;
    } catch (...) {
      Log().Send(TLogLevel::Warning, "Failed to load ini file using encoding", name);
    }
  }
  return nullptr;
}

}  // namespace qzw
