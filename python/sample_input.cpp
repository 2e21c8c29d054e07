#include "sample_input.h"

#include <cmath>
#include <string>

#include "pipeline/sample_conversion.h"

namespace py = pybind11;

namespace pelorin::python {
namespace {

// Full scale 1.0 is 32768, rounded half away from zero and clamped, as the
// command reads floating-point sound files.
template <typename Float>
void ConvertFloats(const py::array& array, SampleView& view) {
    const auto floats = array.unchecked<Float, 1>();
    view.owned.resize(view.count);
    for (py::ssize_t n = 0; n < floats.shape(0); ++n) {
        const double value = static_cast<double>(floats(n));
        if (std::isnan(value)) {
            throw py::value_error("samples[" + std::to_string(n) + "] is NaN; a sound needs numbers");
        }
        view.owned[static_cast<std::size_t>(n)] = pelorin::tool::ToSixteenBits(value);
    }
    view.data = view.owned.data();
}

void CopyStrided(const py::array& array, SampleView& view) {
    const auto samples = array.unchecked<std::int16_t, 1>();
    view.owned.resize(view.count);
    for (py::ssize_t n = 0; n < samples.shape(0); ++n) view.owned[static_cast<std::size_t>(n)] = samples(n);
    view.data = view.owned.data();
}

}  // namespace

SampleView ReadSamples(const py::handle& samples) {
    if (!py::isinstance<py::array>(samples)) {
        throw py::type_error("samples must be a numpy array of int16 or float, not " +
                             std::string(py::str(py::type::of(samples).attr("__name__"))));
    }
    auto array = py::reinterpret_borrow<py::array>(samples);
    // A byte-swapped array (">i2" on this host) is read through a native copy.
    if (!array.dtype().attr("isnative").cast<bool>()) {
        array = array.attr("astype")(array.dtype().attr("newbyteorder")("="));
    }
    if (array.ndim() != 1) {
        throw py::value_error("samples must be 1-D (one channel), but the array has " +
                              std::to_string(array.ndim()) + " dimensions; pass one channel, e.g. samples[:, 0]");
    }
    SampleView view;
    view.count = static_cast<std::size_t>(array.shape(0));
    view.keepAlive = array;
    const py::dtype dtype = array.dtype();
    if (dtype.kind() == 'i' && dtype.itemsize() == 2) {
        if (array.strides(0) == static_cast<py::ssize_t>(sizeof(std::int16_t)) || view.count <= 1) {
            view.data = static_cast<const std::int16_t*>(array.data());
        } else {
            CopyStrided(array, view);
        }
    } else if (dtype.kind() == 'f' && dtype.itemsize() == 4) {
        ConvertFloats<float>(array, view);
    } else if (dtype.kind() == 'f' && dtype.itemsize() == 8) {
        ConvertFloats<double>(array, view);
    } else {
        const auto name = py::str(static_cast<const py::handle&>(dtype)).cast<std::string>();
        throw py::type_error("samples must be int16, float32 or float64, not " + name);
    }
    return view;
}

}  // namespace pelorin::python
