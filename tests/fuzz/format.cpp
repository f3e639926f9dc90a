// Format with outside text as the pattern: a text or EConvertError, never another failure, and
// no directive cut or overflowed.
#include "FuzzCheck.h"
#include "platform/Exception.h"
#include "platform/Format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024) return 0;
  using platform::Variant;
  static const std::vector<Variant> args = {
      Variant(42), Variant("tröskel"), Variant(2.5), Variant(std::int64_t(INT64_MIN)),
      Variant(std::uint64_t(UINT64_MAX)), Variant(1e308), Variant(-7), Variant(Variant::FromCurrency(-1e300)),
      Variant(true), Variant(std::string(500, 'x')),
  };
  const std::string_view pattern = fuzz::Text(data, size);
  try {
    const std::string text = platform::Format(pattern, args);
    // A pattern without directives is its own text.
    if (pattern.find('%') == std::string_view::npos) fuzz::Check(text == pattern, "plain text is kept");
  } catch (const platform::EConvertError&) {
  } catch (...) {
    fuzz::Check(false, "only EConvertError leaves Format");
  }
  return 0;
}
