// The script of the stand-in Rimage client library: how its jobs go. One instruction a line,
// words separated by blanks; "#" starts a comment line; unknown or malformed lines are passed over:
//
//   connect fail            RimageConnect gives no connection
//   job none                the job calls create no job
//   submit <code>           RimageSubmitJob answers <code> (default 0: accepted)
//   status <percent> <text> one status read while the job is under way (status 7002), in order
//   final <code>            the status after those reads: 7004 (default), 7005, 7006, or "hold"
//                           (stays under way with the last text until the job is cancelled)
//   throw <export>          that export raises an error instead of answering
//
// Thread-safety: the parser keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rimagestandin {

inline constexpr int kUnderWay = 7002;
inline constexpr int kHold = -1;

struct TStatusStep {
  std::uint8_t Percent = 0;
  std::string Text;
};

struct TScript {
  bool ConnectFails = false;
  bool NoJob = false;
  int SubmitCode = 0;
  std::vector<TStatusStep> Steps;
  int Final = 7004;  // or kHold
  std::vector<std::string> Throws;
};

TScript ParseScript(std::string_view text);

// The course of a job without a script: one read at half way, then completed.
TScript DefaultScript();

}  // namespace rimagestandin
