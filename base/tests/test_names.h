// Readable names for the cases of parameterised suites: ctest lists
// "Suite/Fixture.Test/a_b_3" rather than "/3".
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace base_tests {

// The letters and digits of 'text', every other run of characters one '_',
// followed by the case's index so that names stay unique; a text without
// letters or digits (an empty or blank input) is named "blank".
inline std::string caseName(std::string_view text, std::size_t index) {
    std::string name;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    if (name.empty())
        name = "blank";
    if (name.back() != '_')
        name += '_';
    return name + std::to_string(index);
}

} // namespace base_tests
