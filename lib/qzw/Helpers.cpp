/*
 * Small string helpers over UTF-8 text, a walk over a data set's rows and lookup of a named
 * method. Pos and PadRight work in UTF-16 code units and convert back, so their positions and
 * lengths count those units rather than bytes. ForEach walks a query from its first row and
 * afterwards puts the cursor back where it was.
 */
#include "Helpers.h"

#include "platform/TextCase.h"

#include "platform/Encoding.h"

namespace qzw {

std::string AppendIfNotEmpty(std::string_view s, std::string_view text) {
  std::string r(s);
  if (IsNotEmpty(s)) r.append(text);
  return r;
}

std::string PathAppend(std::string_view s, std::string_view name) {
  std::string r(s);
  // An empty base gets the '/' too, so PathAppend("", "a") gives "/a".
  if (r.empty() || r.back() != '/') r += '/';
  return r.append(name);
}

std::string Append(std::string& s, std::string_view text) { return s.append(text); }

void AppendLine(std::string& s, std::string_view text) { s.append(text).append("\r\n"); }

std::string IfNotEmpty(std::string_view s, std::string_view value) {
  return std::string(IsNotEmpty(s) ? value : s);
}

// Returns a position counted from 1 in UTF-16 units, and 0 when not found or when sub is empty; an
// offset below 1 searches from the start, and Pos("aXbX", "X", 3) gives 4.
int Pos(std::string_view s, std::string_view sub, int offset) {
  if (sub.empty()) return 0;
  std::u16string u = platform::Utf8ToUtf16(s), v = platform::Utf8ToUtf16(sub);
  std::size_t start = offset < 1 ? 0 : static_cast<std::size_t>(offset - 1);
  if (start > u.size()) return 0;
  std::size_t p = u.find(v, start);
  return p == std::u16string::npos ? 0 : static_cast<int>(p + 1);
}

std::string Remove(std::string_view s, std::string_view sub) { return Replace(s, sub, ""); }

// The result is exactly length UTF-16 units: s is padded with c, or cut when longer; c above
// 0xFFFF pads with its surrogate pair, and above 0x10FFFF with U+FFFD.
std::string PadRight(std::string_view s, char32_t c, int length) {
  if (length <= 0) return "";
  std::u16string u = platform::Utf8ToUtf16(s);
  std::u16string fill;
  if (c >= 0x10000 && c <= 0x10FFFF) {
    fill += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    fill += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    fill += static_cast<char16_t>(c <= 0xFFFF ? c : 0xFFFD);
  }
  for (int i = 0; i < length; ++i) u += fill;
  u.resize(static_cast<std::size_t>(length));
  return platform::Utf16ToUtf8(u);
}

void ForEach(const IQZWDataSet& ADataSet, const std::function<void(const IQZWDataSet&)>& AProc) {
  TQZWQuery& q = ADataSet->DataSet();
  struct TRestore {
    TQZWQuery& Q;
    TQZWQuery::TBookmark Mark;
    ~TRestore() { Q.GotoBookmark(Mark); }
  } restore{q, q.GetBookmark()};
  for (q.First(); !q.Eof(); q.Next()) AProc(ADataSet);
}

platform::Variant TQZWDataModuleHelper::InvokeMethod(const std::vector<TQZWMethod>& AMethods, std::string_view AName,
                                                     const std::vector<platform::Variant>& AArguments) {
  // The first method whose argument count and name, compared regardless of case, both match is
  // called; no match gives an empty Variant rather than an error.
  for (const TQZWMethod& m : AMethods)
    if (m.ParamCount == static_cast<int>(AArguments.size()) && platform::SameText(m.Name, AName))
      return m.Call(AArguments);
  return platform::Variant();
}

}  // namespace qzw
