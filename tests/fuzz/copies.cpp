// The copies a book asks for ("copies" of "DDP", the label's "vev:copies", as the RMF file writes
// them): any text gives at least one copy; a count over what a job may have is said to be too
// many, and a decimal number asks for its own value, a number too big for a count for more than a
// job may have, never for one.
#include <climits>
#include <string>

#include "FuzzCheck.h"
#include "ProducerThreadUnit.h"
#include "qzw/TypesHelpers.h"

namespace {

// A decimal number (a sign, then digits): its sign and digits without leading zeros.
bool Decimal(const std::string& text, bool& negative, std::string& digits) {
  std::size_t i = 0;
  negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
  if (i >= text.size() || text.find_first_not_of("0123456789", i) != std::string::npos) return false;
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
  bool negative;
  std::string digits;
  if (Decimal(copies.Written, negative, digits)) {
    const bool big = digits.size() > 10 || (digits.size() == 10 && digits > "2147483647");
    const int expected = negative || digits.empty() ? 1 : big ? INT_MAX : std::max(1, std::stoi(digits));
    fuzz::Check(copies.Count == expected, "a decimal number asks for its value, one too big for too many");
  }
  return 0;
}
