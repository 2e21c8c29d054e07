// The options of an encode as Python gives them: a quality by name, a
// weighting mode, and the kind of each block as a mapping or a sequence.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "pelorin.h"

namespace pelorin::python {

PelorinQuality QualityNamed(const std::string& name);
WeightingMode CheckedMode(int mode);

// Block kinds: every block is FLAGS_00 unless named. Read once from Python,
// then looked up without the interpreter, so encoding can run without the GIL.
class BlockKindMap {
public:
    BlockKindMap() = default;
    // None, a mapping of block index to kind, or a sequence of a kind per block
    // (blocks past its end are FLAGS_00).
    explicit BlockKindMap(const pybind11::handle& kinds);

    BlockKind operator[](std::size_t block) const;
    bool Empty() const { return named_.empty(); }
    // Raises ValueError if a kind is given for a block at or past blockCount.
    void CheckWithin(std::size_t blockCount) const;

private:
    std::map<std::size_t, BlockKind> named_;  // blocks of a kind other than FLAGS_00
    std::size_t sequenceLength_ = 0;          // when given as a kind per block
};

}  // namespace pelorin::python
