// The module's spelling of a setting with a value, for the pipeline's words
// that point to one: its parameter ("rate=11025", "quality='high'"). The
// module has no gain, so a warning names none.
#pragma once

#include <string>

namespace pelorin::python {

inline std::string PythonSpelling(const std::string& setting, const std::string& value) {
    if (setting == "rate") return "rate=" + value;
    if (setting == "quality") return "quality='" + value + "'";
    if (setting == "no-manifest") return "manifest=False";
    return "";
}

}  // namespace pelorin::python
