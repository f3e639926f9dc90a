// Sets (or, without a value, removes) an environment variable for the lifetime of the object and
// then puts back what was there before, so a test leaves the environment as it found it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class TScopedEnv {
public:
  TScopedEnv(std::string name, const std::optional<std::string>& value) : FName(std::move(name)) {
    if (const char* old = std::getenv(FName.c_str())) FOld = old;
    Set(value);
  }
  ~TScopedEnv() { Set(FOld); }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
  void Set(const std::optional<std::string>& value) {
    if (value) ::setenv(FName.c_str(), value->c_str(), 1);
    else ::unsetenv(FName.c_str());
  }
  std::string FName;
  std::optional<std::string> FOld;
};

}  // namespace testsupport
