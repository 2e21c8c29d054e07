// Frames written straight into the bytes object a call returns: the object
// is made as large as the frames can be before encoding starts, filled
// without the GIL, and shrunk to what was written at the end, so that a
// sound's frames are in memory once, never gathered and then copied.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace pelorin::python {

class FrameBuffer {
public:
    // With the GIL. capacity is the most bytes Append may be given.
    explicit FrameBuffer(std::size_t capacity);
    // Needs no GIL; more than the capacity is a logic error.
    void Append(std::span<const std::uint8_t> frames);
    // With the GIL: the frames, as one bytes object; the buffer is then empty.
    pybind11::bytes Take();

private:
    pybind11::object bytes_;
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace pelorin::python
