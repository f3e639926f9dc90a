/*
 * Holds an INI file as a list of sections, each keeping its lines as read, so GetText writes back
 * untouched lines verbatim. FSections[0] is the headerless part before the first header; both
 * constructors and SetText create it first, because parsing appends to FSections.back(). Lookups
 * compare trimmed, case-folded names and scan every section in order, so a repeated section acts
 * as one and the first matching entry wins. Writers edit or add lines in place. FileBytes chooses
 * the encoding, and UpdateFile, UpdateExistingFile and WriteAhead store the result.
 */
#include "IniFile.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "Convert.h"
#include "Encoding.h"
#include "Exception.h"
#include "FileContent.h"
#include "Text.h"
#include "TextCase.h"

namespace platform {

// Even an empty file needs FSections[0], since parsing and lookups assume it is there.
TIniFile::TIniFile() { FSections.emplace_back(); }

TIniFile::TIniFile(const std::string& fileName) : FFileName(fileName) {
  FSections.emplace_back();
  // Only when bytes come back is the file marked found and parsed; otherwise the object stays
  // empty but keeps its name for a later write.
  if (auto bytes = ReadFileBytes(fileName)) {
    FFileFound = true;
    SetText(DecodeText(*bytes, false));
  }
}

// Text is always kept as it stands, so comments, lines without "=" and lines with a blank key
// survive a rewrite as non-entries. The first "=" splits the line: "  Name = a=b " gives key
// "Name" and value "a=b".
TIniFile::TLine TIniFile::ParseLine(std::string_view text) {
  TLine line;
  line.Text = std::string(text);
  std::string_view t = TrimView(text);
  if (t.empty() || t.front() == ';') return line;
  auto eq = t.find('=');
  if (eq == std::string_view::npos) return line;
  std::string_view key = TrimView(t.substr(0, eq));
  if (key.empty()) return line;
  line.IsEntry = true;
  line.Key = std::string(key);
  line.FoldedKey = FoldCase(key);
  line.Value = std::string(TrimView(t.substr(eq + 1)));
  return line;
}

void TIniFile::SetText(std::string_view text) {
  FSections.clear();
  FSections.emplace_back();
  std::size_t pos = 0;
  while (pos < text.size()) {
    // CR, LF and CR LF each end one line: "a\r\nb" gives "a" and "b", "a\r\rb" gives "a", "" and
    // "b", and a final line end adds no empty line.
    std::size_t end = text.find_first_of("\r\n", pos);
    std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos) {
      pos = text.size();
    } else {
      pos = end + 1;
      if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    std::string_view t = TrimView(raw);
    // The name is the trimmed text up to the first "]", or to the end of the line when there is
    // none: "[ Books ] x" names "Books", and the trailing text survives only in Header.
    if (!t.empty() && t.front() == '[') {
      auto close = t.find(']');
      std::string_view name = TrimView(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      TSection section;
      section.HasHeader = true;
      section.Header = std::string(raw);
      section.Name = std::string(name);
      section.FoldedName = FoldCase(name);
      FSections.push_back(std::move(section));
      continue;
    }
    // Lines before any header go into FSections[0]; lookups never match there, because it has no
    // header.
    FSections.back().Lines.push_back(ParseLine(raw));
  }
}

// Every line, the last included, gets CR LF, so loading and saving adds a final line end where the
// file lacked one.
std::string TIniFile::GetText() const {
  std::string out;
  for (const auto& section : FSections) {
    if (section.HasHeader) {
      out += section.Header;
      out += "\r\n";
    }
    for (const auto& line : section.Lines) {
      out += line.Text;
      out += "\r\n";
    }
  }
  return out;
}

// The search goes on past the first matching section, so a key missing from the first copy of a
// repeated section is found in a later one.
const TIniFile::TLine* TIniFile::FindEntry(const std::string& foldedSection, const std::string& foldedKey) const {
  for (const auto& section : FSections) {
    if (!section.HasHeader || section.FoldedName != foldedSection) continue;
    for (const auto& line : section.Lines)
      if (line.IsEntry && line.FoldedKey == foldedKey) return &line;
  }
  return nullptr;
}

TIniFile::TLine* TIniFile::FindEntry(const std::string& foldedSection, const std::string& foldedKey) {
  // The non-const overload reuses the const search; the const_cast only removes the constness that
  // std::as_const added.
  return const_cast<TLine*>(std::as_const(*this).FindEntry(foldedSection, foldedKey));
}

std::string TIniFile::ReadString(std::string_view section, std::string_view ident,
                                 std::string_view defaultValue) const {
  const TLine* line = FindEntry(FoldCase(TrimView(section)), FoldCase(TrimView(ident)));
  return line ? line->Value : std::string(defaultValue);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view ident, int defaultValue) const {
  const TLine* line = FindEntry(FoldCase(TrimView(section)), FoldCase(TrimView(ident)));
  int value = 0;
  // A key that is present but not a number gives defaultValue, just as a missing one does.
  return line && TryStrToInt(line->Value, value) ? value : defaultValue;
}

void TIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  const std::string name(TrimView(OneLine(section)));
  const std::string key(TrimView(OneLine(ident)));
  if (key.empty()) throw EArgumentException("An INI key name must not be blank");
  // Such a line would read back as a section header, a comment, or another key.
  if (key.front() == '[' || key.front() == ';' || key.find('=') != std::string::npos)
    throw EArgumentException("An INI key name must not start with [ or ; or hold =");
  const std::string folded = FoldCase(name);
  // Building the entry through ParseLine gives it the same key, folded key and trimmed value that
  // reloading the file would.
  const TLine entry = ParseLine(key + "=" + OneLine(value));

  // Only the first entry is replaced; later duplicates stay in the file but are never read.
  if (TLine* line = FindEntry(folded, entry.FoldedKey)) {
    *line = entry;
    return;
  }
  for (auto& s : FSections) {
    if (!s.HasHeader || s.FoldedName != folded) continue;
    // After the section's last line that is not blank, so blank lines between sections stay.
    auto at = s.Lines.end();
    while (at != s.Lines.begin() && TrimView(std::prev(at)->Text).empty()) --at;
    s.Lines.insert(at, entry);
    return;
  }
  // A missing section goes at the end of the file as "[name]", after whatever lines the last
  // section ends with.
  TSection added;
  added.HasHeader = true;
  added.Header = "[" + name + "]";
  added.Name = name;
  added.FoldedName = folded;
  added.Lines.push_back(entry);
  FSections.push_back(std::move(added));
}

void TIniFile::WriteInteger(std::string_view section, std::string_view ident, int value) {
  WriteString(section, ident, std::to_string(value));
}

void TIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  const std::string folded = FoldCase(TrimView(section));
  const std::string foldedKey = FoldCase(TrimView(ident));
  for (auto& s : FSections) {
    if (!s.HasHeader || s.FoldedName != folded) continue;
    // Every copy of a repeated section loses the key, so no later duplicate can surface.
    std::erase_if(s.Lines, [&](const TLine& l) { return l.IsEntry && l.FoldedKey == foldedKey; });
  }
}

