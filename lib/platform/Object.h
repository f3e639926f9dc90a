// Base of every object that shows its class name in log lines (method tracing, exception lines).
#pragma once

#include <string>
#include <vector>

namespace platform {

// What a class tells method tracing about a method it traces with parameter values: its name,
// its parameters (name and type name, in declared order) and, for a function, its result type.
struct TParamInfo {
  std::string Name;
  std::string TypeName;
};

struct TMethodInfo {
  std::string Name;
  std::vector<TParamInfo> Params;
  std::string ResultType;  // empty for a procedure
};

class TObject {
public:
  virtual ~TObject() = default;
  // The class name that log lines show, in the system's own vocabulary ("TSourceThread").
  virtual std::string ClassName() const { return "TObject"; }
  // The methods this class describes for traced parameter texts: its own first, then those of
  // its ancestors. nullptr when the class describes none.
  virtual const std::vector<TMethodInfo>* MethodInfos() const { return nullptr; }
};

}  // namespace platform
