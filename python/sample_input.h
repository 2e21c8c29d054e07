// Samples from Python as the library takes them: one channel of 16-bit
// integers, converted from floats as the pelorin command converts them, and
// padded to whole blocks.
#pragma once

#include <pybind11/numpy.h>

#include <cstdint>
#include <vector>

namespace pelorin::python {

// A 1-D int16 array is used in place, with no copy: the view stays valid while
// the array is referenced. Any other accepted input is converted into owned.
struct SampleView {
    const std::int16_t* data = nullptr;
    std::size_t count = 0;
    std::vector<std::int16_t> owned;
    pybind11::object keepAlive;
};

// Raises TypeError for a dtype other than int16, float32 or float64, and
// ValueError for a 2-D array or a NaN.
SampleView ReadSamples(const pybind11::handle& samples);

}  // namespace pelorin::python
