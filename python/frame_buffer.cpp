#include "frame_buffer.h"

#include <cstring>
#include <stdexcept>

namespace py = pybind11;

namespace pelorin::python {

FrameBuffer::FrameBuffer(std::size_t capacity) : capacity_(capacity) {
    PyObject* made = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
    if (made == nullptr) throw py::error_already_set();
    bytes_ = py::reinterpret_steal<py::object>(made);
    data_ = PyBytes_AS_STRING(made);
}

void FrameBuffer::Append(std::span<const std::uint8_t> frames) {
    if (frames.size() > capacity_ - size_) throw std::logic_error("more frames than the stream's blocks allow");
    if (!frames.empty()) std::memcpy(data_ + size_, frames.data(), frames.size());
    size_ += frames.size();
}

py::bytes FrameBuffer::Take() {
    PyObject* frames = bytes_.release().ptr();
    // Shrinking a bytes object nobody else has seen is allowed; it keeps
    // its memory in place (realloc shrinks where the block is).
    if (size_ != capacity_ && _PyBytes_Resize(&frames, static_cast<Py_ssize_t>(size_)) != 0) {
        throw py::error_already_set();
    }
    data_ = nullptr;
    capacity_ = size_ = 0;
    return py::reinterpret_steal<py::bytes>(frames);
}

}  // namespace pelorin::python
