/*
 * Turns the loose values of a call, a quality name, a mode number and a dict of block kinds, into
 * the typed options an encode takes. A quality, mode or kind out of range is raised as ValueError.
 * BlockKindMap reads the dict once; CheckWithin holds it to the sound when the block count is
 * known, and OptionsOf copies its entries into the options.
 */
#include "encode_options.h"

#include <optional>
#include <string>

#include "pipeline/core/quality_names.h"

namespace py = pybind11;

namespace pelorin::python {

PelorinQuality QualityNamed(const std::string& name) {
    if (const std::optional<PelorinQuality> quality = pipeline::QualityFromName(name)) return *quality;
    throw py::value_error("quality must be 'reference', 'high' or 'max', not '" + name + "'");
}

WeightingMode CheckedMode(int mode) {
    if (mode < PELORIN_WEIGHTING_EQUAL || mode > PELORIN_WEIGHTING_PENALISE_1_4) {
        throw py::value_error("mode must be 1 to 4, not " + std::to_string(mode));
    }
    return static_cast<WeightingMode>(mode);
}

BlockKindMap::BlockKindMap(const py::dict& named, std::size_t sequenceLength) : sequenceLength_(sequenceLength) {
    for (const auto& [block, kind] : named) {
        const auto index = py::cast<std::size_t>(block);
        const auto value = py::cast<int>(kind);
        if (value < PELORIN_KIND_FLAGS_00 || value > PELORIN_KIND_FLAGS_03) {
            throw py::value_error("kinds: block " + std::to_string(index) + " has kind " + std::to_string(value) +
                                  "; kinds are 0 to 4");
        }
        named_[index] = static_cast<BlockKind>(value);
    }
}

void BlockKindMap::CheckWithin(std::size_t blockCount) const {
    // The length counts whatever the entries say: 5 entries for 4 blocks raise, 4 pass.
    if (sequenceLength_ > blockCount) {
        throw py::value_error("kinds has " + std::to_string(sequenceLength_) + " entries, but the sound has " +
                              std::to_string(blockCount) + " blocks");
    }
    // The map is sorted, so its last key is the highest block named: for 4 blocks, 3 passes and 4
    // raises.
    if (named_.empty() || named_.rbegin()->first < blockCount) return;
    throw py::value_error("kinds names block " + std::to_string(named_.rbegin()->first) + ", but the sound has " +
                          std::to_string(blockCount) + " blocks");
}

pipeline::EncodeOptions OptionsOf(PelorinQuality quality, WeightingMode mode, const BlockKindMap& kinds, bool endFrame) {
    pipeline::EncodeOptions options;
    options.quality = quality;
    options.mode = mode;
    options.endFrame = endFrame;
    // The kinds arrive in ascending block order, each block once, because the map is walked.
    for (const auto& [block, kind] : kinds.Named()) options.kinds.push_back({block, kind});
    return options;
}

}  // namespace pelorin::python
