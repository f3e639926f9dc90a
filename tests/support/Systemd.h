// systemd's own judgement of a unit file that a program wrote: `systemd-analyze verify` and the
// overall exposure of `systemd-analyze security` (0 is the safest, 10 the least safe).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace testsupport {

inline bool HaveSystemdAnalyze() { return std::system("command -v systemd-analyze > /dev/null 2>&1") == 0; }

// The exit code of `systemd-analyze verify`; `report` gets what it said.
inline int VerifyUnit(const std::string& unit, std::string& report) {
  const std::string out = unit + ".verify.txt";
  const int rc = std::system(("systemd-analyze verify --man=no '" + unit + "' > '" + out + "' 2>&1").c_str());
  report = ReadFileBytes(out);
  return rc;
}

// The overall exposure level, or -1 when it cannot be had; `report` gets the whole table.
inline double SecurityExposure(const std::string& unit, std::string& report) {
  const std::string out = unit + ".security.txt";
  std::system(("systemd-analyze security --offline=true '" + unit + "' > '" + out + "' 2>&1").c_str());
  report = ReadFileBytes(out);
  std::smatch m;
  if (!std::regex_search(report, m, std::regex(R"(Overall exposure level for \S+: (\d+\.\d))"))) return -1;
  return std::stod(m[1]);
}

// A launcher (for TProgram::Launcher) that runs a program under the capability bounding set the
// unit text names in CapabilityBoundingSet, with no inheritable capabilities, as systemd would
// run the service as root; empty when the unit names none.
inline std::vector<std::string> UnitCapabilityLauncher(const std::string& unitText) {
  std::smatch m;
  if (!std::regex_search(unitText, m, std::regex("\nCapabilityBoundingSet=([^\n]*)\n"))) return {};
  std::string bounding = "-all";
  std::istringstream names(m[1].str());
  for (std::string name; names >> name;) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    bounding += ",+" + name.substr(4);  // without "cap_"
  }
  return {"setpriv", "--bounding-set=" + bounding, "--inh-caps=-all", "--"};
}

inline bool HaveSetpriv() { return std::system("command -v setpriv > /dev/null 2>&1") == 0; }

}  // namespace testsupport
