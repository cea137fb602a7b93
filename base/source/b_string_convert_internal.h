// Number texts shared by base1's writers and b_string_convert.cpp, which holds
// every rule of how numbers are spelled.
#pragma once

#include <scene_assimp/base/b_export.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace base::convert_detail {

// Number texts are laid out in registers and stored whole.
static_assert(std::endian::native == std::endian::little);

// Two decimal digits as text in the two low bytes, the first in the lower.
inline constexpr auto digitPairs = [] {
    std::array<std::uint16_t, 100> pairs{};
    for (unsigned i = 0; i < pairs.size(); ++i)
        pairs[i] = std::uint16_t(('0' + i / 10) | ('0' + i % 10) << 8);
    return pairs;
}();

// The digits of 'value' (< 10000) at 'at', as to_chars writes them, from one
// register and without a branch: indices and small whole numbers are most of
// a mesh's integers. Four bytes are written whatever the length; returns the
// end of the digits.
inline char* writeSmallInteger(char* at, std::uint32_t value) noexcept {
    const int digits = 1 + (value >= 10) + (value >= 100) + (value >= 1000);
    const std::uint32_t text = digitPairs[value / 100] | std::uint32_t(digitPairs[value % 100])
                                                             << 16;
    const std::uint32_t shifted = text >> (8 * (4 - digits));
    std::memcpy(at, &shifted, 4);
    return at + digits;
}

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
