// The configurator's save: for any "varnor.conf" bytes and any two folder texts, either the file
// is left byte for byte as it was (an error), or it reads back, by the readers' rule, with the two
// folders as given and every other member as the file held it.
#include "FuzzCheck.h"
#include "TempFolder.h"
#include "konfig/MainFormLogic.h"
#include "platform/Encoding.h"
#include "qzw/ConfigFile.h"
#include "support/TempDir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The file's bytes, then the two folders (taken as the window would hold them: UTF-8).
  const auto parts = fuzz::Parts(fuzz::Text(data, size), 3);
  const std::string& bytes = parts[0];
  const std::string download = platform::DecodeText(parts[1]);
  const std::string books = platform::DecodeText(parts[2]);

  static const std::string file = fuzz::TempFolder() + "/varnor.conf";
  static const bool named = (qzw::SetConfigFileName(file), true);
  (void)named;
  testsupport::WriteFileBytes(file, bytes);
  const auto before = qzw::TryReadConfigFile();

  try {
    legimus::konfig::WriteFoldersToConfig(file, download, books);
  } catch (const std::exception&) {
    fuzz::Check(!before, "only a file that cannot be read is refused");
    fuzz::Check(testsupport::ReadFileBytes(file) == bytes, "a refused file is left as it was");
    return 0;
  }
  fuzz::Check(before.has_value(), "a file that cannot be read is not written");
  const auto after = qzw::TryReadConfigFile();
  fuzz::Check(after.has_value(), "the written file reads");
  fuzz::Check(after->O("Paths").S("Download Folder") == download, "the download folder reads back as given");
  fuzz::Check(after->O("Paths").S("Books Folder") == books, "the books folder reads back as given");
  nlohmann::ordered_json expected = before->Json();
  nlohmann::ordered_json& paths = expected["Paths"];
  if (!paths.is_object()) paths = nlohmann::ordered_json::object();
  paths["Download Folder"] = download;
  paths["Books Folder"] = books;
  fuzz::Check(after->Json() == expected, "every other member is kept in its place");
  return 0;
}
