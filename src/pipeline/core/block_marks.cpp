/*
 * Sorts the marks into a map keyed by block number and a separate slot for the last block. The
 * constructor catches clashes within either store. A clash between the two shows only in KindOf,
 * where the caller says which block is last.
 */
#include "pipeline/core/block_marks.h"

namespace pelorin::pipeline {
namespace {

MarkConflict Conflict(const std::string& block, const KindMark& one, const KindMark& other) {
    return MarkConflict(block + " is given two kinds, " + std::to_string(one.kind) + " by " + one.origin + " and " +
                        std::to_string(other.kind) + " by " + other.origin + "; give each block one kind");
}

}  // namespace

BlockMarks::BlockMarks(const std::vector<KindMark>& marks) {
    for (const KindMark& mark : marks) {
        if (mark.block) {
            // emplace keeps the earlier mark, so kinds 1 then 2 for block 3 throw, while 1 twice
            // passes.
            const auto [found, added] = numbered_.emplace(*mark.block, mark);
            if (!added && found->second.kind != mark.kind) {
                throw Conflict("block " + std::to_string(*mark.block), found->second, mark);
            }
        } else if (!last_) {
            last_ = mark;
        } else if (last_->kind != mark.kind) {
            throw Conflict("the last block", *last_, mark);
        }
    }
}

BlockKind BlockMarks::KindOf(std::size_t block, bool last) const {
    const auto found = numbered_.find(block);
    // With ten blocks, a mark on 9 and a last mark first meet here.
    if (last && last_) {
        if (found != numbered_.end() && found->second.kind != last_->kind) {
            throw Conflict("block " + std::to_string(block) + ", the last,", found->second, *last_);
        }
        return last_->kind;
    }
    return found != numbered_.end() ? found->second.kind : static_cast<BlockKind>(PELORIN_KIND_FLAGS_00);
}

std::optional<std::size_t> BlockMarks::HighestBlock() const {
    if (numbered_.empty()) return std::nullopt;
    // The map is ordered by block, so its final key is the highest.
    return numbered_.rbegin()->first;
}

}  // namespace pelorin::pipeline
