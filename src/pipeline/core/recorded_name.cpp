#include "pipeline/core/recorded_name.h"

#include <cstddef>
#include <cstdint>

namespace pelorin::pipeline {
namespace {

// The length of the valid UTF-8 sequence at text[at], or 0: no overlong
// forms, no surrogates, nothing past U+10FFFF.
std::size_t SequenceAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the byte after the lead
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

constexpr char kDigits[] = "0123456789abcdef";

void AppendEscaped(std::string& out, std::uint8_t byte) {
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
}

// The marks that turn the direction of the text after them (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069): printed as they are,
// they make a name read as another ("gnp.exe" shown as "exe.png").
bool IsDirectionControl(const std::string& text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    if (length == 2) return byte(0) == 0xD8 && byte(1) == 0x9C;
    if (length != 3 || byte(0) != 0xE2) return false;
    if (byte(1) == 0x80) return (byte(2) >= 0xAA && byte(2) <= 0xAE) || byte(2) == 0x8E || byte(2) == 0x8F;
    return byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9;
}

}  // namespace

std::string RecordedName(const std::string& name) {
    std::string recorded;
    recorded.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        if (name[at] == '\\') {
            recorded += "\\\\";
            ++at;
        } else if (const std::size_t length = SequenceAt(name, at); length > 0) {
            recorded.append(name, at, length);
            at += length;
        } else {
            AppendEscaped(recorded, static_cast<std::uint8_t>(name[at++]));
        }
    }
    return recorded;
}

std::string PrintableText(const std::string& text) {
    std::string printable;
    printable.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[at]);
        const std::size_t length = SequenceAt(text, at);
        // U+0080 to U+009F, as UTF-8: C2 80 to C2 9F.
        const bool c1 = length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(text[at + 1]) <= 0x9F;
        const bool bidi = IsDirectionControl(text, at, length);
        if (lead == '\n') {
            printable += "\\n";
            ++at;
        } else if (lead == '\t') {
            printable += "\\t";
            ++at;
        } else if (lead < 0x20 || lead == 0x7F || length == 0) {
            AppendEscaped(printable, lead);
            ++at;
        } else if (c1 || bidi) {
            for (std::size_t i = 0; i < length; ++i) AppendEscaped(printable, static_cast<std::uint8_t>(text[at + i]));
            at += length;
        } else {
            printable.append(text, at, length);
            at += length;
        }
    }
    return printable;
}

}  // namespace pelorin::pipeline
