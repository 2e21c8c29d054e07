// The quality settings' names, in one place for every door: the command's
// --quality, the reports and manifests it writes, and Python's quality=
// argument; a reader that checks a manifest's "quality" belongs here too. A name is read in any case
// ("HIGH" is high), as the command has always read it, and written in lower
// case; the numbers behind the names are the library's, not part of any
// door's promise.
#pragma once

#include <optional>
#include <string>

#include "pelorin.h"
#include "pipeline/core/text_case.h"

namespace pelorin::pipeline {

// The names a door accepts, for its messages.
inline constexpr const char* kQualityNames = "reference, high or max";

// The setting a name gives, in any case, or none for a name that is no setting.
inline std::optional<PelorinQuality> QualityFromName(const std::string& text) {
    const std::string name = Lowercase(text);
    if (name == "reference") return PELORIN_QUALITY_REFERENCE;
    if (name == "high") return PELORIN_QUALITY_HIGH;
    if (name == "max") return PELORIN_QUALITY_MAX;
    return std::nullopt;
}

// The setting's name in lower case, as QualityFromName takes it back;
// "reference" for a value that is no other setting.
inline std::string QualityName(int quality) {
    switch (quality) {
        case PELORIN_QUALITY_HIGH:
            return "high";
        case PELORIN_QUALITY_MAX:
            return "max";
        default:
            return "reference";
    }
}

}  // namespace pelorin::pipeline
