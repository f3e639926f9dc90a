#include "Autostart.h"

#include <filesystem>
#include <system_error>

#include "Exception.h"
#include "FileContent.h"
#include "FileSystem.h"
#include "KnownFolders.h"

namespace platform {
namespace {

// One argument of the Exec key: in double quotes, with ", `, $ and \ escaped by a backslash.
std::string QuoteArgument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// A value of the string kind: backslashes and line-breaking characters escaped, so the value
// stays one line and reads back as written; in the Exec key "%" is doubled (no field codes).
std::string EscapeValue(const std::string& text, bool exec) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '%': value += exec ? "%%" : "%"; break;
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\r': value += "\\r"; break;
      case '\t': value += "\\t"; break;
      default: value += c;
    }
  }
  return value;
}

}  // namespace

std::string AutostartFileName(const std::string& name) {
  return JoinPath(JoinPath(ConfigHomeFolder(), "autostart"), SafeFileNamePart(name) + ".desktop");
}

void WriteAutostartEntry(const std::string& name, const std::string& program, const std::string& parameters) {
  const std::string fileName = AutostartFileName(name);
  std::error_code ec;
  std::filesystem::create_directories(ExtractFileDir(fileName), ec);
  if (ec) throw EFCreateError("Cannot create folder " + ExtractFileDir(fileName) + ". " + ec.message(), ec.value());
  const std::string text = "[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=" + EscapeValue(name, false) + "\n"
                     "Exec=" + EscapeValue(QuoteArgument(program) + " " + parameters, true) + "\n"
                     "X-GNOME-Autostart-enabled=true\n";
  WriteFileReplacing(fileName, text);
}

}  // namespace platform