void TIniFile::EraseSection(std::string_view section) {
  const std::string folded = FoldCase(TrimView(section));
  // FSections[0] has no header, so it is never erased and the parsing invariant holds.
  std::erase_if(FSections, [&](const TSection& s) { return s.HasHeader && s.FoldedName == folded; });
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  const std::string folded = FoldCase(TrimView(section));
  std::vector<std::string> keys;
  std::vector<std::string> seen;
  for (const auto& s : FSections) {
    if (!s.HasHeader || s.FoldedName != folded) continue;
    for (const auto& line : s.Lines) {
      // Duplicates are dropped by their folded key, and the spelling kept is that of the first
      // entry.
      if (!line.IsEntry || std::find(seen.begin(), seen.end(), line.FoldedKey) != seen.end()) continue;
      seen.push_back(line.FoldedKey);
      keys.push_back(line.Key);
    }
  }
  return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  std::vector<std::string> seen;
  for (const auto& s : FSections) {
    if (!s.HasHeader || std::find(seen.begin(), seen.end(), s.FoldedName) != seen.end()) continue;
    seen.push_back(s.FoldedName);
    names.push_back(s.Name);
  }
  return names;
}

bool TIniFile::SectionExists(std::string_view section) const {
  const std::string folded = FoldCase(TrimView(section));
  for (const auto& s : FSections)
    if (s.HasHeader && s.FoldedName == folded) return true;
  return false;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view ident) const {
  return FindEntry(FoldCase(TrimView(section)), FoldCase(TrimView(ident))) != nullptr;
}

std::string TIniFile::FileBytes(bool& sync) const {
  // This check runs before anything is encoded or written, so a nameless object leaves no
  // temporary file.
  if (FFileName.empty()) throw EArgumentException("The INI file has no file name");
  // A byte that is not UTF-8 (a file name from another system) becomes its Windows-1252 letter,
  // so it costs only its own character, never the encoding of the rest of the file.
  const std::string text = ToValidUtf8(GetText());
  // A name or value that Windows-1252 lacks a letter for (a book's file name in a lock file) must
  // read back as written: such a text goes out in UTF-8 behind its mark.
  if (!FitsAnsi(text)) {
    // Output in UTF-8 forces sync, even when the caller asked for none.
    sync = true;
    return std::string(kUtf8Bom) + text;
  }
  std::string bytes = Utf8ToAnsi(text);
  // Text whose first characters encode as a byte-order mark ("ÿþ", "þÿ", "ï»¿" before the first
  // section) would be read back in another encoding: an empty first line keeps it ANSI.
  if (DetectBom(bytes) != TBom::None) bytes.insert(0, "\r\n");
  return bytes;
}

void TIniFile::UpdateFile(bool sync) const {
  // `sync` is this call's own copy, which FileBytes may raise before it reaches
  // WriteFileReplacing.
  const std::string bytes = FileBytes(sync);
  WriteFileReplacing(FFileName, bytes, sync);
}

std::unique_ptr<TReplacingFile> TIniFile::WriteAhead() const {
  // WriteAhead always syncs: it starts from true, and FileBytes only ever sets it to true.
  bool sync = true;
  const std::string bytes = FileBytes(sync);
  // The returned object holds the synced temporary file; nothing replaces FileName until the
  // caller commits it.
  auto file = std::make_unique<TReplacingFile>(FFileName);
  file->Write(bytes);
  file->Sync();
  return file;
}

bool TIniFile::UpdateExistingFile(bool sync) const {
  const std::string bytes = FileBytes(sync);
  return WriteExistingFileReplacing(FFileName, bytes, sync);
}

}  // namespace platform
