// The shared configuration file "varnor.conf" in the program folder, and the JSON object view
// its readers use.
//
// ISuperObject is a handle on one value of a parsed JSON document (copies share the document,
// which never changes after parsing). Members keep the file's order. Asking for a member that
// is missing or null gives the empty answer of its kind: an empty object, "", false or 0, so a
// caller never holds a missing object. Member names compare exactly.
//
// Thread-safety: ConfigFileName, SetConfigFileName and ReadConfigFile may run on any thread;
// each ReadConfigFile reads the file anew. An ISuperObject may be read from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qzw {

struct TSuperMember;

class ISuperObject {
public:
  // An empty object.
  ISuperObject();
  explicit ISuperObject(nlohmann::ordered_json value);
  // Parses JSON text (UTF-8); raises nlohmann::json::exception for text that is not JSON and
  // platform::EConvertError for arrays or objects nested deeper than platform::kMaxJsonDepth.
  static ISuperObject Parse(std::string_view text);

  // The member as an object: an empty object when it is missing, null or no object.
  ISuperObject O(std::string_view name) const;
  // The member as text, Boolean and integer; "", false and 0 when missing or null.
  std::string S(std::string_view name) const;
  bool B(std::string_view name) const;
  std::int64_t I(std::string_view name) const;
  // The member is present and not null.
  bool Contains(std::string_view name) const;
  // The number of members (0 for a value that is no object).
  std::size_t Count() const;
  // The members in the file's order, each with its name and value.
  std::vector<TSuperMember> Members() const;

  // This value itself as text, Boolean and integer: strings as they are, numbers and Booleans
  // in JSON form ("true"), objects and arrays as JSON text; Booleans from true/false, numbers
  // (not 0) and the texts "true"/"false"; integers from numbers (fractions cut off), Booleans
  // and integer texts. Anything else gives "", false or 0.
  std::string AsString() const;
  bool AsBoolean() const;
  std::int64_t AsInteger() const;
  bool IsObject() const { return FNode->is_object(); }
  bool IsNull() const { return FNode->is_null(); }
  const nlohmann::ordered_json& Json() const { return *FNode; }

private:
  ISuperObject(std::shared_ptr<const nlohmann::ordered_json> root, const nlohmann::ordered_json* node)
      : FRoot(std::move(root)), FNode(node) {}
  const nlohmann::ordered_json* Member(std::string_view name) const;

  std::shared_ptr<const nlohmann::ordered_json> FRoot;
  const nlohmann::ordered_json* FNode;
};

struct TSuperMember {
  std::string Name;
  ISuperObject Value;
};

// AppFolder() + "varnor.conf", unless another file was set.
std::string ConfigFileName();
// Points the configuration at another file (tests); an empty name restores the default.
void SetConfigFileName(const std::string& fileName);

// The parsed configuration file. A missing file gives an empty object at once. A file that
// cannot be read or is not a JSON object (nesting deeper than platform::kMaxJsonDepth counts as
// invalid) is tried three times, with a 500 ms pause after each failure, and then
// "Misslyckades hämta inställningarna" is raised. The text is decoded by its
// byte-order mark (UTF-8, UTF-16 LE/BE); without one, as UTF-8 when it is valid UTF-8, else as
// Windows-1252.
ISuperObject ReadConfigFile();
// One attempt of ReadConfigFile without its pause: nothing when the file cannot be read or parsed
// (`why`, when given, then says why: the system's error, or the parser's message with the line
// and column). When all three attempts of ReadConfigFile fail, it logs that reason with the
// file's name as an Error before it raises.
std::optional<ISuperObject> TryReadConfigFile(std::string* why = nullptr);

}  // namespace qzw
