// The options of an encode as the package's Python side hands them over,
// already checked there: a quality by name, a weighting mode, and the blocks
// of a kind other than FLAGS_00. The checks here only guard the library.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <map>
#include <string>

#include "pelorin.h"
#include "pipeline/core/encode_channel.h"

namespace pelorin::python {

PelorinQuality QualityNamed(const std::string& name);
WeightingMode CheckedMode(int mode);

// Block kinds: every block is FLAGS_00 unless named. Read once from Python,
// then looked up without the interpreter, so encoding can run without the GIL.
class BlockKindMap {
public:
    BlockKindMap() = default;
    // named maps block index to kind; sequenceLength is the length of a kind
    // per block as the caller gave it (0 for a mapping), which the sound must
    // not be shorter than.
    BlockKindMap(const pybind11::dict& named, std::size_t sequenceLength);

    bool Empty() const { return named_.empty(); }
    const std::map<std::size_t, BlockKind>& Named() const { return named_; }
    // Raises ValueError if a kind is given for a block at or past blockCount.
    void CheckWithin(std::size_t blockCount) const;

private:
    std::map<std::size_t, BlockKind> named_;  // the blocks named, FLAGS_00 included
    std::size_t sequenceLength_ = 0;
};

// The pipeline's options for one stream, the kinds checked by the package.
pipeline::EncodeOptions OptionsOf(PelorinQuality quality, WeightingMode mode, const BlockKindMap& kinds, bool endFrame);

}  // namespace pelorin::python
