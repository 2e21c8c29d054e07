// What the command does with each encode setting of the table
// (src/settings/encode_settings.h): how the words given for it are read
// into EncodeCommand, and, for a setting that shapes the frames, what the
// manifest's build record holds of it for --update to compare. One use per
// entry of the table; settings_test checks that none is missing.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "settings/encode_settings.h"

namespace pelorin::tool {

// The words given for one option: its value (the last), or its values for
// an option given many times.
struct SettingWords {
    const settings::Setting& setting;
    std::vector<std::string> values;
    const std::string& Value() const { return values.back(); }
};

struct SettingUse {
    std::string_view name;
    // Only for an option that was given; a UsageError naming the option for
    // a value it does not take.
    void (*read)(const SettingWords& words, EncodeCommand& command);
    // What the build record holds, for a setting that shapes the frames: of
    // the stream of streamChannel (a channel of --split-channels, else 0).
    nlohmann::ordered_json (*record)(const EncodeCommand& command, int streamChannel);
};

// The use of the table's setting of that name; a logic error for none.
const SettingUse& UseOf(std::string_view name);

// "--rate 200": how a message of the command names a value.
std::string Spelled(const settings::Setting& setting, const std::string& value);

// The number that a number setting's text gives, or a UsageError in the
// table's words ("--rate 200 is out of range; give a sample rate in Hz from
// 3000 to 768000").
double ReadNumber(const settings::Setting& setting, const std::string& text);

}  // namespace pelorin::tool
