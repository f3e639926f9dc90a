#define PCRE2_CODE_UNIT_WIDTH 8
#include "NoCase.h"

#include <pcre2.h>

namespace platform {
namespace {

pcre2_code* Code(const std::shared_ptr<void>& p) { return static_cast<pcre2_code*>(p.get()); }

struct TMatchData {
  explicit TMatchData(pcre2_code* code) : FData(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~TMatchData() { pcre2_match_data_free(FData); }
  TMatchData(const TMatchData&) = delete;
  TMatchData& operator=(const TMatchData&) = delete;
  pcre2_match_data* FData;
};

bool AsciiSame(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TNoCaseRegex::TNoCaseRegex(std::string_view pattern, bool literal) {
  std::uint32_t options = PCRE2_UTF | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF;
  options |= literal ? PCRE2_LITERAL : PCRE2_DOTALL;  // PCRE2 allows no DOTALL with LITERAL
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                   &offset, nullptr);
  if (code) FCode = std::shared_ptr<void>(code, [](void* p) { pcre2_code_free(static_cast<pcre2_code*>(p)); });
}

bool TNoCaseRegex::FullMatch(std::string_view text) const {
  if (!FCode) return false;
  TMatchData md(Code(FCode));
  if (!md.FData) return false;
  int rc = pcre2_match(Code(FCode), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                       PCRE2_ANCHORED | PCRE2_ENDANCHORED, md.FData, nullptr);
  return rc >= 0;
}

bool TNoCaseRegex::Find(std::string_view text, std::size_t start, std::size_t& pos, std::size_t& length) const {
  if (!FCode || start > text.size()) return false;
  TMatchData md(Code(FCode));
  if (!md.FData) return false;
  int rc = pcre2_match(Code(FCode), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, md.FData,
                       nullptr);
  if (rc < 0) return false;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.FData);
  pos = ov[0];
  length = ov[1] - ov[0];
  return true;
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
  TNoCaseRegex re(a, true);
  if (!re.Valid()) return AsciiSame(a, b);  // `a` is not UTF-8: compare ASCII letters only
  return re.FullMatch(b);
}

std::string ReplaceTextNoCase(std::string_view s, std::string_view oldText, std::string_view newText) {
  if (oldText.empty()) return std::string(s);
  TNoCaseRegex re(oldText, true);
  std::string out;
  std::size_t from = 0, pos, len;
  if (!re.Valid()) {  // not UTF-8: exact occurrences only
    for (std::size_t p; (p = s.find(oldText, from)) != std::string_view::npos; from = p + oldText.size())
      out.append(s.substr(from, p - from)).append(newText);
    return out.append(s.substr(from));
  }
  while (re.Find(s, from, pos, len) && len > 0) {
    out.append(s.substr(from, pos - from)).append(newText);
    from = pos + len;
  }
  return out.append(s.substr(from));
}

}  // namespace platform
