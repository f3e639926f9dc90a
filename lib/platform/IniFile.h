// The system's INI files (RMF book files, ".processing" lock files, key-store hives), read and
// written with the Windows rules:
// - a line "[name]" opens a section; "key=value" lines inside a section are entries; a line whose
//   first non-blank character is ";" is a comment; entries before the first section are ignored;
// - section and key names match regardless of letter case; names and values are trimmed;
// - the first entry of a key wins; a section that appears twice is read as one, in file order;
// - CR, LF and CR LF all end a line.
//
// A TIniFile holds the whole file in memory. Loading takes the encoding from the byte-order mark:
// UTF-16 (either byte order) is read as UTF-16, a UTF-8 mark is skipped and the rest read as
// UTF-8, and a file without a mark is read as Windows-1252 (ANSI). UpdateFile writes the whole
// file in Windows-1252 (or, when a character of it has no place there, in UTF-8 behind its mark,
// so it reads back as written; a byte that is not UTF-8 is written as its Windows-1252 letter) with CR LF line ends under a temporary name in the same folder and renames
// it into place, so readers see the old or the new file, never a part. Lines the writers do not
// touch (comments, other entries) are kept as they stand. The file never begins with bytes that a
// reader takes for a byte-order mark: text that would (lines before the first section starting
// with "ÿþ", "þÿ" or "ï»¿") is written after an empty line, so it reads back as written.
//
// Every value written has its CR, LF and other control characters turned into blanks, so a value
// never splits its line; section and key names are cleaned the same way.
//
// Thread-safety: none of its own; one object is used by one thread at a time. Read-modify-write
// cycles of one file by several threads must be serialised by the caller.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TReplacingFile;

class TIniFile {
public:
  // An empty file in memory, without a file name.
  TIniFile();
  // Loads the file; a missing file gives an empty one. A file that exists but cannot be read
  // raises EFOpenError.
  explicit TIniFile(const std::string& fileName);

  const std::string& FileName() const { return FFileName; }
  // Whether the file was there when it was loaded (false for a missing one).
  bool FileFound() const { return FFileFound; }
  void SetFileName(const std::string& fileName) { FFileName = fileName; }

  // Replaces the whole content with the UTF-8 text (any line ends).
  void SetText(std::string_view utf8);
  // The whole content as UTF-8 text, every line ended by CR LF.
  std::string GetText() const;

  // The value of the first entry of the key in the section, or `defaultValue` when there is none.
  std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) const;
  // The value read as a 32-bit integer by the runtime's rules (TryStrToInt: an optional sign,
  // then decimal digits or hexadecimal ones after "$" or "0x"); `defaultValue` when the key is
  // missing or its value is not such a number.
  int ReadInteger(std::string_view section, std::string_view ident, int defaultValue) const;

  // Sets the value of the key's first entry, or adds the entry at the end of the section (and the
  // section at the end of the file when it is missing). Raises EArgumentException for a key name
  // that is blank.
  void WriteString(std::string_view section, std::string_view ident, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view ident, int value);
  // Removes every entry of the key from the section; nothing happens when there is none.
  void DeleteKey(std::string_view section, std::string_view ident);
  // Removes the section with all its lines; nothing happens when there is none.
  void EraseSection(std::string_view section);

  // The section's keys in file order, each once, spelt as at its first entry.
  std::vector<std::string> ReadSection(std::string_view section) const;
  // The sections in file order, each once, spelt as at its first header.
  std::vector<std::string> ReadSections() const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view ident) const;

  // Writes the whole content to FileName (Windows-1252, CR LF), replacing the file (synced unless
  // told not to, as WriteFileReplacing). Raises EFCreateError when it cannot be written,
  // EArgumentException when there is no file name.
  void UpdateFile(bool sync = true) const;
  // The same only while the file is there (WriteExistingFileReplacing): false, with nothing
  // written, when it was renamed or removed since.
  bool UpdateExistingFile(bool sync = true) const;
  // The whole content as UpdateFile writes it, synced under the temporary name only: the caller
  // puts it in place later (TReplacingFile::Commit, CommitIfAbsent) or drops it.
  std::unique_ptr<TReplacingFile> WriteAhead() const;

private:
  // The content as the file holds it; `sync` is set where the encoding asks for it.
  std::string FileBytes(bool& sync) const;
  struct TLine {
    std::string Text;       // the line as it stands, without its line end
    bool IsEntry = false;   // "key=value" with a key that is not blank
    std::string Key;        // trimmed key (entries)
    std::string FoldedKey;  // the key with letter case folded
    std::string Value;      // trimmed value (entries)
  };
  struct TSection {
    bool HasHeader = false;  // false only for the lines before the first header
    std::string Header;      // the header line as it stands
    std::string Name;        // trimmed name
    std::string FoldedName;
    std::vector<TLine> Lines;
  };

  static TLine ParseLine(std::string_view text);
  TLine* FindEntry(const std::string& foldedSection, const std::string& foldedKey);
  const TLine* FindEntry(const std::string& foldedSection, const std::string& foldedKey) const;

  std::string FFileName;
  bool FFileFound = false;
  std::vector<TSection> FSections;  // FSections[0]: the lines before the first header
};

}  // namespace platform
