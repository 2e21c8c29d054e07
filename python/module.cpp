// The pelorin module: numpy samples in, frames out, and back.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/decode_streams.h"
#include "encode_options.h"
#include "pipeline/frame_summary.h"
#include "frame_input.h"
#include "pelorin.h"
#include "sample_input.h"
#include "stream_encoder.h"
#include "pipeline/tool_error.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace pelorin::python {
namespace {

// A bytes object that the encoder writes into directly, then cut to the
// frames written: the frames are never copied.
class FrameBytes {
public:
    explicit FrameBytes(std::size_t capacity)
        : object_(py::reinterpret_steal<py::object>(
              PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(capacity)))) {
        if (!object_) throw py::error_already_set();
    }
    std::uint8_t* Data() { return reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(object_.ptr())); }
    py::bytes Cut(std::size_t size) {
        PyObject* bytes = object_.release().ptr();
        if (_PyBytes_Resize(&bytes, static_cast<py::ssize_t>(size)) != 0) throw py::error_already_set();
        return py::reinterpret_steal<py::bytes>(bytes);
    }

private:
    py::object object_;
};

std::size_t BlocksOf(std::size_t samples) { return (samples + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES; }

py::bytes Encode(const py::handle& samples, const std::string& quality, int mode, const py::handle& kinds,
                 bool endFrame) {
    const SampleView view = ReadSamples(samples);
    BlockKindMap kindMap(kinds);
    kindMap.CheckWithin(BlocksOf(view.count));
    StreamEncoder encoder(QualityNamed(quality), CheckedMode(mode), std::move(kindMap), endFrame);
    FrameBytes frames(encoder.MaxEncodeBytes(view.count) + StreamEncoder::kMaxFinishBytes);
    std::size_t written = 0;
    {
        py::gil_scoped_release unlocked;
        written = encoder.Encode(view.data, view.count, frames.Data());
        written += encoder.Finish(frames.Data() + written);
    }
    return frames.Cut(written);
}


// Every stream in the frames, one after another, each from an empty history,
// as `pelorin decode` writes them, through the command's own reading code.
py::array_t<std::int16_t> Decode(const py::handle& frames) {
    const FrameView view = ReadFrames(frames);
    const std::size_t frameCount = view.bytes / PELORIN_FRAME_BYTES;
    py::array_t<std::int16_t> samples(static_cast<py::ssize_t>(frameCount * PELORIN_BLOCK_SAMPLES));
    std::int16_t* out = samples.mutable_data();
    std::size_t written = 0;
    std::string problem;
    {
        py::gil_scoped_release unlocked;
        try {
            pelorin::tool::FrameReader reader({view.data, view.bytes});
            pelorin::tool::DecodeStreams(reader, [&](std::span<const std::int16_t> some) {
                std::copy(some.begin(), some.end(), out + written);
                written += some.size();
            });
        } catch (const pelorin::tool::FileError& error) {
            problem = error.what();
        }
    }
    if (!problem.empty()) throw py::value_error(problem);
    samples.resize({static_cast<py::ssize_t>(written)});
    return samples;
}

// What `pelorin info --json` says of the frames, as a dict (without "file").
py::object Info(const py::handle& frames, std::optional<int> rate) {
    if (rate && *rate < 1) {
        throw py::value_error("rate must be a whole number of Hz from 1, not " + std::to_string(*rate));
    }
    const FrameView view = ReadFrames(frames);
    std::string report;
    {
        py::gil_scoped_release unlocked;
        report = pelorin::tool::SummaryJson(pelorin::tool::Summarise({view.data, view.bytes}), rate).dump();
    }
    return py::module_::import("json").attr("loads")(report);
}

// The streaming encoder as Python sees it. A lock keeps two threads from
// feeding one encoder at once while the GIL is released. It is always waited
// for without the GIL: its holder needs the GIL back before it lets go.
class Encoder {
public:
    Encoder(const std::string& quality, int mode, const py::handle& kinds, bool endFrame)
        : encoder_(QualityNamed(quality), CheckedMode(mode), BlockKindMap(kinds), endFrame) {}

    py::bytes Feed(const py::handle& chunk) {
        const SampleView view = ReadSamples(chunk);
        const std::unique_lock<std::mutex> hold = LockWithoutGil();
        if (finished_) throw py::value_error("encode() after finish(): start a new Encoder for a new stream");
        FrameBytes frames(encoder_.MaxEncodeBytes(view.count));
        std::size_t written = 0;
        {
            py::gil_scoped_release unlocked;
            written = encoder_.Encode(view.data, view.count, frames.Data());
        }
        return frames.Cut(written);
    }

    py::bytes Finish() {
        const std::unique_lock<std::mutex> hold = LockWithoutGil();
        if (finished_) throw py::value_error("finish() was already called: start a new Encoder for a new stream");
        encoder_.Kinds().CheckWithin(encoder_.BlocksStarted());
        finished_ = true;
        FrameBytes frames(StreamEncoder::kMaxFinishBytes);
        std::size_t written = 0;
        {
            py::gil_scoped_release unlocked;
            written = encoder_.Finish(frames.Data());
        }
        return frames.Cut(written);
    }

private:
    std::unique_lock<std::mutex> LockWithoutGil() {
        py::gil_scoped_release unlocked;
        return std::unique_lock<std::mutex>(lock_);
    }

    StreamEncoder encoder_;
    std::mutex lock_;
    bool finished_ = false;
};

}  // namespace
}  // namespace pelorin::python

