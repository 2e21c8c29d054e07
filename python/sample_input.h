// Samples from Python as the library takes them: one channel of 16-bit
// integers, chosen or mixed from the columns of a (frames, channels) array and
// converted from 32-bit integers or floats as the pelorin command converts what
// libsndfile gives it, so that a file read by soundfile encodes to the frames
// the command writes for it.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelorin::python {

// One column of int16 samples whose rows lie next to each other is used in
// place, with no copy: the view stays valid while keepAlive is held. Any other
// input is converted into owned.
struct SampleView {
    const std::int16_t* data = nullptr;
    std::size_t count = 0;
    std::vector<std::int16_t> owned;
    pybind11::object keepAlive;
};

// Which channel a stream is: column `channel` (from 0), or the mean of all the
// columns, each converted to 16 bits first, as the command's --downmix takes it.
struct ChannelChoice {
    std::size_t channel = 0;
    bool mix = false;
};

// The package's Python side has already checked the array: native byte order,
// int16, int32, float32 or float64, 1-D or (frames, channels), and a channel
// within it. Conversion runs with the GIL released; a NaN in what is read is a
// ValueError naming its place.
SampleView ReadSamples(const pybind11::array& samples, ChannelChoice choice);

}  // namespace pelorin::python
