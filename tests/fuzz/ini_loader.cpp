// The INI loader with its encodings: any bytes give an object (Windows-1252 takes every byte),
// the same bytes give the same object, and a file of valid UTF-8 without a mark reads as its text.
#include "FuzzCheck.h"
#include "TempFolder.h"
#include "platform/Encoding.h"
#include "platform/IniFile.h"
#include "qzw/IniLoader.h"
#include "qzw/Log.h"
#include "support/TempDir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (qzw::Log().SetEnabled(false), true);
  (void)quiet;
  const std::string bytes(fuzz::Text(data, size));
  const std::string file = fuzz::TempFolder() + "/book.rmf";
  testsupport::WriteFileBytes(file, bytes);

  auto first = qzw::LoadIniFile(file);
  fuzz::Check(first != nullptr, "every file that can be read gives an object");
  auto second = qzw::LoadIniFile(file);
  fuzz::Check(second != nullptr && second->GetText() == first->GetText(), "the same bytes give the same object");

  if (platform::IsValidUtf8(bytes) && platform::DetectBom(bytes) == platform::TBom::None) {
    platform::TIniFile text;
    text.SetText(bytes);
    fuzz::Check(first->GetText() == text.GetText(), "valid UTF-8 without a mark reads as its text");
  }
  return 0;
}
