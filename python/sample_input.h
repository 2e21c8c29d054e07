// Samples from Python as the library takes them: one channel of 16-bit
// integers, chosen or mixed from the columns of a (frames, channels) array and
// converted from 32-bit integers or floats as the pelorin command converts what
// libsndfile gives it, so that a file read by soundfile encodes to the frames
// the command writes for it.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace pelorin::python {

// Which channel a stream is: column `channel` (from 0), or the mean of all the
// columns, each converted to 16 bits first, as the command's --downmix takes it.
struct ChannelChoice {
    std::size_t channel = 0;
    bool mix = false;
};

// The package's Python side has already checked the array: native byte order,
// int16, int32, float32 or float64, 1-D or (frames, channels), and a channel
// within it. The source holds the array while it lives.
class SampleSource {
public:
    SampleSource(const pybind11::array& samples, ChannelChoice choice);

    std::size_t Count() const { return rows_; }
    // Raises ValueError naming the first NaN that would be read, as
    // name[row] or name[row, column]; the scan runs without the GIL. Call it
    // before ForEachSlice, with the GIL.
    void CheckNumbers(const char* name) const;
    // Hands every sample to consume in order, a slice of a few thousand
    // samples at a time: an int16 column in place, anything else converted
    // into a buffer, so that memory does not grow with the sound (the
    // encoder copies what it is given) and threads converting at once fault
    // in no fresh pages. Needs no GIL.
    void ForEachSlice(const std::function<void(std::span<const std::int16_t>)>& consume) const;

private:
    pybind11::array array_;
    const unsigned char* base_;
    std::size_t rows_;
    std::size_t columns_;
    pybind11::ssize_t rowStride_;
    pybind11::ssize_t columnStride_;
    char kind_;
    pybind11::ssize_t itemsize_;
    ChannelChoice choice_;
    const std::int16_t* inPlace_ = nullptr;  // an int16 column, aligned, rows side by side

    template <typename Value>
    Value At(std::size_t row, std::size_t column) const;
    template <typename Value>
    bool FindNaN(std::size_t& row, std::size_t& column) const;
    template <typename Value>
    void Convert(std::size_t first, std::size_t count, std::int16_t* out) const;
};

}  // namespace pelorin::python
