// Prints what the table of encode settings makes for the files kept beside
// the code: `--manual`, the manual page's section of encode options, and
// `--page-module`, the page's module of settings (web/encode-settings.js).
// The test settings_files holds those files to this output. `--values`
// prints each setting's name, kind, value name and range, a tab between
// them, for tests that hold a door to the table (the shell completions).
#include <cstdio>
#include <cstring>
#include <string>

#include "settings/encode_settings.h"

namespace {

using pelorin::settings::Setting;
using pelorin::settings::ValueKind;

std::string Quoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') quoted += '\\';
        if (c == '\n') {
            quoted += "\\n";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

const char* KindName(ValueKind kind) {
    switch (kind) {
        case ValueKind::kFlag: return "flag";
        case ValueKind::kWhole: return "whole";
        case ValueKind::kDecimal: return "decimal";
        case ValueKind::kName: return "name";
        case ValueKind::kText: return "text";
    }
    return "text";
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The settings the page has a field for, with what its checks need.
void PrintPageModule() {
    std::printf(
        "// The encode settings the page has fields for, as the command takes them:\n"
        "// made from the table in src/settings/encode_settings.cpp by\n"
        "// `pelorin_settings_print --page-module`; the test settings_files keeps\n"
        "// the two equal, so change the table, never this file.\n"
        "export const encodeSettings = [\n");
    for (const Setting& setting : pelorin::settings::EncodeSettings()) {
        if (setting.page.empty()) continue;
        std::printf("  { name: %s, field: %s, kind: %s, valueName: %s", Quoted(setting.name).c_str(),
                    Quoted(setting.page).c_str(), Quoted(KindName(setting.kind)).c_str(),
                    Quoted(setting.valueName).c_str());
        if (setting.kind == ValueKind::kWhole || setting.kind == ValueKind::kDecimal) {
            std::printf(",\n    lowest: %s, highest: %s, accepted: %s", Number(setting.lowest).c_str(),
                        Number(setting.highest).c_str(), Quoted(pelorin::settings::Accepted(setting)).c_str());
        }
        std::printf(" },\n");
    }
    std::printf("];\n");
}

// A line per setting: what a value of it may be.
void PrintValues() {
    for (const Setting& setting : pelorin::settings::EncodeSettings()) {
        std::printf("%s\t%s\t%s\t%s\t%s\n", std::string(setting.name).c_str(), KindName(setting.kind),
                    std::string(setting.valueName).c_str(), Number(setting.lowest).c_str(),
                    Number(setting.highest).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--manual") == 0) {
        std::fputs(pelorin::settings::ManualSection().c_str(), stdout);
    } else if (argc == 2 && std::strcmp(argv[1], "--page-module") == 0) {
        PrintPageModule();
    } else if (argc == 2 && std::strcmp(argv[1], "--values") == 0) {
        PrintValues();
    } else {
        std::fputs("usage: pelorin_settings_print --manual | --page-module | --values\n", stderr);
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
