/*
 * Reads the JSON configuration file and wraps parsed JSON in ISuperObject, a read-only view that
 * points at one node and keeps the whole parsed tree alive through a shared root. Member lookups
 * treat a missing member and a JSON null alike and give empty, false or 0, while the As*
 * conversions coerce between JSON kinds. The file name is the one given to SetConfigFileName, or
 * else varnor.conf in the application folder. TryReadConfigFile reports why a read failed, and
 * ReadConfigFile retries it before logging and raising.
 */
#include "ConfigFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "Enums.h"
#include "Log.h"
#include "Misc.h"
#include "platform/Clock.h"
#include "platform/Convert.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/FileContent.h"
#include "platform/FileSystem.h"
#include "platform/JsonDepth.h"
#include "platform/JsonError.h"

namespace qzw {
namespace {

using TJson = nlohmann::ordered_json;

// Guards gConfigFileName, which may be set and read from any thread.
std::mutex gNameLock;
std::string gConfigFileName;  // empty: the default

// The whole file, or false (with the reason) when it cannot be opened or read; only a regular
// file is read. A shared lock is taken while reading, so a writer that locks the file keeps
// readers out until it is done.
bool ReadWholeFile(const std::string& name, std::string& bytes, std::string& why) {
  int error = 0;
  const platform::TFd fd = platform::OpenRegularFile(name, 0, error);
  if (!fd) {
    why = platform::OpenErrorReason(error);
    return false;
  }
  // With LOCK_NB, a file held by an exclusive lock fails at once instead of blocking, and
  // ReadConfigFile's retries give the writer time.
  if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
    why = "it is being written";
    return false;
  }
  std::string data;
  if (!platform::ReadAll(fd.Get(), data)) {
    why = platform::SysErrorMessage(errno);
    return false;
  }
  bytes = std::move(data);
  return true;
}

}  // namespace

ISuperObject::ISuperObject() : ISuperObject(TJson::object()) {}

ISuperObject::ISuperObject(TJson value) {
  // Every view taken from this tree shares the root, so FNode stays valid as long as any of those
  // views lives.
  auto root = std::make_shared<const TJson>(std::move(value));
  FNode = root.get();
  FRoot = std::move(root);
}

ISuperObject ISuperObject::Parse(std::string_view text) {
  // The nesting depth is checked on the raw text, so a text nested too deeply raises EConvertError
  // before the parser sees it.
  if (!platform::JsonDepthWithin(text))
    throw platform::EConvertError("JSON text nested deeper than " + std::to_string(platform::kMaxJsonDepth) +
                                  " levels");
  return ISuperObject(TJson::parse(text));
}

const TJson* ISuperObject::Member(std::string_view name) const {
  if (!FNode->is_object()) return nullptr;
  auto it = FNode->find(name);
  if (it == FNode->end() || it->is_null()) return nullptr;
  return &*it;
}

ISuperObject ISuperObject::O(std::string_view name) const {
  const TJson* m = Member(name);
  // A member that is not an object gives a new empty object rather than an error.
  if (!m || !m->is_object()) return ISuperObject();
  return ISuperObject(FRoot, m);
}

std::string ISuperObject::S(std::string_view name) const {
  const TJson* m = Member(name);
  return m ? ISuperObject(FRoot, m).AsString() : std::string();
}

bool ISuperObject::B(std::string_view name) const {
  const TJson* m = Member(name);
  return m ? ISuperObject(FRoot, m).AsBoolean() : false;
}

std::int64_t ISuperObject::I(std::string_view name) const {
  const TJson* m = Member(name);
  return m ? ISuperObject(FRoot, m).AsInteger() : 0;
}

bool ISuperObject::Contains(std::string_view name) const { return Member(name) != nullptr; }

std::size_t ISuperObject::Count() const { return FNode->is_object() ? FNode->size() : 0; }

std::vector<TSuperMember> ISuperObject::Members() const {
  std::vector<TSuperMember> members;
  if (!FNode->is_object()) return members;
  // Each member view shares FRoot; ordered_json keeps the members in the order of the text.
  for (auto it = FNode->begin(); it != FNode->end(); ++it) members.push_back({it.key(), ISuperObject(FRoot, &*it)});
  return members;
}

