// Format(pattern, args): the classic format routine over Variant arguments.
// Directives: "%" [index ":"] ["-"] [width] ["." precision] type, with type one of
// d u x (integers), e f g n m (floating values), s (text), p (pointer); "*" takes a width or
// precision from the arguments; "%%" is a percent sign. A directive that does not fit its
// argument raises EConvertError and nothing is produced.
//
// The pattern must always be a literal of ours; outside text is passed as an argument.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Variant.h"

namespace platform {

using FormatArgs = std::span<const Variant>;

std::string Format(std::string_view pattern, FormatArgs args);
inline std::string Format(std::string_view pattern, std::initializer_list<Variant> args) {
  return Format(pattern, FormatArgs(args.begin(), args.size()));
}
inline std::string Format(std::string_view pattern, const std::vector<Variant>& args) {
  return Format(pattern, FormatArgs(args.data(), args.size()));
}

// Floating-point texts as the format routine writes them.
std::string FloatToStrGeneral(double value, int precision = 15);  // %g, FloatToStr
std::string FloatToStrFixed(double value, int decimals);           // %f
std::string FloatToStrNumber(double value, int decimals);          // %n: with thousands separators

}  // namespace platform
