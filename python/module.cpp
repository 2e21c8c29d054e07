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

#include "pipeline/core/decode_streams.h"
#include "encode_options.h"
#include "pipeline/core/frame_summary.h"
#include "pipeline/core/quality_names.h"
#include "frame_input.h"
#include "pelorin.h"
#include "sample_input.h"
#include "pipeline/core/tool_error.h"
#include "settings/encode_settings.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace pelorin::python {
namespace {

py::bytes BytesOf(const std::vector<std::uint8_t>& frames) {
    return {reinterpret_cast<const char*>(frames.data()), frames.size()};
}

std::size_t BlocksOf(std::size_t samples) { return (samples + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES; }

py::bytes Encode(const py::array& samples, const std::string& quality, int mode, const py::dict& kinds,
                 std::size_t kindsLength, bool endFrame, std::size_t channel, bool mix) {
    const SampleSource source(samples, {channel, mix});
    source.CheckNumbers();
    const BlockKindMap kindMap(kinds, kindsLength);
    kindMap.CheckWithin(BlocksOf(source.Count()));
    // The command's encode-one-stream; the kinds were checked above, so its
    // messages about marks, which name no file here, never reach Python.
    pelorin::pipeline::GatheredChannel encoder(OptionsOf(QualityNamed(quality), CheckedMode(mode), kindMap, endFrame));
    {
        py::gil_scoped_release unlocked;
        source.ForEachSlice([&](std::span<const std::int16_t> some) { encoder.Push(some); });
        encoder.Finish();
    }
    return BytesOf(encoder.TakeFrames());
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
            pelorin::pipeline::FrameReader reader({view.data, view.bytes});
            pelorin::pipeline::DecodeStreams(reader, [&](std::span<const std::int16_t> some) {
                std::copy(some.begin(), some.end(), out + written);
                written += some.size();
            });
        } catch (const pelorin::pipeline::FileError& error) {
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
        report = pelorin::pipeline::SummaryJson(pelorin::pipeline::Summarise({view.data, view.bytes}), rate).dump();
    }
    return py::module_::import("json").attr("loads")(report);
}

// The streaming encoder under the package's Encoder. A lock keeps two threads
// from feeding one encoder at once while the GIL is released. It is always
// waited for without the GIL: its holder needs the GIL back before it lets go.
class Encoder {
public:
    Encoder(const std::string& quality, int mode, const py::dict& kinds, std::size_t kindsLength, bool endFrame)
        : kinds_(kinds, kindsLength), encoder_(OptionsOf(QualityNamed(quality), CheckedMode(mode), kinds_, endFrame)) {}

    py::bytes Feed(const py::array& chunk, std::size_t channel, bool mix) {
        const SampleSource source(chunk, {channel, mix});
        source.CheckNumbers();
        const std::unique_lock<std::mutex> hold = LockWithoutGil();
        if (finished_) throw py::value_error("encode() after finish(): start a new Encoder for a new stream");
        {
            py::gil_scoped_release unlocked;
            source.ForEachSlice([&](std::span<const std::int16_t> some) { encoder_.Push(some); });
        }
        samplesIn_ += source.Count();
        return BytesOf(encoder_.TakeFrames());
    }

    py::bytes Finish() {
        const std::unique_lock<std::mutex> hold = LockWithoutGil();
        if (finished_) throw py::value_error("finish() was already called: start a new Encoder for a new stream");
        kinds_.CheckWithin(BlocksOf(encoder_.SamplesGiven()));
        finished_ = true;
        {
            py::gil_scoped_release unlocked;
            encoder_.Finish();
        }
        return BytesOf(encoder_.TakeFrames());
    }

    std::size_t SamplesIn() const { return samplesIn_; }
    bool Finished() const { return finished_; }

private:
    std::unique_lock<std::mutex> LockWithoutGil() {
        py::gil_scoped_release unlocked;
        return std::unique_lock<std::mutex>(lock_);
    }

    BlockKindMap kinds_;
    pelorin::pipeline::GatheredChannel encoder_;  // the command's encode-one-stream
    std::mutex lock_;
    std::size_t samplesIn_ = 0;
    bool finished_ = false;
};

}  // namespace
}  // namespace pelorin::python

// The compiled half of the package: the package's Python side checks every
// argument and documents the calls; these take checked values only.
PYBIND11_MODULE(_pelorin, module) {
    using namespace pelorin::python;
    module.doc() = "The compiled half of pelorin: call the package's functions, which check their arguments.";
    module.attr("__version__") = PelorinVersion();
    module.attr("BLOCK_SAMPLES") = PELORIN_BLOCK_SAMPLES;
    module.attr("FRAME_BYTES") = PELORIN_FRAME_BYTES;

    module.def("encode", &Encode, "samples"_a, "quality"_a, "mode"_a, "kinds"_a, "kinds_length"_a, "end_frame"_a,
               "channel"_a, "mix"_a, "Encode one channel of a checked array into frames.");
    module.def(
        "quality_name",
        [](const std::string& name) -> std::optional<std::string> {
            if (const std::optional<PelorinQuality> quality = pelorin::pipeline::QualityFromName(name)) {
                return pelorin::pipeline::QualityName(*quality);
            }
            return std::nullopt;
        },
        "name"_a, "The setting a name gives, in lower case, read in any case as the command reads --quality; None for no setting.");
    module.def(
        "setting_limits",
        [](const std::string& name) -> py::tuple {
            const pelorin::settings::Setting& setting = pelorin::settings::SettingNamed(name);
            return py::make_tuple(static_cast<long long>(setting.lowest), static_cast<long long>(setting.highest),
                                  pelorin::settings::Accepted(setting));
        },
        "name"_a,
        "The range of the command's whole-number setting --NAME, and the words that say it: (lowest, highest, "
        "\"a weighting mode from 1 to 4\"), from the table every door reads.");
    module.def("decode", &Decode, "frames"_a, "Decode every stream in a buffer of bytes to int16 samples.");
    module.def("info", &Info, "frames"_a, "rate"_a, "The summary of `pelorin info --json`, without \"file\".");

    // A plain type as its metaclass, as its stub says (pybind11's own is nothing a stub can name).
    py::class_<Encoder>(module, "StreamEncoder", py::metaclass(reinterpret_cast<PyObject*>(&PyType_Type)),
                        "One stream encoded in chunks, from checked values.")
        .def(py::init<const std::string&, int, const py::dict&, std::size_t, bool>(), "quality"_a, "mode"_a, "kinds"_a,
             "kinds_length"_a, "end_frame"_a)
        .def("encode", &Encoder::Feed, "chunk"_a, "channel"_a, "mix"_a, "The frames decided by these samples.")
        .def("finish", &Encoder::Finish, "The remaining frames and the end frame.")
        .def_property_readonly("samples_in", &Encoder::SamplesIn, "Samples given so far.")
        .def_property_readonly("finished", &Encoder::Finished, "Whether finish() was called.");
}
