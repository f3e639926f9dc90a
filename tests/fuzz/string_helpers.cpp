// The string helpers Before, After, their Last forms and Cut take a text apart so that the parts
// rebuild it. Input: the text, NUL, the separator.
#include "FuzzCheck.h"
#include "qzw/TypesHelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::Parts(fuzz::Text(data, size), 2);
  const std::string& s = parts[0];
  const std::string& sub = parts[1];
  if (sub.empty()) return 0;  // an empty separator never occurs

  if (s.find(sub) != std::string::npos) {
    fuzz::Check(qzw::Before(s, sub) + sub + qzw::After(s, sub) == s, "Before, the separator and After rebuild the text");
    fuzz::Check(qzw::BeforeLast(s, sub) + sub + qzw::AfterLast(s, sub) == s,
                "BeforeLast, the separator and AfterLast rebuild the text");
    fuzz::Check(qzw::Before(s, sub, true) == qzw::Before(s, sub) + sub, "Before with the separator ends with it");
    fuzz::Check(qzw::Before(s, sub).find(sub) == std::string::npos, "Before stops at the first separator");
    fuzz::Check(qzw::AfterLast(s, sub).find(sub) == std::string::npos, "AfterLast starts after the last one");
  }

  // Cutting off parts with their separators gives back the whole text, part by part.
  std::string rest = s, rebuilt;
  std::size_t steps = 0;
  while (!rest.empty()) {
    const std::size_t before = rest.size();
    rebuilt += qzw::Cut(rest, sub, true);
    fuzz::Check(rest.size() < before, "every cut shortens the text");
    ++steps;
  }
  fuzz::Check(rebuilt == s, "the cut parts rebuild the text");

  // Without the separators, the parts joined by it give the text (a separator that ends the text
  // leaves no part after it).
  rest = s;
  std::string joined;
  bool first = true, trailing = false;
  while (!rest.empty()) {
    if (!first) joined += sub;
    const bool found = rest.find(sub) != std::string::npos;
    joined += qzw::Cut(rest, sub);
    trailing = found && rest.empty();
    first = false;
  }
  fuzz::Check(joined + (trailing ? sub : "") == s, "the parts joined by the separator give the text");
  (void)steps;
  return 0;
}
