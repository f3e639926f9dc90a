// The stand-in Rimage library's script. Every status text lies on one line without blanks at its
// ends; a percentage fits a byte; the final status is a number or "hold".
#include "FuzzCheck.h"
#include "StandinScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto script = rimagestandin::ParseScript(fuzz::Text(data, size));
  for (const auto& step : script.Steps) {
    fuzz::Check(step.Text.find('\n') == std::string::npos, "a status text lies on one line");
    fuzz::Check(step.Text.empty() || (step.Text.back() != ' ' && step.Text.front() != ' '),
                "a status text has no blanks at its ends");
  }
  for (const auto& name : script.Throws) fuzz::Check(!name.empty(), "a failing export is named");
  return 0;
}
