/*
 * Builds the RMF text of a book from metadata held in a TRMF object and writes it to a file, and
 * reads such a file back to name a book in log lines. Callers get a TRMF from Create, fill it
 * through chained setters in any order, then call AsString or WriteToFile. AsString writes the
 * fields in a fixed order, and the line helpers put each one on a single line ending in CR LF.
 */
#include "RMF.h"

#include <cmath>

#include "platform/Convert.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/FileContent.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "qzw/IniLoader.h"
#include "qzw/TypesHelpers.h"

namespace varnor {
namespace {


// Gives "dc:key = value" plus CR LF, with the value passed through OneLine first; DcLine("title",
// "Titel") gives "dc:title = Titel\r\n".
std::string DcLine(const char* key, const std::string& value) {
  return platform::Format("dc:%s = %s", {key, platform::OneLine(value)}) + "\r\n";
}

// The same line form as DcLine, with the "ncc:" prefix.
std::string NccLine(const char* key, const std::string& value) {
  return platform::Format("ncc:%s = %s", {key, platform::OneLine(value)}) + "\r\n";
}

}  // namespace

// A missing section, an unreadable file or any std::exception while reading falls back to the
// path. Otherwise both values are trimmed, so identifier " C123 " and title "Titel" give C123
// "Titel".
std::string DescribeBook(const std::string& ARMFFileName) {
  try {
    const platform::TIniFile rmf = qzw::ReadIniFile(platform::FindFileNoCase(ARMFFileName));
    if (rmf.SectionExists(kMergeMetaData))
      return platform::Format("%s \"%s\"", {qzw::Trim(rmf.ReadString(kMergeMetaData, "dc:identifier", "")),
                                             qzw::Trim(rmf.ReadString(kMergeMetaData, "dc:title", ""))});
  } catch (const std::exception&) {
    // named by its path below
  }
  return ARMFFileName;
}

// The constructor is private, so every TRMF is owned by a shared_ptr, which shared_from_this in
// the setters requires.
std::shared_ptr<TRMF> TRMF::Create() { return std::shared_ptr<TRMF>(new TRMF()); }

// Each setter stores its argument unchanged and returns the object itself, so calls chain.
IRMFPtr TRMF::SetId(const std::string& AId) {
  FId = AId;
  return shared_from_this();
}

IRMFPtr TRMF::SetTitle(const std::string& ATitle) {
  FTitle = ATitle;
  return shared_from_this();
}

IRMFPtr TRMF::SetAuthor(const std::string& AAuthor) {
  FAuthor = AAuthor;
  return shared_from_this();
}

IRMFPtr TRMF::SetNarrator(const std::string& ANarrator) {
  FNarrator = ANarrator;
  return shared_from_this();
}

IRMFPtr TRMF::SetDescription(const std::string& ADescription) {
  FDescription = ADescription;
  return shared_from_this();
}

IRMFPtr TRMF::SetDuration(platform::TDateTime ADuration) {
  FDuration = ADuration;
  return shared_from_this();
}

IRMFPtr TRMF::SetDiskset(const std::string& ADiskset) {
  FDiskset = ADiskset;
  return shared_from_this();
}

IRMFPtr TRMF::SetFormat(const std::string& AFormat) {
  FFormat = AFormat;
  return shared_from_this();
}

IRMFPtr TRMF::SetDate(platform::TDateTime ADate) {
  FDate = ADate;
  return shared_from_this();
}

IRMFPtr TRMF::SetLanguage(const std::string& ALanguage) {
  FLanguage = ALanguage;
  return shared_from_this();
}

IRMFPtr TRMF::SetType(TRMFType AType) {
  FType = AType;
  return shared_from_this();
}

IRMFPtr TRMF::SetISOFile(const std::string& AISOFile) {
  FISOFile = AISOFile;
  return shared_from_this();
}

IRMFPtr TRMF::SetCopies(std::int32_t ACopies) {
  FCopies = ACopies;
  return shared_from_this();
}

// The playing time as hours:minutes:seconds, the hours in full past 23 ("25:30:10"), so a book
// of more than a day keeps its length.
static std::string TotalTime(platform::TDateTime ADuration) {
  // Days times 86400 gives seconds, rounded; 1.0625 days gives 91800 s, which is "25:30:00". Zero
  // or a negative span leaves 0, giving "00:00:00"; a value that cannot be rounded raises.
  std::int64_t total = 0;
  if (ADuration > 0 && !platform::TryRoundToInt64(ADuration * 86400.0, total))
    throw platform::EConvertError("'" + platform::FloatToStrGeneral(ADuration) + "' is not a valid playing time");
  // Pads only to two digits, so hours of 100 or more are written in full.
  const auto two = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  return two(total / 3600) + ":" + two(total / 60 % 60) + ":" + two(total % 60);
}

std::string TRMF::AsString() const {
  std::string text = "[MergeMetaData]\r\n";
  text += DcLine("identifier", FId);
  text += DcLine("title", FTitle);
  text += DcLine("creator", FAuthor);
  text += DcLine("publisher", "VEV");
  text += DcLine("format", FFormat);
  text += NccLine("setInfo", FDiskset);
  // TotalTime can raise EConvertError, which passes out of AsString and WriteToFile.
  text += NccLine("totalTime", TotalTime(FDuration));
  text += NccLine("narrator", FNarrator);
  text += DcLine("date", platform::DateToStr(FDate));
  text += platform::Format("ncc:%s = %d", {"maxPageNormal", 157}) + "\r\n";
  text += NccLine("multimediaType", "audioNcc");
  text += "[DDP]\r\n";
  text += platform::Format("%s = %d", {"copies", FCopies}) + "\r\n";
  // Any type other than Video is written as "CDR".
  text += platform::Format("%s = %s", {"mediaType", FType == TRMFType::Video ? "DVDR" : "CDR"}) + "\r\n";
  return text;
}

// AsString runs before the file is touched, so a conversion error leaves any existing file in
// place.
void TRMF::WriteToFile(const std::string& AFileName) const {
  // A letter Windows-1252 lacks (an identifier or title from the database) is kept: the file is
  // then UTF-8 behind its mark, so the production is recorded by the book's own identifier.
  platform::WriteFileReplacing(AFileName, platform::EncodeAnsiOrUtf8(AsString()));
}

}  // namespace varnor
