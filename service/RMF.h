// TRMF: builds the RMF text of a book (the INI file with the sections "MergeMetaData" and "DDP"
// that travels with every disc image) from its metadata, and writes it to a file.
//
//   IRMFPtr rmf = TRMF::Create()->SetId("C12345")->SetTitle("Titel")->SetType(TRMFType::Video);
//   rmf->WriteToFile(path);
//
// The setters store their argument as it is and return the object, so calls chain. AsString
// gives fifteen lines, each ended by CR LF; description, language and image file are kept but
// written nowhere. A value is written on its own line whatever it holds: CR, LF and the other
// control characters in it become blanks. Dates use the Swedish regional form (yyyy-MM-dd); the
// playing time is hours:minutes:seconds with the hours in full past 23 ("25:30:10"). WriteToFile writes Windows-1252 without a byte-order mark (UTF-8 behind its mark
// when a letter has no place in Windows-1252) under a temporary name and renames it into place, so a reader never sees a part of the file.
//
// Thread-safety: none of its own; one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/DateTime.h"
#include "platform/Object.h"

namespace varnor {

// The two sections of an RMF file.
inline constexpr const char* kMergeMetaData = "MergeMetaData";
inline constexpr const char* kDDP = "DDP";

// A book as log lines name it: the identifier and the title of its RMF file (found regardless of
// the letter case of its name), as C123 "Titel"; the RMF file's path when it cannot be read.
std::string DescribeBook(const std::string& ARMFFileName);

// The kind of disc a book becomes: Audio is written as media code "CDR", Video as "DVDR".
enum class TRMFType { Audio, Video };

class IRMF;
using IRMFPtr = std::shared_ptr<IRMF>;

class IRMF {
public:
  virtual ~IRMF() = default;
  virtual IRMFPtr SetId(const std::string& AId) = 0;
  virtual IRMFPtr SetTitle(const std::string& ATitle) = 0;
  virtual IRMFPtr SetAuthor(const std::string& AAuthor) = 0;
  virtual IRMFPtr SetNarrator(const std::string& ANarrator) = 0;
  virtual IRMFPtr SetDescription(const std::string& ADescription) = 0;
  // The playing time in days (a TDateTime span; one of more than a day keeps its length).
  virtual IRMFPtr SetDuration(platform::TDateTime ADuration) = 0;
  virtual IRMFPtr SetDiskset(const std::string& ADiskset) = 0;
  virtual IRMFPtr SetFormat(const std::string& AFormat) = 0;
  virtual IRMFPtr SetDate(platform::TDateTime ADate) = 0;
  virtual IRMFPtr SetLanguage(const std::string& ALanguage) = 0;
  virtual IRMFPtr SetType(TRMFType AType) = 0;
  virtual IRMFPtr SetISOFile(const std::string& AISOFile) = 0;
  virtual IRMFPtr SetCopies(std::int32_t ACopies) = 0;
  virtual std::string AsString() const = 0;
  // Creates or replaces the file; raises EFCreateError when it cannot be written.
  virtual void WriteToFile(const std::string& AFileName) const = 0;
};

class TRMF final : public IRMF, public platform::TObject, public std::enable_shared_from_this<TRMF> {
public:
  // A new builder: empty texts, zero numbers and dates, type Audio.
  static std::shared_ptr<TRMF> Create();
  std::string ClassName() const override { return "TRMF"; }

  IRMFPtr SetId(const std::string& AId) override;
  IRMFPtr SetTitle(const std::string& ATitle) override;
  IRMFPtr SetAuthor(const std::string& AAuthor) override;
  IRMFPtr SetNarrator(const std::string& ANarrator) override;
  IRMFPtr SetDescription(const std::string& ADescription) override;
  IRMFPtr SetDuration(platform::TDateTime ADuration) override;
  IRMFPtr SetDiskset(const std::string& ADiskset) override;
  IRMFPtr SetFormat(const std::string& AFormat) override;
  IRMFPtr SetDate(platform::TDateTime ADate) override;
  IRMFPtr SetLanguage(const std::string& ALanguage) override;
  IRMFPtr SetType(TRMFType AType) override;
  IRMFPtr SetISOFile(const std::string& AISOFile) override;
  IRMFPtr SetCopies(std::int32_t ACopies) override;
  std::string AsString() const override;
  void WriteToFile(const std::string& AFileName) const override;

private:
  TRMF() = default;

  std::string FId;
  std::string FTitle;
  std::string FAuthor;
  std::string FNarrator;
  std::string FDescription;
  std::string FDiskset;
  std::string FFormat;
  std::string FLanguage;
  std::string FISOFile;
  platform::TDateTime FDuration = 0;
  std::int32_t FCopies = 0;
  platform::TDateTime FDate = 0;
  TRMFType FType = TRMFType::Audio;
};

}  // namespace varnor
