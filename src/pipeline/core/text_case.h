// Names the command compares without regard to case: extensions, format
// names and setting names, all plain ASCII.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace pelorin::pipeline {

inline std::string Lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace pelorin::pipeline
