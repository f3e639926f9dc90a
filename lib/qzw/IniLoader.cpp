#include "IniLoader.h"

#include <optional>
#include <vector>

#include "Log.h"
#include "platform/Encoding.h"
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
      // A UTF-8 mark is no text in any encoding: a file with a mark and bytes that are not
      // UTF-8 keeps its first line.
      if (bom == platform::TBom::Utf8) bytes.remove_prefix(bomLength);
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

// The order of the attempts: a UTF-16 mark puts UTF-16 first.
std::vector<TIniEncoding> AttemptOrder(std::string_view bytes) {
  const platform::TBom bom = platform::DetectBom(bytes);
  if (bom == platform::TBom::Utf16LE) return {TIniEncoding::Utf16LE, TIniEncoding::Utf8, TIniEncoding::Ansi};
  if (bom == platform::TBom::Utf16BE) return {TIniEncoding::Utf16BE, TIniEncoding::Utf8, TIniEncoding::Ansi};
  return {TIniEncoding::Utf8, TIniEncoding::Ansi, TIniEncoding::Utf16LE};
}

}  // namespace

std::unique_ptr<platform::TIniFile> LoadIniFile(const std::string& AFileName) {
  // The file is read once; every attempt decodes the same bytes.
  std::optional<std::string> bytes;
  bool readable = true;
  try {
    bytes = platform::ReadFileBytes(AFileName);
  } catch (const std::exception&) {
    readable = false;  // every attempt fails below
  }
  const std::string_view content = bytes ? std::string_view(*bytes) : std::string_view();
  for (TIniEncoding encoding : AttemptOrder(content)) {
    const Variant name(EncodingName(encoding));
    // The detail of a routine step: a book held in the books folder is read in every cycle.
    Log().Send(TLogLevel::Debug, "Trying ini encoding", name);
    std::optional<std::string> text;
    if (readable) text = Decode(content, encoding);
    if (!text) {
      Log().Send(TLogLevel::Debug, "Failed to load ini file using encoding", name);
      continue;
    }
    try {
      auto ini = std::make_unique<platform::TIniFile>();
      ini->SetFileName(AFileName);
      ini->SetText(*text);
      Log().Send(TLogLevel::Debug, "ini encoding", name);
      return ini;
    } catch (...) {
      Log().Send(TLogLevel::Debug, "Failed to load ini file using encoding", name);
    }
  }
  return nullptr;
}

std::string DecodeIniText(std::string_view bytes) {
  for (TIniEncoding encoding : AttemptOrder(bytes))
    if (auto text = Decode(bytes, encoding)) return std::move(*text);
  return platform::AnsiToUtf8(bytes);  // not reached: the ANSI attempt takes any bytes
}

platform::TIniFile ReadIniFile(const std::string& AFileName) {
  platform::TIniFile ini;
  ini.SetFileName(AFileName);
  if (auto bytes = platform::ReadFileBytes(AFileName)) ini.SetText(DecodeIniText(*bytes));
  return ini;
}

}  // namespace qzw
