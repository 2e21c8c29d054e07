/*
 * Checks that a Python object exposes a one-dimensional run of contiguous single bytes and returns
 * a view of them without copying.
 */
#include "frame_input.h"

#include <string>

namespace py = pybind11;

namespace pelorin::python {

FrameView ReadFrames(const py::handle& frames) {
    if (!PyObject_CheckBuffer(frames.ptr())) {
        throw py::type_error("frames must be bytes, bytearray, memoryview or a uint8 array, not " +
                             std::string(py::str(py::type::of(frames).attr("__name__"))));
    }
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(frames).request();
    if (info.itemsize != 1 || info.ndim != 1) {
        throw py::type_error(
            "frames must be a buffer of single bytes (bytes, bytearray, memoryview, uint8 array), "
            "not one of " +
            std::to_string(info.ndim) + " dimensions and " + std::to_string(info.itemsize) + "-byte items");
    }
    // The stride matters only from two items on; a memoryview sliced [::2] has stride 2 and is
    // refused.
    if (info.shape[0] > 1 && info.strides[0] != 1) {
        throw py::type_error("frames must be contiguous bytes, not a strided view");
    }
    const auto* data = static_cast<const std::uint8_t*>(info.ptr);
    const auto bytes = static_cast<std::size_t>(info.shape[0]);
    // Moving info into the view keeps the buffer held, so data stays valid while the view lives.
    return {data, bytes, std::move(info)};
}

}  // namespace pelorin::python
