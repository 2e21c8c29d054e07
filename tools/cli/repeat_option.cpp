/*
 * Turns the text of the two options into values, throwing a UsageError that quotes the text when a
 * part does not fit. Both parsers split at the first separator and read the parts strictly:
 * std::from_chars must consume a whole part, and AllDigits keeps out the signs and other forms it
 * would take. A time stays in seconds until SampleAt is given a rate.
 */
#include "repeat_option.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "cli/tool_error.h"

namespace pelorin::tool {
namespace {

// Far beyond any sound file, and small enough that every sample number is
// exact as a double.
constexpr std::int64_t kLargestSample = std::int64_t{1} << 50;

// Taking each char as unsigned char keeps std::isdigit defined for bytes above 127.
bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

SourcePosition ReadPosition(const std::string& text, const std::string& whole) {
    const auto bad = [&](const std::string& why) { return UsageError("--repeat " + whole + ": " + why); };
    SourcePosition position;
    position.text = text;
    if (!text.empty() && text.back() == 's') {
        const std::string number = text.substr(0, text.size() - 1);
        const std::size_t dot = number.find('.');
        // Both sides of a dot need digits, so 1.5s passes while .5s, 1.s and 1e3s do not, though
        // from_chars would read those numbers.
        const bool decimal = dot == std::string::npos
                                 ? AllDigits(number)
                                 : AllDigits(number.substr(0, dot)) && AllDigits(number.substr(dot + 1));
        double seconds = 0;
        const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
        // The limit of 1e9 seconds keeps SampleAt within 64 bits: times the largest 32-bit rate it
        // is about 2.1e18, below 9.2e18.
        if (!decimal || error != std::errc() || stop != number.data() + number.size() || seconds > 1e9) {
            throw bad(text + " is not a time; give decimal seconds with an s, for example 1.5s");
        }
        position.seconds = seconds;
        return position;
    }
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), position.samples);
    // A number past 64 bits comes back as an error from from_chars; the last test catches one that
    // fits but is too large.
    if (!AllDigits(text) || error != std::errc() || stop != text.data() + text.size() ||
        position.samples > kLargestSample) {
        throw bad(text + " is not a position; give a decimal sample number from 0, or seconds with an s (1.5s)");
    }
    return position;
}

}  // namespace

std::int64_t SourcePosition::SampleAt(int rate) const {
    // A half rounds away from zero: 0.5s at 11025 Hz is 5512.5, which gives sample 5513.
    return seconds ? std::llround(*seconds * rate) : samples;
}

RepeatRequest ParseRepeat(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        throw UsageError("--repeat " + (text.empty() ? std::string("\"\"") : text) +
                         ": expected START:END, for example 4410:8820 or 0.5s:1.5s");
    }
    // A second colon stays in END and is refused there: 1:2:3 leaves 2:3 as END. START is read
    // first, so its error is the one reported when both are bad.
    RepeatRequest request{ReadPosition(text.substr(0, colon), text), ReadPosition(text.substr(colon + 1), text)};
    const bool sameUnit = request.start.seconds.has_value() == request.end.seconds.has_value();
    const bool empty = request.start.seconds ? *request.end.seconds <= *request.start.seconds
                                             : request.end.samples <= request.start.samples;
    if (sameUnit && empty) {
        throw UsageError("--repeat " + text + ": END must come after START (START is the first sample repeated, "
                         "END the one after the last)");
    }
    return request;
}

std::pair<BlockKind, BlockKind> ParseRepeatKinds(const std::string& text) {
    const UsageError bad("--repeat-kinds " + (text.empty() ? std::string("\"\"") : text) +
                         ": expected FIRST,LAST, two kinds 0 to 4 as --kind takes, for example 1,2");
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) throw bad;
    const auto kind = [&](const std::string& part) {
        int value = 0;
        const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // A second comma fails here too, since 1,2,3 leaves 2,3 as LAST.
        if (!AllDigits(part) || error != std::errc() || stop != part.data() + part.size() || value > 4) throw bad;
        return static_cast<BlockKind>(value);
    };
    return {kind(text.substr(0, comma)), kind(text.substr(comma + 1))};
}

}  // namespace pelorin::tool
