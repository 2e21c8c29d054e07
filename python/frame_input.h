// Frames from Python: any contiguous buffer of single bytes (bytes, bytearray,
// memoryview, a uint8 array), read in place.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

namespace pelorin::python {

struct FrameView {
    const std::uint8_t* data;
    std::size_t bytes;
    pybind11::buffer_info info;  // holds the buffer while the view is used
};

// Raises TypeError for an object without a contiguous byte buffer.
FrameView ReadFrames(const pybind11::handle& frames);

}  // namespace pelorin::python
