// Number texts shared by base1's writers and b_string_convert.cpp, which holds
// every rule of how numbers are spelled.
#pragma once

#include <scene_assimp/base/b_export.h>

namespace base::convert_detail {

// Room writeShortest needs at 'at': a sign, 17 digits, a point and "e+308".
inline constexpr int shortestRoom = 25;

// The shortest text that reads back as the same finite value, spelled as
// std::to_chars(first, last, value) spells it ("0.1", "1e-05", "123456792",
// "-0"). Returns the end of the text.
BASE_INTERNAL char* writeShortest(char* at, float value) noexcept;
BASE_INTERNAL char* writeShortest(char* at, double value) noexcept;

// The JSON number at 'first' (optional '-', digits without leading zeros,
// optional fraction, optional exponent) as std::from_chars converts it, and
// its end; nullptr when there is none that ends before 'end' (it may go on
// after it) or from_chars fails (out of range).
BASE_INTERNAL const char* scanJsonNumber(const char* first, const char* end, float& out) noexcept;
BASE_INTERNAL const char* scanJsonNumber(const char* first, const char* end, double& out) noexcept;

} // namespace base::convert_detail
