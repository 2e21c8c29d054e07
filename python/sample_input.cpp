#include "sample_input.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "pipeline/sample_conversion.h"

namespace py = pybind11;

namespace pelorin::python {
namespace {

// The rows and columns of an array as raw bytes and strides in bytes. Values
// are loaded with memcpy, so a misaligned or byte-offset view reads as well
// as any other.
struct Layout {
    const unsigned char* base;
    std::size_t rows;
    std::size_t columns;
    py::ssize_t rowStride;
    py::ssize_t columnStride;

    template <typename Value>
    Value At(std::size_t row, std::size_t column) const {
        Value value;
        std::memcpy(&value,
                    base + static_cast<py::ssize_t>(row) * rowStride + static_cast<py::ssize_t>(column) * columnStride,
                    sizeof value);
        return value;
    }
};

// One value as a 16-bit sample, or nothing for a NaN. A 32-bit integer is
// what libsndfile gives the command at full scale 1.0 as value / 2^31 (exact
// in a double), so the two round it alike; floats are at full scale already.
template <typename Value>
std::optional<std::int16_t> SixteenBits(Value value) {
    if constexpr (std::is_same_v<Value, std::int16_t>) {
        return value;
    } else if constexpr (std::is_same_v<Value, std::int32_t>) {
        return pelorin::tool::ToSixteenBits(static_cast<double>(value) / 2147483648.0);
    } else {
        if (std::isnan(value)) return std::nullopt;
        return pelorin::tool::ToSixteenBits(static_cast<double>(value));
    }
}

struct NotANumber {
    std::size_t row;
    std::size_t column;
};

// Every row's sample into out; the first NaN met stops it and is returned.
template <typename Value>
std::optional<NotANumber> Convert(const Layout& layout, ChannelChoice choice, std::int16_t* out) {
    std::vector<std::int16_t> row(choice.mix ? layout.columns : 0);
    for (std::size_t n = 0; n < layout.rows; ++n) {
        if (!choice.mix) {
            const auto sample = SixteenBits(layout.At<Value>(n, choice.channel));
            if (!sample) return NotANumber{n, choice.channel};
            out[n] = *sample;
            continue;
        }
        // The command means the channels once each is 16 bits, not before.
        for (std::size_t c = 0; c < layout.columns; ++c) {
            const auto sample = SixteenBits(layout.At<Value>(n, c));
            if (!sample) return NotANumber{n, c};
            row[c] = *sample;
        }
        out[n] = pelorin::tool::MeanOf(row);
    }
    return std::nullopt;
}

std::optional<NotANumber> ConvertAny(char kind, py::ssize_t itemsize, const Layout& layout, ChannelChoice choice,
                                     std::int16_t* out) {
    if (kind == 'i' && itemsize == 2) return Convert<std::int16_t>(layout, choice, out);
    if (kind == 'i' && itemsize == 4) return Convert<std::int32_t>(layout, choice, out);
    if (kind == 'f' && itemsize == 4) return Convert<float>(layout, choice, out);
    return Convert<double>(layout, choice, out);
}

}  // namespace

SampleView ReadSamples(const py::array& samples, ChannelChoice choice) {
    const bool twoD = samples.ndim() == 2;
    const Layout layout{static_cast<const unsigned char*>(samples.data()),
                        static_cast<std::size_t>(samples.shape(0)),
                        twoD ? static_cast<std::size_t>(samples.shape(1)) : 1,
                        samples.strides(0),
                        twoD ? samples.strides(1) : 0};
    if (choice.mix && layout.columns == 1) choice.mix = false;
    SampleView view;
    view.count = layout.rows;
    view.keepAlive = samples;
    const py::dtype dtype = samples.dtype();
    const char kind = dtype.kind();
    const py::ssize_t itemsize = dtype.itemsize();
    const bool inPlace = kind == 'i' && itemsize == 2 && !choice.mix &&
                         (layout.rowStride == static_cast<py::ssize_t>(sizeof(std::int16_t)) || layout.rows <= 1);
    const unsigned char* first = layout.base + static_cast<py::ssize_t>(choice.channel) * layout.columnStride;
    if (inPlace && reinterpret_cast<std::uintptr_t>(first) % alignof(std::int16_t) == 0) {
        view.data = reinterpret_cast<const std::int16_t*>(first);
        return view;
    }
    view.owned.resize(view.count);
    std::optional<NotANumber> nan;
    {
        py::gil_scoped_release unlocked;
        nan = ConvertAny(kind, itemsize, layout, choice, view.owned.data());
    }
    if (nan) {
        const std::string place = twoD ? std::to_string(nan->row) + ", " + std::to_string(nan->column)
                                       : std::to_string(nan->row);
        throw py::value_error("samples[" + place + "] is NaN; a sound needs numbers");
    }
    view.data = view.owned.data();
    return view;
}

}  // namespace pelorin::python
