/*
 * Keeps the whole file content as encoded bytes in memory, converts each write into the chosen
 * encoding and appends it, and writes the content to disk with WriteFileReplacing when it is
 * dirty. Flush and the destructor share the dirty flag; only the destructor catches and logs write
 * errors.
 */
#include "TextFile.h"

#include "Log.h"
#include "platform/Encoding.h"
#include "platform/FileContent.h"

namespace qzw {

TQZWTextFile::TQZWTextFile(const std::string& AFileName, TTextEncoding AEncoding, bool ALoad)
    : FFileName(AFileName), FEncoding(AEncoding) {
  if (!ALoad) return;
  // A missing file leaves the content empty; loaded bytes are kept unchanged, so later writes
  // follow them.
  if (auto bytes = platform::ReadFileBytes(AFileName)) FData = std::move(*bytes);
}

std::shared_ptr<TQZWTextFile> TQZWTextFile::Create(const std::string& AFileName, TTextEncoding AEncoding) {
  // The constructor is private, so make_shared cannot reach it; a shared owner must exist before
  // Flush or Write call shared_from_this.
  return std::shared_ptr<TQZWTextFile>(new TQZWTextFile(AFileName, AEncoding, true));
}

std::shared_ptr<TQZWTextFile> TQZWTextFile::CreateEmpty(const std::string& AFileName, TTextEncoding AEncoding) {
  return std::shared_ptr<TQZWTextFile>(new TQZWTextFile(AFileName, AEncoding, false));
}

TQZWTextFile::~TQZWTextFile() {
  if (!FDirty) return;
  try {
    platform::WriteFileReplacing(FFileName, FData);
  } catch (...) {
    // A destructor must not throw, so the failure is only logged and the unsaved content is lost.
    Log().Send("TQZWTextFile.Destroy", std::current_exception(), false);
  }
}

void TQZWTextFile::Reset() {
  FData.clear();
  FDirty = true;
  Flush();
}

IQZWTextFilePtr TQZWTextFile::Flush() {
  if (FDirty) {
    platform::WriteFileReplacing(FFileName, FData);
    FDirty = false;
  }
  return shared_from_this();
}

IQZWTextFilePtr TQZWTextFile::Write(std::string_view AString) {
  switch (FEncoding) {
    case TTextEncoding::ANSI:
      FData += platform::Utf8ToAnsi(AString);
      break;
    case TTextEncoding::UTF8:
      FData += AString;
      break;
    case TTextEncoding::Unicode:
      // Each UTF-16 unit is stored low byte first: 'A' (0x0041) gives the bytes 0x41, 0x00.
      for (char16_t unit : platform::Utf8ToUtf16(AString)) {
        FData += static_cast<char>(unit & 0xFF);
        FData += static_cast<char>(unit >> 8);
      }
      break;
  }
  FDirty = true;
  return shared_from_this();
}

IQZWTextFilePtr TQZWTextFile::Write(std::string_view AString, platform::FormatArgs AValues) {
  return Write(platform::Format(AString, AValues));
}

IQZWTextFilePtr TQZWTextFile::WriteLn(std::string_view AString) {
  Write(AString);
  return Write("\r\n");
}

IQZWTextFilePtr TQZWTextFile::WriteLn(std::string_view AString, platform::FormatArgs AValues) {
  return WriteLn(platform::Format(AString, AValues));
}

IQZWTextFilePtr OpenTextFile(const std::string& AFileName) {
  return TQZWTextFile::Create(AFileName, TTextEncoding::ANSI);
}

IQZWTextFilePtr RewriteTextFile(const std::string& AFileName) {
  return TQZWTextFile::CreateEmpty(AFileName, TTextEncoding::ANSI);
}

}  // namespace qzw
