// The configuration reader: any bytes of "varnor.conf" give the parsed object or a failed
// attempt, never anything else; every member of a parsed object can be asked for as each kind.
#include <algorithm>

#include "FuzzCheck.h"
#include "TempFolder.h"
#include "platform/Encoding.h"
#include "platform/JsonDepth.h"
#include "platform/JsonError.h"
#include "qzw/ConfigFile.h"
#include "support/TempDir.h"

namespace {

// Asks for every member of a parsed object as a string, a boolean, an integer and an object, so
// each accessor meets values of every kind; the recursion stops after eight levels.
void Walk(const qzw::ISuperObject& o, int depth) {
  const auto members = o.Members();
  fuzz::Check(members.size() == o.Count(), "the members are as many as the count");
  for (const auto& m : members) {
    (void)o.S(m.Name);
    (void)o.B(m.Name);
    (void)o.I(m.Name);
    // A null member still counts in Members and Count, but Contains reports it absent.
    fuzz::Check(o.Contains(m.Name) == !m.Value.IsNull(), "a member is there unless it is null");
    if (depth < 8) Walk(o.O(m.Name), depth + 1);
  }
  (void)o.AsString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(fuzz::Text(data, size));
  // The raw bytes are decoded first, so the parser only ever sees UTF-8, whatever the input held.
  const std::string text = platform::DecodeText(bytes);
  fuzz::Check(platform::IsValidUtf8(text), "the decoded text is UTF-8");

  std::optional<qzw::ISuperObject> parsed;
  try {
    parsed = qzw::ISuperObject::Parse(text);
    // Reached only when Parse returned; text nested past the limit is expected to throw instead
    // and land in the std::exception handler.
    fuzz::Check(platform::JsonDepthWithin(text), "nothing nested past the limit is parsed");
  } catch (const nlohmann::json::parse_error& e) {
    const platform::TJsonParseFault fault = platform::JsonParseFault(e, text);
    fuzz::Check(fault.Line >= 1 && fault.Line <= 1 + std::count(text.begin(), text.end(), '\n'), "the line is in the text");
    fuzz::Check(fault.Column >= 1 && static_cast<std::size_t>(fault.Column) <= platform::Utf16Length(text) + 1,
                "the column is in the text");
    fuzz::Check(fault.Detail.find("json.exception") == std::string::npos && !fault.Detail.empty(),
                "the parse error is said in words, without the parser's code");
  } catch (const std::exception&) {
    // nested too deep
  }
  if (parsed) Walk(*parsed, 0);

  // Static, so the file is named once per process and every input overwrites the same file.
  static const std::string file = fuzz::TempFolder() + "/varnor.conf";
  static const bool named = (qzw::SetConfigFileName(file), true);
  (void)named;
  testsupport::WriteFileBytes(file, bytes);
  std::string why;
  const auto read = qzw::TryReadConfigFile(&why);
  // A text that parsed to an array or a number must fail to read, just as one that did not parse.
  fuzz::Check(read.has_value() == (parsed && parsed->IsObject()), "the file reads exactly when its text is an object");
  fuzz::Check(read || (!why.empty() && why.find("json.exception") == std::string::npos),
              "a file that cannot be used says why in words");
  if (read) fuzz::Check(read->AsString() == parsed->AsString(), "the file reads as its text");
  return 0;
}
