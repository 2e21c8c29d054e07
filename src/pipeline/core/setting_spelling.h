// How a door spells a setting with a value, for the pipeline's words that
// point the user to one: the command "--gain -3", Python "quality='high'",
// the page its field. The setting is named as the settings table names it
// ("quality", "gain", "rate"); a door without the setting gives "".
#pragma once

#include <functional>
#include <string>

namespace pelorin::pipeline {

using SettingSpelling = std::function<std::string(const std::string& setting, const std::string& value)>;

}  // namespace pelorin::pipeline
