// The copies a book asks for ("copies" of "DDP", the label's "vev:copies", as the RMF file writes
// them): any text gives at least one copy; a count over what a job may have is said to be too
// many, and a whole number, decimal or hexadecimal, asks for its own value, a number too big for
// a count for more than a job may have, never for one.
#include <climits>
#include <string>

#include "FuzzCheck.h"
#include "ProducerThreadUnit.h"
#include "qzw/TypesHelpers.h"

namespace {

// A whole number (a sign, then decimal digits, or "$", "x" or "0x" and hexadecimal ones): its
// sign, whether it is hexadecimal, and its digits without leading zeros.
bool WholeNumber(const std::string& text, bool& negative, bool& hex, std::string& digits) {
  std::size_t i = 0;
  negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
  hex = true;
  if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0)
    i += 2;
  else if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X'))
    i += 1;
  else
    hex = false;
  if (i >= text.size() || text.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789", i) != std::string::npos)
    return false;
  digits = text.substr(i);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::Text(data, size));
  const auto copies = varnor::TProducerThread::ReadCopies(text);
  fuzz::Check(copies.Count >= 1, "at least one copy");
  fuzz::Check(copies.TooMany() == (copies.Count > varnor::TProducerThread::kMaxCopies), "too many is over the limit");
  fuzz::Check(copies.Written == qzw::Trim(text), "the text is kept as written");
  bool negative, hex;
  std::string digits;
  if (WholeNumber(copies.Written, negative, hex, digits)) {
    const bool big = hex ? digits.size() > 8 || (digits.size() == 8 && std::stoul(digits, nullptr, 16) > INT_MAX)
                         : digits.size() > 10 || (digits.size() == 10 && digits > "2147483647");
    const int expected =
        negative || digits.empty() ? 1 : big ? INT_MAX : std::max(1, static_cast<int>(std::stol(digits, nullptr, hex ? 16 : 10)));
    fuzz::Check(copies.Count == expected, "a whole number asks for its value, one too big for too many");
  }
  return 0;
}
