// More string and integer helpers of the framework. The operations that share a name with one
// in TypesHelpers.h (Equals, Copy, Before, BeforeLast, IfEmpty, IsEmpty, IsNotEmpty, Length,
// Trim, Replace, ToInteger) are those very functions. Positions and lengths count UTF-16 units.
//
// Thread-safety: every operation may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <functional>
#include <vector>

#include "FDAC.h"
#include "TypesHelpers.h"
#include "platform/Variant.h"

namespace qzw {

// S followed by `text` when S is not blank, else S.
std::string AppendIfNotEmpty(std::string_view s, std::string_view text);
// S with a trailing "/" added when it has none, followed by `name`.
std::string PathAppend(std::string_view s, std::string_view name);
// Changes S to S + text and returns it.
std::string Append(std::string& s, std::string_view text);
// Changes S to S + text + CR LF.
void AppendLine(std::string& s, std::string_view text);
// `value` when S is not blank, else S.
std::string IfNotEmpty(std::string_view s, std::string_view value);
// The position (from 1) of the first occurrence of `sub` starting at position `offset` or later
// (an offset below 1 counts as 1); 0 when there is none or `sub` is empty.
int Pos(std::string_view s, std::string_view sub, int offset = 1);
// S without any occurrence of `sub` (Replace with the empty text).
std::string Remove(std::string_view s, std::string_view sub);
// S followed by `length` copies of `c`, cut to `length` UTF-16 units.
std::string PadRight(std::string_view s, char32_t c, int length);
// The value itself unless it is 0, then `def`.
inline int IfZero(int value, int def) { return value == 0 ? def : value; }

// Calls AProc once for every row from the first, with the cursor on that row, then puts the
// cursor back where it was, also when AProc raises (the exception goes on).
void ForEach(const IQZWDataSet& ADataSet, const std::function<void(const IQZWDataSet&)>& AProc);

// One operation a data module offers by name: its name, its number of arguments and the call.
struct TQZWMethod {
  std::string Name;
  int ParamCount = 0;
  std::function<platform::Variant(const std::vector<platform::Variant>&)> Call;
};

class TQZWDataModuleHelper {
public:
  // Calls the first operation of AMethods named AName (regardless of case) whose number of
  // arguments is that of AArguments and returns its result; the empty value when there is none.
  static platform::Variant InvokeMethod(const std::vector<TQZWMethod>& AMethods, std::string_view AName,
                                        const std::vector<platform::Variant>& AArguments);
};

}  // namespace qzw
