#include "encode_options.h"

#include <optional>
#include <string>

#include "pipeline/quality_names.h"

namespace py = pybind11;

namespace pelorin::python {
namespace {

BlockKind CheckedKind(const py::handle& value, std::size_t block) {
    const auto kind = py::cast<long long>(value);
    if (kind < PELORIN_KIND_FLAGS_00 || kind > PELORIN_KIND_FLAGS_03) {
        throw py::value_error("the kind of block " + std::to_string(block) + " is " + std::to_string(kind) +
                              "; kinds are 0 to 4 (flags bytes 00, 01, 06, 02, 03)");
    }
    return static_cast<BlockKind>(kind);
}

std::size_t CheckedBlock(const py::handle& value) {
    const auto block = py::cast<long long>(value);
    if (block < 0) throw py::value_error("block index " + std::to_string(block) + " is negative");
    return static_cast<std::size_t>(block);
}

}  // namespace

PelorinQuality QualityNamed(const std::string& name) {
    if (const std::optional<PelorinQuality> quality = tool::QualityFromName(name)) return *quality;
    throw py::value_error("quality must be \"reference\", \"high\" or \"max\", not \"" + name + "\"");
}

WeightingMode CheckedMode(int mode) {
    if (mode < PELORIN_WEIGHTING_EQUAL || mode > PELORIN_WEIGHTING_PENALISE_1_4) {
        throw py::value_error("mode must be 1 to 4, not " + std::to_string(mode));
    }
    return static_cast<WeightingMode>(mode);
}

BlockKindMap::BlockKindMap(const py::handle& kinds) {
    if (kinds.is_none()) return;
    if (py::isinstance<py::dict>(kinds)) {
        for (const auto& [block, kind] : py::reinterpret_borrow<py::dict>(kinds)) {
            const std::size_t index = CheckedBlock(block);
            named_[index] = CheckedKind(kind, index);
        }
        return;
    }
    if (py::isinstance<py::str>(kinds) || py::isinstance<py::bytes>(kinds) || !py::isinstance<py::sequence>(kinds)) {
        throw py::type_error("kinds must be None, a dict of block index to kind, or a sequence of a kind per block");
    }
    const py::sequence each = py::reinterpret_borrow<py::sequence>(kinds);
    for (std::size_t block = 0; block < each.size(); ++block) {
        const BlockKind kind = CheckedKind(each[block], block);
        if (kind != PELORIN_KIND_FLAGS_00) named_[block] = kind;
    }
    sequenceLength_ = each.size();
}

BlockKind BlockKindMap::operator[](std::size_t block) const {
    const auto found = named_.find(block);
    return found == named_.end() ? static_cast<BlockKind>(PELORIN_KIND_FLAGS_00) : found->second;
}

void BlockKindMap::CheckWithin(std::size_t blockCount) const {
    if (sequenceLength_ > blockCount) {
        throw py::value_error("kinds has " + std::to_string(sequenceLength_) + " entries, but the sound has " +
                              std::to_string(blockCount) + " blocks");
    }
    if (named_.empty() || named_.rbegin()->first < blockCount) return;
    throw py::value_error("kinds name block " + std::to_string(named_.rbegin()->first) + ", but the sound has " +
                          std::to_string(blockCount) + " blocks");
}

}  // namespace pelorin::python
