// Any bytes as a manifest, beside a frame file and as a batch's, through
// what `pelorin decode` and `pelorin info` do with one. Beyond not crashing:
// a manifest is either refused with a FileError or gives records whose
// numbers are within the bounds the decoder relies on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pipeline/core/manifest.h"
#include "pipeline/core/stream_bounds.h"
#include "pipeline/core/pipeline_error.h"

using namespace pelorin::pipeline;

namespace {

void CheckRecords(const std::vector<ManifestEntry>& entries) {
    for (const ManifestEntry& entry : entries) {
        if (entry.rate < kLowestRate || entry.rate > kHighestRate || entry.channel < 0 || entry.mode < 1 || entry.mode > 4) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool batch : {false, true}) {
        try {
            const std::vector<ManifestEntry> entries = ParseManifestText("fuzz.json", text, batch);
            if (!batch && entries.size() != 1) std::abort();
            CheckRecords(entries);
        } catch (const FileError&) {
            // Refused, as untrusted input should be when it is not a manifest.
        }
    }
    return 0;
}
