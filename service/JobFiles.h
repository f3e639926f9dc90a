// The text of the files that the publishers read, as the producers write them: Windows-1252
// bytes (platform::Utf8ToAnsi), CR LF after every line. A value that goes into a line has its
// control characters turned into blanks, so it never splits its line; a merge value has its
// double quotes written as the typographic ” (qzw::MergeFieldValue), so it never ends its field
// early. Paths are written as they stand: a job whose paths Windows-1252 cannot carry is refused
// before anything is written (UncarriedPath), as the publisher would look for files that do not
// exist.
//
// Pure functions, safe from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace varnor {

// Why a job that names these files cannot be handed over: "" when Windows-1252 carries every
// path as it stands, else a text naming the first path it cannot carry.
std::string UncarriedPath(std::initializer_list<std::string> APaths);

// The Primera job request (".JRQ"): the job's id, the image and label copies, the copies and one
// "MergeField=" line for the value of each label field ("name=value") in its order.
std::string PrimeraJobRequestText(const std::string& AJobId, const std::string& AImageFile,
                                  const std::string& ALabelFile, int ACopies,
                                  const std::vector<std::string>& ALabelFields);

// The Epson order (".JDF"): the job's id, the image and label copies and the order file itself.
std::string EpsonOrderText(const std::string& AJobId, const std::string& AImageFile, const std::string& ALabelFile,
                           const std::string& AOrderFile);

// The NetPublisher job file (".NWP"): the image and label copies, the merge file and the copies.
std::string NetPublisherJobText(const std::string& AImageFile, const std::string& ALabelFile,
                                const std::string& AMergeFile, int ACopies);

// One values line of the NetPublisher merge file (".txt"): for each label field ("name=value")
// its value between double quotes followed by a comma, then CR LF.
std::string NetPublisherValuesLine(const std::vector<std::string>& ALabelFields);

}  // namespace varnor
