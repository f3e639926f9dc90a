/*
 * Builds the text of disc-publisher job files, one format per function, with every line converted
 * to Windows-1252 and ended by CR LF. UncarriedPath lets a caller check its paths before these
 * texts are made, because each path is written through that encoding. Label fields come as
 * "name=value" strings, and only their values reach the files.
 */
#include "JobFiles.h"

#include "platform/Encoding.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "qzw/Misc.h"

namespace varnor {
namespace {

// One line: the text on one line, in Windows-1252, with its CR LF.
std::string Line(const std::string& AText) { return platform::Utf8ToAnsi(platform::OneLine(AText)) + "\r\n"; }

// The value of a "name=value" label field ("" when it has no "=").
std::string FieldValue(const std::string& AField) {
  // The value starts after the first '=': "Title=Blue" gives "Blue", "a=b=c" gives "b=c", and
  // "Title" gives "".
  const std::size_t eq = AField.find('=');
  return eq == std::string::npos ? std::string() : AField.substr(eq + 1);
}

}  // namespace

// Only the first path that does not fit is named. An empty list, or one whose paths all fit, gives
// "".
std::string UncarriedPath(std::initializer_list<std::string> APaths) {
  for (const std::string& path : APaths)
    if (!platform::FitsAnsi(path))
      return platform::Format(
          "the path %s holds characters that Windows-1252 lacks, so the publisher would not find the file", {path});
  return "";
}

std::string PrimeraJobRequestText(const std::string& AJobId, const std::string& AImageFile,
                                  const std::string& ALabelFile, int ACopies,
                                  const std::vector<std::string>& ALabelFields) {
  std::string text = Line("JobID=" + AJobId) + Line("ClientId=VarNor") + Line("ImageFile=" + AImageFile) +
                     Line("PrintLabel=" + ALabelFile) + Line("VolumeName=VarNor") + Line("VerifyDisc=NO") +
                     Line(platform::Format("Copies=%d", {ACopies})) + Line("PrintReject=YES") + Line("CloseDisc=YES");
  // Adds one MergeField line per label field, in the given order, carrying only the value.
  for (const auto& field : ALabelFields) text += Line("MergeField=" + FieldValue(field));
  return text;
}

std::string EpsonOrderText(const std::string& AJobId, const std::string& AImageFile, const std::string& ALabelFile,
                           const std::string& AOrderFile) {
  return Line("JOB_ID=" + AJobId) + Line("PUBLISHER=Publisher 0") + Line("DISC_TYPE=CD") + Line("IMAGE=" + AImageFile) +
         Line("LABEL=" + ALabelFile) + Line("REPLACE_FIELD=" + AOrderFile);
}

std::string NetPublisherJobText(const std::string& AImageFile, const std::string& ALabelFile,
                                const std::string& AMergeFile, int ACopies) {
  return Line("Media = CDR") + Line("Filetype = IMAGE") + Line("file = " + AImageFile) + Line("label = " + ALabelFile) +
         Line("merge = " + AMergeFile) + Line(platform::Format("copies = %d", {ACopies}));
}

std::string NetPublisherValuesLine(const std::vector<std::string>& ALabelFields) {
  std::string line;
  // Each value is quoted and followed by a comma, the last one too. With no fields the line is
  // only CR LF.
  for (const auto& field : ALabelFields) line += "\"" + qzw::MergeFieldValue(FieldValue(field)) + "\",";
  return line + "\r\n";
}

}  // namespace varnor
