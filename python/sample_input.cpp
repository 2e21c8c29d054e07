/*
 * Turns a NumPy array of 16-bit or 32-bit integers, floats or doubles into consecutive 16-bit
 * slices of one channel. The constructor records the layout and decides once whether the chosen
 * column can be read where it lies. CheckNumbers scans the float values that will be read, and has
 * to run before ForEachSlice, whose conversion relies on NaNs having been refused. ForEachSlice
 * then hands out either pieces of the array itself or one buffer that Convert refills.
 */
#include "sample_input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "pelorin.h"
#include "pipeline/core/sample_conversion.h"

namespace py = pybind11;

namespace pelorin::python {
namespace {

// A slice of converted samples: whole blocks, small enough to stay in cache.
constexpr std::size_t kSliceSamples = PELORIN_BLOCK_SAMPLES * 1024;

// One value as a 16-bit sample. A 32-bit integer is what libsndfile gives the
// command at full scale 1.0 as value / 2^31 (exact in a double), so the two
// round it alike; floats are at full scale already. NaNs were refused before.
template <typename Value>
std::int16_t SixteenBits(Value value) {
    if constexpr (std::is_same_v<Value, std::int16_t>) {
        return value;
    } else if constexpr (std::is_same_v<Value, std::int32_t>) {
        return pelorin::pipeline::ToSixteenBits(static_cast<double>(value) / 2147483648.0);
    } else {
        return pelorin::pipeline::ToSixteenBits(static_cast<double>(value));
    }
}

}  // namespace

SampleSource::SampleSource(const py::array& samples, ChannelChoice choice)
    : array_(samples),
      base_(static_cast<const unsigned char*>(samples.data())),
      rows_(static_cast<std::size_t>(samples.shape(0))),
      columns_(samples.ndim() == 2 ? static_cast<std::size_t>(samples.shape(1)) : 1),
      rowStride_(samples.strides(0)),
      columnStride_(samples.ndim() == 2 ? samples.strides(1) : 0),
      kind_(samples.dtype().kind()),
      itemsize_(samples.dtype().itemsize()),
      choice_(choice) {
    // The mean of one column is that column, so dropping the mix leaves an int16 array free to be
    // read in place.
    if (columns_ == 1) choice_.mix = false;
    const unsigned char* first = base_ + static_cast<py::ssize_t>(choice_.channel) * columnStride_;
    // Interleaved int16 stereo has a row stride of 4 and must be copied; stored column by column
    // its stride is 2. With one row or none the stride is never used, so any value will do.
    const bool sideBySide = rowStride_ == static_cast<py::ssize_t>(sizeof(std::int16_t)) || rows_ <= 1;
    if (kind_ == 'i' && itemsize_ == 2 && !choice_.mix && sideBySide &&
        reinterpret_cast<std::uintptr_t>(first) % alignof(std::int16_t) == 0) {
        inPlace_ = reinterpret_cast<const std::int16_t*>(first);
    }
}

// Values are loaded with memcpy, so a misaligned or byte-offset view reads as
// well as any other.
template <typename Value>
Value SampleSource::At(std::size_t row, std::size_t column) const {
    Value value;
    // Both products stay signed because a reversed view has a negative stride.
    std::memcpy(&value,
                base_ + static_cast<py::ssize_t>(row) * rowStride_ + static_cast<py::ssize_t>(column) * columnStride_,
                sizeof value);
    return value;
}

template <typename Value>
bool SampleSource::FindNaN(std::size_t& row, std::size_t& column) const {
    // Without a mix only the chosen column is scanned, so a NaN in another column is no error.
    const std::size_t from = choice_.mix ? 0 : choice_.channel;
    const std::size_t to = choice_.mix ? columns_ : choice_.channel + 1;
    for (std::size_t n = 0; n < rows_; ++n) {
        for (std::size_t c = from; c < to; ++c) {
            if (std::isnan(At<Value>(n, c))) {
                row = n;
                column = c;
                return true;
            }
        }
    }
    return false;
}

void SampleSource::CheckNumbers(const char* name) const {
    if (kind_ != 'f') return;
    std::size_t row = 0;
    std::size_t column = 0;
    bool found = false;
    {
        // The inner scope ends before the error is raised, so the GIL is held again by then.
        py::gil_scoped_release unlocked;
        found = itemsize_ == 4 ? FindNaN<float>(row, column) : FindNaN<double>(row, column);
    }
    if (!found) return;
    const std::string place =
        array_.ndim() == 2 ? std::to_string(row) + ", " + std::to_string(column) : std::to_string(row);
    throw py::value_error(std::string(name) + "[" + place + "] is NaN; a sound needs numbers");
}

template <typename Value>
void SampleSource::Convert(std::size_t first, std::size_t count, std::int16_t* out) const {
    if (!choice_.mix) {
        for (std::size_t n = 0; n < count; ++n) out[n] = SixteenBits(At<Value>(first + n, choice_.channel));
        return;
    }
    // The command means the channels once each is 16 bits, not before.
    std::vector<std::int16_t> row(columns_);
    // Row n of the slice is row first + n of the array, and the one row buffer serves them all.
    for (std::size_t n = 0; n < count; ++n) {
        for (std::size_t c = 0; c < columns_; ++c) row[c] = SixteenBits(At<Value>(first + n, c));
        out[n] = pelorin::pipeline::MeanOf(row);
    }
}

void SampleSource::ForEachSlice(const std::function<void(std::span<const std::int16_t>)>& consume) const {
    if (inPlace_ != nullptr) {
        for (std::size_t first = 0; first < rows_; first += kSliceSamples) {
            consume({inPlace_ + first, std::min(kSliceSamples, rows_ - first)});
        }
        return;
    }
    // With 28-sample blocks a full slice is 28672 samples, so 30000 rows go out as 28672 and then
    // 1328. With no rows the buffer is empty, but the loop ends before its zero step matters and
    // consume is not called.
    std::vector<std::int16_t> slice(std::min(rows_, kSliceSamples));
    for (std::size_t first = 0; first < rows_; first += slice.size()) {
        const std::size_t count = std::min(slice.size(), rows_ - first);
        if (kind_ == 'i' && itemsize_ == 2) {
            Convert<std::int16_t>(first, count, slice.data());
        } else if (kind_ == 'i') {
            Convert<std::int32_t>(first, count, slice.data());
        } else if (itemsize_ == 4) {
            Convert<float>(first, count, slice.data());
        } else {
            Convert<double>(first, count, slice.data());
        }
        // The next round overwrites the buffer, so consume must use or copy the samples before it
        // returns.
        consume({slice.data(), count});
    }
}

}  // namespace pelorin::python
