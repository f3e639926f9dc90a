// Text encodings the system meets: UTF-8 (our strings), Windows-1252 (the ANSI code page of the
// files we exchange) and UTF-16 (files with a UTF-16 byte-order mark, and character counts).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Every one of the 256 bytes decodes; the five bytes Windows-1252 leaves undefined map to
// U+0081, U+008D, U+008F, U+0090 and U+009D, as Windows does.
std::string AnsiToUtf8(std::string_view ansi);
// The one conversion of every writer of Windows-1252 text. Each character becomes one byte: a
// character the code page holds is written as it is; one it lacks becomes its nearest letter
// where there is one (Ł -> L, č -> c, ő -> o, ǻ -> å, fullwidth Ａ -> A; any other dash "-", any
// other blank " "), else "?" (Ω, 漢). A mark (U+0300 and the like) joins the letter before it
// (a, U+0308 -> ä) or is left out when the two make no letter of the code page; a mark after
// anything but a letter becomes "?". Invalid UTF-8 bytes become "?" as well. The conversion never
// writes a double quote, a control character or a path separator for a character that is not one.
std::string Utf8ToAnsi(std::string_view utf8);
// Whether every character of the text is one of Windows-1252's, so that Utf8ToAnsi keeps it as
// it is and the text comes back from the code page as written (false for invalid UTF-8).
bool FitsAnsi(std::string_view utf8);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// UTF-16 bytes in little- or big-endian order (no byte-order mark expected) to UTF-8.
std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian);

bool IsValidUtf8(std::string_view bytes);
// The bytes as valid UTF-8: every well-formed sequence kept, every other byte read as
// Windows-1252, so one stray byte costs only its own character.
std::string ToValidUtf8(std::string_view bytes);
// Decodes the code point at utf8[i] and moves i past it; kInvalidUtf8 for a malformed sequence
// (overlong forms and surrogates included), of which one byte is skipped.
inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;
char32_t NextUtf8CodePoint(std::string_view utf8, std::size_t& i);
// Number of UTF-16 units the UTF-8 text takes (the length rules of the system count these).
std::size_t Utf16Length(std::string_view utf8);

// How EscapeBytes writes the bytes a line of text cannot hold: a control byte (below 0x20, or
// 0x7F) and a byte that is not part of valid UTF-8, each as "\xHH" (upper-case hex digits).
enum class TEscapeStyle {
  // Tab is escaped too, and a "\" is written "\\", so the text reads back byte for byte (names
  // in records).
  Reversible,
  // Tab stays, and so does a "\" (log lines, whose paths keep their backslashes).
  Readable,
};
// Whether EscapeBytes would change the text.
bool NeedsEscape(std::string_view text, TEscapeStyle style);
// The text as valid UTF-8 on one line, every byte it cannot hold written "\xHH".
std::string EscapeBytes(std::string_view text, TEscapeStyle style);

enum class TBom { None, Utf8, Utf16LE, Utf16BE };
// The byte-order mark at the start of the bytes, and its length in *length.
TBom DetectBom(std::string_view bytes, std::size_t* length = nullptr);

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Text bytes of a file as UTF-8: a UTF-16 byte-order mark decides UTF-16, a UTF-8 mark is
// dropped; then the bytes are taken as UTF-8 when they are valid UTF-8, else as Windows-1252.
// With `utf8WithoutMark` false, bytes without any mark are always taken as Windows-1252.
std::string DecodeText(std::string_view bytes, bool utf8WithoutMark = true);

// The bytes of a text file that DecodeText reads back as `utf8`: Windows-1252 without a mark
// where every character fits and those bytes do not read as UTF-8 ("Ã¥" would), else UTF-8
// behind its byte-order mark, so no letter is lost to the code page.
std::string EncodeAnsiOrUtf8(std::string_view utf8);

}  // namespace platform
