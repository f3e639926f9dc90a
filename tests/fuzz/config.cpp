// The configuration reader: any bytes of "varnor.conf" give the parsed object or a failed
// attempt, never anything else; every member of a parsed object can be asked for as each kind.
#include "FuzzCheck.h"
#include "TempFolder.h"
#include "platform/Encoding.h"
#include "platform/JsonDepth.h"
#include "qzw/ConfigFile.h"
#include "support/TempDir.h"

namespace {

void Walk(const qzw::ISuperObject& o, int depth) {
  const auto members = o.Members();
  fuzz::Check(members.size() == o.Count(), "the members are as many as the count");
  for (const auto& m : members) {
    (void)o.S(m.Name);
    (void)o.B(m.Name);
    (void)o.I(m.Name);
    fuzz::Check(o.Contains(m.Name) == !m.Value.IsNull(), "a member is there unless it is null");
    if (depth < 8) Walk(o.O(m.Name), depth + 1);
  }
  (void)o.AsString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(fuzz::Text(data, size));
  const std::string text = platform::DecodeText(bytes);
  fuzz::Check(platform::IsValidUtf8(text), "the decoded text is UTF-8");

  std::optional<qzw::ISuperObject> parsed;
  try {
    parsed = qzw::ISuperObject::Parse(text);
    fuzz::Check(platform::JsonDepthWithin(text), "nothing nested past the limit is parsed");
  } catch (const std::exception&) {
    // not JSON, or nested too deep
  }
  if (parsed) Walk(*parsed, 0);

  static const std::string file = fuzz::TempFolder() + "/varnor.conf";
  static const bool named = (qzw::SetConfigFileName(file), true);
  (void)named;
  testsupport::WriteFileBytes(file, bytes);
  const auto read = qzw::TryReadConfigFile();
  fuzz::Check(read.has_value() == (parsed && parsed->IsObject()), "the file reads exactly when its text is an object");
  if (read) fuzz::Check(read->AsString() == parsed->AsString(), "the file reads as its text");
  return 0;
}