std::string ISuperObject::AsString() const {
  if (FNode->is_string()) return FNode->get<std::string>();
  if (FNode->is_null()) return "";
  // Numbers, booleans, arrays and objects are dumped compactly; invalid UTF-8 inside strings is
  // replaced instead of raising.
  return FNode->dump(-1, ' ', false, TJson::error_handler_t::replace);
}

bool ISuperObject::AsBoolean() const {
  if (FNode->is_boolean()) return FNode->get<bool>();
  if (FNode->is_number_integer()) return FNode->get<std::int64_t>() != 0;
  if (FNode->is_number_unsigned()) return FNode->get<std::uint64_t>() != 0;
  if (FNode->is_number_float()) return FNode->get<double>() != 0;
  // A text counts as true only when its trimmed form equals "true" under Equals; null, arrays,
  // objects and every other text are false.
  if (FNode->is_string()) return Equals(Trim(FNode->get<std::string>()), "true", true);
  return false;
}

std::int64_t ISuperObject::AsInteger() const {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (FNode->is_number_unsigned()) {
    auto v = FNode->get<std::uint64_t>();
    // Values above the Int64 maximum clamp to it: 18446744073709551615 gives 9223372036854775807.
    return v > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(v);
  }
  if (FNode->is_number_integer()) return FNode->get<std::int64_t>();
  if (FNode->is_number_float()) {
    // Floats are truncated toward zero and clamped: 2.9 gives 2, -2.9 gives -2, 1e30 gives the
    // maximum and NaN gives 0.
    double v = std::trunc(FNode->get<double>());
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return kMax;
    if (v <= -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(v);
  }
  if (FNode->is_boolean()) return FNode->get<bool>() ? 1 : 0;
  std::int64_t v = 0;
  // A text is trimmed and parsed with TryStrToInt64; any text it rejects gives 0, as do null,
  // arrays and objects.
  if (FNode->is_string() && platform::TryStrToInt64(Trim(FNode->get<std::string>()), v)) return v;
  return 0;
}

std::string ConfigFileName() {
  {
    std::lock_guard g(gNameLock);
    if (!gConfigFileName.empty()) return gConfigFileName;
  }
  // The default name is built anew on each call, outside the lock.
  return AppFolder() + "varnor.conf";
}

void SetConfigFileName(const std::string& fileName) {
  std::lock_guard g(gNameLock);
  gConfigFileName = fileName;
}

std::optional<ISuperObject> TryReadConfigFile(std::string* why) {
  const std::string fileName = ConfigFileName();
  // A missing file is no error: it reads as an empty object.
  if (!platform::PathExists(fileName)) return ISuperObject();
  std::string reason;
  std::string text;
  try {
    std::string bytes;
    if (ReadWholeFile(fileName, bytes, reason)) {
      text = platform::DecodeText(bytes);
      ISuperObject parsed = ISuperObject::Parse(text);
      // A valid JSON text whose top is an array or a scalar is refused with a reason of its own.
      if (parsed.IsObject()) return parsed;
      reason = "the text is no JSON object";
    }
  } catch (const nlohmann::json::parse_error& e) {
    reason = platform::JsonParseErrorText(e, text);
  } catch (const std::exception& e) {
    // Exceptions derived from std::exception, from decoding, the depth check and elsewhere, become
    // the reason instead of leaving the function.
    reason = e.what();
  }
  if (why) *why = reason;
  return std::nullopt;
}

ISuperObject ReadConfigFile() {
  ISuperObject jSettings;
  std::string why;
  // Each failed attempt sleeps 500 ms before Retry may try again; why holds the reason from the
  // latest attempt.
  bool read = Retry(3, [&](int, bool& done) {
    if (auto attempt = TryReadConfigFile(&why)) {
      jSettings = *attempt;
      done = true;
      return;
    }
    platform::Sleep(500);
  });
  if (!read) {
    Log().Send(TLogLevel::Error, "The configuration file %s cannot be used: %s", {ConfigFileName(), why});
    // The reason goes only to the log, while the exception carries a fixed message for the user.
    throw platform::Exception("Misslyckades hämta inställningarna");
  }
  return jSettings;
}

}  // namespace qzw
