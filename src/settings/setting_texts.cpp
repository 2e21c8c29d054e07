// The words of the table as each text shows them: the help and the manual
// with the ranges written in, and the manual page's section of options.
#include <algorithm>

#include "settings/encode_settings.h"

namespace pelorin::settings {
namespace {

std::string Replaced(std::string text, std::string_view mark, const std::string& with) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size())) {
        text.replace(at, mark.size(), with);
    }
    return text;
}

// What a batch key takes beyond a plain value, for the manual.
std::string BatchForm(const Setting& setting) {
    switch (setting.batchForm) {
        case BatchForm::kFlag: return " (true or false)";
        case BatchForm::kOptionalValue:
            return " (true, false, or \"" + std::string(setting.valueName.substr(2, setting.valueName.size() - 3)) + "\")";
        case BatchForm::kNegatedFlag: return " (false for *--" + std::string(setting.name) + "*)";
        case BatchForm::kList: return " (a list of \"" + std::string(setting.valueName) + "\")";
        case BatchForm::kPair: return " ([" + Replaced(std::string(setting.valueName), ",", ", ") + "])";
        case BatchForm::kValue:
            return setting.kind == ValueKind::kText ? " (\"" + std::string(setting.valueName) + "\")" : "";
        case BatchForm::kAlternative:
        case BatchForm::kNone: break;
    }
    return "";
}

// "_quality_, _mode_ (...) and _gain_": the batch keys as the manual sets
// names, with the other values a key takes for another option.
std::string BatchKeysManual() {
    std::vector<std::string> items;
    std::vector<const Setting*> keys;
    for (const Setting& setting : EncodeSettings()) {
        if (setting.batchForm == BatchForm::kNone) continue;
        if (setting.batchForm == BatchForm::kAlternative) {
            const auto key = std::find_if(keys.begin(), keys.end(),
                                          [&](const Setting* other) { return other->batchKey == setting.batchKey; });
            std::string& item = items[static_cast<std::size_t>(key - keys.begin())];
            const std::string also = ", or " + std::string(setting.batchValue) + " for *--" + std::string(setting.name) + "*";
            if (item.back() == ')') {
                item.insert(item.size() - 1, also);
            } else {
                item += " (" + std::string((*key)->accepts) + also + ")";
            }
            continue;
        }
        keys.push_back(&setting);
        items.push_back("_" + std::string(setting.batchKey) + "_" + BatchForm(setting));
    }
    std::string text;
    for (std::size_t n = 0; n < items.size(); ++n) {
        text += n == 0 ? "" : n + 1 == items.size() ? " and " : ", ";
        text += items[n];
    }
    return text;
}

// The text in lines of at most 74 characters, broken at spaces.
std::string Wrapped(const std::string& text) {
    constexpr std::size_t kWidest = 74;
    std::string wrapped;
    std::size_t lineStart = 0;
    std::size_t lastSpace = std::string::npos;
    for (const char c : text) {
        wrapped += c;
        if (c == '\n') {
            lineStart = wrapped.size();
            lastSpace = std::string::npos;
        } else if (c == ' ') {
            lastSpace = wrapped.size() - 1;
        }
        if (wrapped.size() - lineStart > kWidest && lastSpace != std::string::npos) {
            wrapped[lastSpace] = '\n';
            lineStart = lastSpace + 1;
            lastSpace = std::string::npos;
        }
    }
    return wrapped;
}

// "_START_:_END_" from "START:END": each word of a value set apart.
std::string ManualValue(std::string_view valueName) {
    if (valueName.empty()) return "";
    if (valueName.front() == '[') return "[*" + std::string(valueName.substr(1, valueName.size() - 2)) + "*]";
    std::string text = " _";
    for (const char c : valueName) {
        if (c == ':' || c == ',' || c == '|') {
            text += std::string("_") + c + "_";
        } else {
            text += c;
        }
    }
    return text + "_";
}

// Each line of the paragraphs indented by a tab, as scdoc wants them; the
// empty lines between paragraphs stay empty.
std::string Indented(const std::string& text) {
    std::string indented = "\t";
    for (const char c : text) {
        indented += c;
        if (c == '\n') indented += '\t';
    }
    return Replaced(indented, "\n\t\n", "\n\n");
}

}  // namespace

std::string HelpText(const Setting& setting) {
    return Replaced(std::string(setting.help), "{range}", setting.lowest < setting.highest ? RangeText(setting) : "");
}

std::string ManualText(const Setting& setting) {
    std::string text = Replaced(std::string(setting.manual), "{range}",
                                setting.lowest < setting.highest ? RangeText(setting) : "");
    // The paragraph that lists the keys is filled anew around them.
    const std::size_t mark = text.find("{batch keys}");
    if (mark == std::string::npos) return text;
    const std::size_t start = text.rfind("\n\n", mark) == std::string::npos ? 0 : text.rfind("\n\n", mark) + 2;
    const std::size_t end = std::min(text.find("\n\n", mark), text.size());
    const std::string paragraph = Replaced(Replaced(text.substr(start, end - start), "\n", " "), "{batch keys}",
                                           BatchKeysManual());
    return text.substr(0, start) + Wrapped(paragraph) + text.substr(end);
}

std::string ManualSection() {
    std::string section;
    for (const Setting& setting : EncodeSettings()) {
        if (!section.empty()) section += "\n";
        if (setting.shortName != 0) section += std::string("*-") + setting.shortName + "*, ";
        section += "*--" + std::string(setting.name) + "*" + ManualValue(setting.valueName) + "\n";
        section += Indented(ManualText(setting)) + "\n";
    }
    return section;
}

std::vector<std::string_view> BatchKeys() {
    std::vector<std::string_view> keys;
    for (const Setting& setting : EncodeSettings()) {
        if (!setting.batchKey.empty() && std::find(keys.begin(), keys.end(), setting.batchKey) == keys.end()) {
            keys.push_back(setting.batchKey);
        }
    }
    return keys;
}

}  // namespace pelorin::settings
