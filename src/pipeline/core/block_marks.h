// The block kinds asked for, from --kind and from a repeated section's
// kinds: each block has at most one, and two different kinds for one block
// are refused rather than one of them quietly winning.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelorin.h"

namespace pelorin::pipeline {

// A block kind the user asked for; block counts from 0, and no block means
// the last one. origin is how the user gave it ("--kind 3:1"), for messages.
struct KindMark {
    std::optional<std::size_t> block;
    BlockKind kind = PELORIN_KIND_FLAGS_00;
    std::string origin{};
};

// Two different kinds for one block; the message names the block and both
// marks.
class MarkConflict : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BlockMarks {
public:
    // A MarkConflict when two marks give one numbered block, or the last
    // block, different kinds. The same kind twice is one mark.
    explicit BlockMarks(const std::vector<KindMark>& marks);

    // The kind of a block; blocks no mark names get kind 0. A MarkConflict
    // when block is the last and a numbered mark and a 'last' mark disagree.
    BlockKind KindOf(std::size_t block, bool last) const;

    bool Empty() const { return numbered_.empty() && !last_; }
    // The highest block a numbered mark names.
    std::optional<std::size_t> HighestBlock() const;

private:
    std::map<std::size_t, KindMark> numbered_;
    std::optional<KindMark> last_;
};

}  // namespace pelorin::pipeline