PYBIND11_MODULE(_pelorin, module) {
    using namespace pelorin::python;
    module.doc() = "The pelorin encoder: 16-bit PCM to 16-byte frames of 28 four-bit codes, and back.";
    module.attr("__version__") = PelorinVersion();
    module.attr("BLOCK_SAMPLES") = PELORIN_BLOCK_SAMPLES;
    module.attr("FRAME_BYTES") = PELORIN_FRAME_BYTES;

    module.def("encode", &Encode, "samples"_a, "quality"_a = "reference", "mode"_a = 1, "kinds"_a = py::none(),
               "end_frame"_a = true,
               "Encode one channel into frames.\n\n"
               "samples: 1-D numpy array of int16, or of float32/float64 at full scale 1.0 (scaled by 32768,\n"
               "rounded half away from zero and clamped, as the pelorin command reads float files). Any\n"
               "length: the last block is padded with zeros.\n"
               "quality: \"reference\", \"high\" or \"max\". mode: weighting mode 1 to 4.\n"
               "kinds: None, a dict of block index to kind, or a sequence of a kind per block (kinds 0 to 4\n"
               "give the flags bytes 00, 01, 06, 02, 03; other blocks get kind 0).\n"
               "end_frame: append the end frame.\n"
               "Returns the frames as bytes, byte for byte what `pelorin encode` writes.");
    module.def("decode", &Decode, "frames"_a,
               "Decode frames (bytes-like) to an int16 numpy array: every stream, one after another, each\n"
               "from an empty history. Raises ValueError at a bad frame or a cut-short file.");

    module.def("info", &Info, "frames"_a, "rate"_a = py::none(),
               "Summarise frames (bytes-like) as `pelorin info --json` does, as a dict: counts of block, end\n"
               "and bad frames, predictor and shift use, the first positions of end, flagged and bad frames.\n"
               "rate (Hz), when given, turns the sample count into a duration.");

    py::class_<Encoder>(module, "Encoder",
                        "A stream encoded in chunks of any length: the frames equal those of one encode() call.")
        .def(py::init<const std::string&, int, const py::handle&, bool>(), "quality"_a = "reference",
             "mode"_a = 1, "kinds"_a = py::none(), "end_frame"_a = true)
        .def("encode", &Encoder::Feed, "chunk"_a,
             "Encode the next samples; returns the frames decided so far (max holds some back).")
        .def("finish", &Encoder::Finish,
             "Pad the last block, return the remaining frames and the end frame. The encoder is then done.");
}
