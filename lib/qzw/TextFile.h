// A text file built in memory and written to disk in one piece: open it by name, write text and
// lines through chained calls, and the content is saved on Flush or when the last reference goes.
//
//   OpenTextFile(name)->WriteLn("[Job]")->WriteLn("copies = %d", {2});
//
// Flush writes the whole content (exactly its bytes, no byte-order mark) under a temporary name in
// the same folder and renames it into place, so a reader never sees a part of the file. Releasing
// the last reference flushes as well but never throws: a failure there is logged, and callers
// that need to know call Flush themselves.
//
// Thread-safety: none; one file object is used by one thread.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Format.h"
#include "platform/Object.h"

namespace qzw {

// The content's encoding: ANSI is Windows-1252; Unicode is UTF-16 little-endian.
enum class TTextEncoding { ANSI, UTF8, Unicode };

class IQZWTextFile;
using IQZWTextFilePtr = std::shared_ptr<IQZWTextFile>;

class IQZWTextFile {
public:
  virtual ~IQZWTextFile() = default;
  virtual std::string GetFileName() const = 0;
  virtual bool GetDirty() const = 0;
  virtual TTextEncoding GetEncoding() const = 0;
  virtual void SetFileName(const std::string& value) = 0;
  virtual void SetDirty(bool value) = 0;
  // Empties the content and flushes, so the file on disk becomes empty.
  virtual void Reset() = 0;
  // Writes the whole content to the file when it is dirty and clears Dirty; raises the file
  // error when the file cannot be written. Returns the file in either case.
  virtual IQZWTextFilePtr Flush() = 0;
  // Appends the text in the file's encoding and sets Dirty.
  virtual IQZWTextFilePtr Write(std::string_view AString) = 0;
  // Formats the pattern (a literal of ours) with the values, then writes the result.
  virtual IQZWTextFilePtr Write(std::string_view AString, platform::FormatArgs AValues) = 0;
  // Write, then CR LF.
  virtual IQZWTextFilePtr WriteLn(std::string_view AString) = 0;
  virtual IQZWTextFilePtr WriteLn(std::string_view AString, platform::FormatArgs AValues) = 0;

  IQZWTextFilePtr Write(std::string_view AString, std::initializer_list<platform::Variant> AValues) {
    return Write(AString, platform::FormatArgs(AValues.begin(), AValues.size()));
  }
  IQZWTextFilePtr WriteLn(std::string_view AString, std::initializer_list<platform::Variant> AValues) {
    return WriteLn(AString, platform::FormatArgs(AValues.begin(), AValues.size()));
  }
};

class TQZWTextFile final : public IQZWTextFile,
                           public platform::TObject,
                           public std::enable_shared_from_this<TQZWTextFile> {
public:
  // Content empty with the given encoding; when the file exists its bytes are loaded as they are
  // (no conversion, no byte-order mark handling) and writing continues after them. Dirty is
  // false. A file that exists but cannot be read raises EFOpenError.
  static std::shared_ptr<TQZWTextFile> Create(const std::string& AFileName, TTextEncoding AEncoding);
  // Content empty whatever the file holds; Dirty is false. The file on disk is untouched until the
  // first Flush, which replaces it whole.
  static std::shared_ptr<TQZWTextFile> CreateEmpty(const std::string& AFileName, TTextEncoding AEncoding);
  ~TQZWTextFile() override;
  std::string ClassName() const override { return "TQZWTextFile"; }

  std::string GetFileName() const override { return FFileName; }
  bool GetDirty() const override { return FDirty; }
  TTextEncoding GetEncoding() const override { return FEncoding; }
  void SetFileName(const std::string& value) override { FFileName = value; }
  void SetDirty(bool value) override { FDirty = value; }
  void Reset() override;
  IQZWTextFilePtr Flush() override;
  using IQZWTextFile::Write;
  using IQZWTextFile::WriteLn;
  IQZWTextFilePtr Write(std::string_view AString) override;
  IQZWTextFilePtr Write(std::string_view AString, platform::FormatArgs AValues) override;
  IQZWTextFilePtr WriteLn(std::string_view AString) override;
  IQZWTextFilePtr WriteLn(std::string_view AString, platform::FormatArgs AValues) override;

  // The content as encoded bytes.
  const std::string& Data() const { return FData; }

private:
  TQZWTextFile(const std::string& AFileName, TTextEncoding AEncoding, bool ALoad);

  std::string FFileName;
  std::string FData;
  TTextEncoding FEncoding;
  bool FDirty = false;
};

// A text file in the ANSI code page (Windows-1252).
IQZWTextFilePtr OpenTextFile(const std::string& AFileName);
// A new text file in the ANSI code page that replaces whatever the file holds: nothing appears
// under its name until the first Flush (or the release) puts the whole content there at once.
// A reader that takes the file as soon as it appears thus never sees it empty or in part.
IQZWTextFilePtr RewriteTextFile(const std::string& AFileName);

}  // namespace qzw
