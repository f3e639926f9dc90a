// The publishers' job files: the Primera job request, the Epson order and the NetPublisher job
// file for a book whose identifier, title and author come from the input, in a work folder whose
// name comes from the input too. Input: identifier, NUL, work folder name, NUL, title, NUL, author.
// The job name made from the identifier is one name part that Windows-1252 carries; the job is
// refused exactly when a path it names cannot be carried; otherwise every path in the files, read
// back from Windows-1252, names the file it is meant to name, and every line is one line.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "JobFiles.h"
#include "TempFolder.h"
#include "ZIZAvuzeSourceThreadUnit.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"

namespace {

// The value after `key` on the line, read back from Windows-1252.
std::string After(const std::string& line, const std::string& key) {
  fuzz::Check(line.rfind(key, 0) == 0, "the line begins with its key");
  return platform::AnsiToUtf8(line.substr(key.size()));
}

void NamesFile(const std::string& line, const std::string& key, const std::string& file) {
  const std::string path = After(line, key);
  fuzz::Check(path == file && platform::FileExists(path), "a path names its file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 600) return 0;
  const auto parts = fuzz::Parts(fuzz::Text(data, size), 4);
  const std::string part = varnor::TZIZAvuzeSourceThread::JobNamePart(parts[0]);
  fuzz::Check(platform::FitsAnsi(part), "the job name part is carried by Windows-1252");
  fuzz::Check(part.find('/') == std::string::npos && part != "." && part != ".." && (part.empty() || part[0] != '.'),
              "the job name part is one visible name part");

  namespace fs = std::filesystem;
  const std::string root = fuzz::TempFolder() + "/jobs";
  fs::remove_all(root);
  const std::string folderName = platform::SafeFileNamePart(parts[1]);
  const std::string work = root + "/" + (folderName.empty() || folderName.size() > 100 ? "w" : folderName);
  std::error_code ec;
  if (!fs::create_directories(work, ec)) return 0;  // a name the file system refuses
  const std::string job = work + "/" + part + "-4f1c2a9e-0000-4000-8000-000000000001";
  const std::string iso = job + ".iso", label = job + ".btw", merge = job + ".txt", order = job + ".JDF";
  for (const auto& f : {iso, label, merge}) {
    std::ofstream out(f);
    if (!(out << "x")) return 0;
  }

  const std::string refusal = varnor::UncarriedPath({iso, label, merge, order});
  fuzz::Check(refusal.empty() == platform::FitsAnsi(work), "a job is refused exactly when its folder cannot be carried");
  if (!refusal.empty()) return 0;

  std::vector<std::string> fields = {"C-nr=" + parts[0], "Titel=" + parts[2], "Författare=" + parts[3]};
  while (fields.size() < 20) fields.push_back("Fält=" + parts[2]);

  const auto jrq = fuzz::CrLfLines(varnor::PrimeraJobRequestText("42-0000ABCD", iso, label, 2, fields));
  fuzz::Check(jrq.size() == 29, "the job request has its 9 lines and 20 merge fields");
  NamesFile(jrq[2], "ImageFile=", iso);
  NamesFile(jrq[3], "PrintLabel=", label);
  for (std::size_t i = 9; i < jrq.size(); ++i) After(jrq[i], "MergeField=");

  const auto jdf = fuzz::CrLfLines(varnor::EpsonOrderText("0000ABCD", iso, label, order));
  fuzz::Check(jdf.size() == 6, "the order has its 6 lines");
  NamesFile(jdf[3], "IMAGE=", iso);
  NamesFile(jdf[4], "LABEL=", label);
  fuzz::Check(After(jdf[5], "REPLACE_FIELD=") == order, "the order names itself");

  const auto nwp = fuzz::CrLfLines(varnor::NetPublisherJobText(iso, label, merge, 2));
  fuzz::Check(nwp.size() == 6, "the job file has its 6 lines");
  NamesFile(nwp[2], "file = ", iso);
  NamesFile(nwp[3], "label = ", label);
  NamesFile(nwp[4], "merge = ", merge);
  return 0;
}
