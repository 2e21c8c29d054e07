// The pelorin module: numpy samples in, frames out, and back.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "encode_options.h"
#include "frame_buffer.h"
#include "frame_decoding.h"
#include "frame_input.h"
#include "parameter_spelling.h"
#include "pelorin.h"
#include "pipeline/core/frame_summary.h"
#include "pipeline/core/frames_output.h"
#include "pipeline/core/paths.h"
#include "pipeline/core/quality_names.h"
#include "pipeline/core/stream_bounds.h"
#include "pipeline/core/pipeline_error.h"
#include "sample_input.h"
#include "stream_encoding.h"
#include "settings/encode_settings.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace pelorin::python {
namespace {

// Rounds up, since a part-filled last block still counts: 0 samples give 0 blocks, one full block
// gives 1, and one sample more gives 2.
std::size_t BlocksOf(std::size_t samples) { return (samples + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES; }

// As the command's -j defaults: one thread a core.
unsigned DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number of cores can't be told; one job is used
    // then.
    return cores == 0 ? 1 : cores;
}

// How one call encodes, every value checked by the package's Python side.
struct EncodeCall {
    std::string quality;
    int mode = 1;
    py::dict kinds;
    // The length of a sequence with a kind per block, 0 when the caller gave a mapping;
    // CheckWithin needs it beside the dict.
    std::size_t kindsLength = 0;
    bool endFrame = true;
    unsigned jobs = 1;
    bool noiseShaping = false;
};

pipeline::EncodeOptions OptionsFor(const EncodeCall& call, const BlockKindMap& kinds) {
    pipeline::EncodeOptions options = OptionsOf(QualityNamed(call.quality), CheckedMode(call.mode), kinds, call.endFrame);
    options.noiseShaping = call.noiseShaping;
    return options;
}

// Encodes a whole sound in one call. The checks and the making of the result object need the GIL
// and come first; the encoding between them and Take runs without it, writing into memory that is
// already there.
py::bytes Encode(const py::array& samples, const EncodeCall& call, std::size_t channel, bool mix) {
    const SampleSource source(samples, {channel, mix});
    source.CheckNumbers("samples");
    const BlockKindMap kinds(call.kinds, call.kindsLength);
    // The whole sound is at hand, so kinds past its end are refused before any encoding. Encoder
    // can do this only in its Finish.
    kinds.CheckWithin(BlocksOf(source.Count()));
    StreamEncoding stream(OptionsFor(call, kinds), call.jobs);
    // The bound must cover all frames of the stream, those of Finish included (hence true),
    // because Append throws rather than grow the buffer.
    FrameBuffer frames(stream.MostBytesAfter(source.Count(), true));
    stream.SendTo([&frames](std::span<const std::uint8_t> some) { frames.Append(some); });
    {
        py::gil_scoped_release unlocked;
        source.ForEachSlice([&](std::span<const std::int16_t> some) { stream.Push(some); });
        // The last frames come out here, through the same sink, so this must come before Take.
        stream.Finish();
    }
    return frames.Take();
}

// A frame file and its manifest, as `pelorin encode - -o path` writes them
// for the same samples on standard input; the warnings it would print.
std::vector<std::string> Write(const std::string& path, const py::array& samples, int rate, const EncodeCall& call,
                               std::size_t channel, bool mix, int recordedChannel, bool manifest) {
    const SampleSource source(samples, {channel, mix});
    source.CheckNumbers("samples");
    const BlockKindMap kinds(call.kinds, call.kindsLength);
    kinds.CheckWithin(BlocksOf(source.Count()));
    StreamEncoding stream(OptionsFor(call, kinds), call.jobs);
    pipeline::FileReport report;
    report.input = pipeline::kStandardStream;
    report.output = path;
    report.rate = rate;
    // Goes into the report only; the samples themselves are picked by channel and mix above.
    report.channel = recordedChannel;
    // Goes through the setting and back to a name, so the report has the setting's own spelling
    // even if the caller's differed in case.
    report.quality = pipeline::QualityName(QualityNamed(call.quality));
    report.mode = call.mode;
    report.endFrame = call.endFrame;
    report.noiseShaping = call.noiseShaping;
    std::vector<std::string> warnings;
    {
        py::gil_scoped_release unlocked;
        // Made only after the samples, kinds and options have been checked, so a refused argument
        // never gets as far as an output. It is declared after the GIL release and so is also
        // destroyed before the GIL is taken back.
        pipeline::FramesOutput output(report, manifest, PythonSpelling);
        stream.SendTo([&output](std::span<const std::uint8_t> some) { output.Frames(some); });
        source.ForEachSlice([&](std::span<const std::int16_t> some) {
            // Each slice goes two ways: as samples to the output, and to the encoder, whose frames
            // reach the output through the sink. The output has a slice's samples before that
            // slice is pushed.
            output.Samples(some);
            stream.Push(some);
        });
        stream.Finish();
        // Commit follows Finish so that the last frames are already with the output. An exception
        // from any step above skips it. The warnings are gathered in a plain C++ vector, which
        // needs no GIL, and become a Python list on return.
        for (const std::string& warning : output.Commit().warnings) warnings.push_back(path + ": warning: " + warning);
    }
    return warnings;
}

// What `pelorin info --json` says of the frames, as a dict (without "file").
py::object Info(const py::handle& frames, std::optional<int> rate) {
    // The view holds the caller's buffer for the whole function, so its data pointer stays valid
    // while the GIL is released below.
    const FrameView view = ReadFrames(frames);
    std::string report;
    {
        py::gil_scoped_release unlocked;
        report = pipeline::SummaryJson(pipeline::Summarise({view.data, view.bytes}), rate).dump();
    }
    // The summary crosses over as JSON text: it is built without the GIL, and only the parsing
    // into Python objects needs it.
    return py::module_::import("json").attr("loads")(report);
}

// The streaming encoder under the package's Encoder. A lock keeps two threads
// from feeding one encoder at once while the GIL is released. It is always
// waited for without the GIL: its holder needs the GIL back before it lets go.
class Encoder {
public:
    explicit Encoder(const EncodeCall& call)
        : kinds_(call.kinds, call.kindsLength), stream_(OptionsFor(call, kinds_), call.jobs) {}

    // Encodes one chunk and returns the frames it yields, which may be none. The chunk is read and
    // checked before the lock is taken, so a bad one raises without touching the stream.
    py::bytes Feed(const py::array& chunk, std::size_t channel, bool mix) {
        const SampleSource source(chunk, {channel, mix});
        source.CheckNumbers("chunk");
        const std::unique_lock<std::mutex> hold = LockWithoutGil();
        // Looked at only once the lock is held, as another thread may have finished the stream
        // while this one waited.
        if (finished_) throw py::value_error("encode() after finish(): start a new Encoder for a new stream");
        FrameBuffer frames(stream_.MostBytesAfter(source.Count(), false));
        // Set again on every call: the sink refers to this call's local buffer, and the one from
        // the call before is gone.
        stream_.SendTo([&frames](std::span<const std::uint8_t> some) { frames.Append(some); });
        {
            py::gil_scoped_release unlocked;
            source.ForEachSlice([&](std::span<const std::int16_t> some) { stream_.Push(some); });
        }
        return frames.Take();
    }

    py::bytes Finish() {
        const std::unique_lock<std::mutex> hold = LockWithoutGil();
        if (finished_) throw py::value_error("finish() was already called: start a new Encoder for a new stream");
        // Only now is the total known. This raises before finished_ is set, so the encoder stays
        // open: with block 5 named and 5 blocks given, finish() raises, but it passes once a
        // sample of a sixth block has been fed.
        kinds_.CheckWithin(BlocksOf(stream_.SamplesGiven()));
        // Set before the encoding, so if that fails the encoder still counts as finished and takes
        // no more calls.
        finished_ = true;
        // No new samples, but the stream's end: the bound covers what is still held back.
        FrameBuffer frames(stream_.MostBytesAfter(0, true));
        stream_.SendTo([&frames](std::span<const std::uint8_t> some) { frames.Append(some); });
        {
            py::gil_scoped_release unlocked;
            stream_.Finish();
        }
        return frames.Take();
    }

    std::size_t SamplesIn() const { return stream_.SamplesGiven(); }
    bool Finished() const { return finished_; }

private:
    std::unique_lock<std::mutex> LockWithoutGil() {
        py::gil_scoped_release unlocked;
        // The returned lock is taken before unlocked ends, so the mutex comes first and the GIL
        // second. The reverse order could deadlock with a thread that is encoding.
        return std::unique_lock<std::mutex>(lock_);
    }

    // Must stay declared before stream_: members are initialised in this order, and the
    // constructor builds stream_ from kinds_.
    BlockKindMap kinds_;
    StreamEncoding stream_;
    std::mutex lock_;
    bool finished_ = false;
};

// A file's problem as the command prints it, "PATH: problem", as OSError;
// the path as the file system spells it, even when it is not UTF-8.
void TranslateFileError(std::exception_ptr raised) {
    try {
        // Rethrown to be sorted by type. Anything but a FileError leaves this function again, and
        // pybind11 passes it on to its other translators.
        if (raised) std::rethrow_exception(raised);
    } catch (const pipeline::FileError& error) {
        const std::string text = error.path() + ": " + error.what();
        PyObject* message = PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
        // On null, Python has already set an error of its own, and that one stands.
        if (message != nullptr) {
            PyErr_SetObject(PyExc_OSError, message);
            // PyErr_SetObject takes its own reference, so the one made by the decoding is given up
            // here.
            Py_DECREF(message);
        }
    }
}

}  // namespace
}  // namespace pelorin::python

namespace pybind11::detail {

// An encode's options as one Python tuple: (quality, mode, kinds, kinds_length, end_frame, jobs,
// noise_shaping).
template <>
struct type_caster<pelorin::python::EncodeCall> {
    // Declares the member value, which load fills and pybind11 then hands to the bound function.
    PYBIND11_TYPE_CASTER(pelorin::python::EncodeCall, const_name("tuple[str, int, dict, int, bool, int, bool]"));
    bool load(handle source, bool) {
        // False tells pybind11 that the argument doesn't fit, which ends in a TypeError. A field
        // of the wrong type inside a tuple of seven throws from its cast instead. Fields go by
        // position, so the Python side's order must match the reads below.
        if (!isinstance<tuple>(source) || len(source) != 7) return false;
        const auto fields = reinterpret_borrow<tuple>(source);
        value.quality = fields[0].cast<std::string>();
        value.mode = fields[1].cast<int>();
        value.kinds = fields[2].cast<dict>();
        value.kindsLength = fields[3].cast<std::size_t>();
        value.endFrame = fields[4].cast<bool>();
        value.jobs = fields[5].cast<unsigned>();
        value.noiseShaping = fields[6].cast<bool>();
        return true;
    }
};

}  // namespace pybind11::detail

// The compiled half of the package: the package's Python side checks every
// argument and documents the calls; these take checked values only.
PYBIND11_MODULE(_pelorin, module) {
    using namespace pelorin::python;
    module.doc() = "The compiled half of pelorin: call the package's functions, which check their arguments.";
    module.attr("__version__") = PelorinVersion();
    module.attr("BLOCK_SAMPLES") = PELORIN_BLOCK_SAMPLES;
    module.attr("FRAME_BYTES") = PELORIN_FRAME_BYTES;
    // Worked out once, at import.
    module.attr("DEFAULT_JOBS") = DefaultJobs();
    module.attr("HIGHEST_RATE") = pelorin::pipeline::kHighestRate;
    // Applies to every call bound below, so a FileError from write or from a FrameDecoder on a
    // path reaches Python as OSError.
    py::register_exception_translator(&TranslateFileError);

    module.def("encode", &Encode, "samples"_a, "call"_a, "channel"_a, "mix"_a,
               "Encode one channel of a checked array into frames.");
    module.def("write", &Write, "path"_a, "samples"_a, "rate"_a, "call"_a, "channel"_a, "mix"_a, "recorded_channel"_a,
               "manifest"_a, "Encode one channel into a frame file and its manifest; the warnings.");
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
        "setting_parameters",
        [] {
            py::dict parameters;
            for (const pelorin::settings::Setting& setting : pelorin::settings::EncodeSettings()) {
                // A setting with no Python parameter is left out of the dict.
                if (!setting.python.empty()) parameters[py::str(std::string(setting.python))] = std::string(setting.name);
            }
            return parameters;
        },
        "The Python parameters of the table of encode settings, each with the command's option it stands for.");
    module.def(
        "setting_limits",
        [](const std::string& name) -> py::tuple {
            const pelorin::settings::Setting& setting = pelorin::settings::SettingNamed(name);
            // The limits are cast to whole numbers so that Python gets them as int.
            return py::make_tuple(static_cast<long long>(setting.lowest), static_cast<long long>(setting.highest),
                                  pelorin::settings::Accepted(setting));
        },
        "name"_a,
        "The range of the command's whole-number setting --NAME, and the words that say it: (lowest, highest, "
        "\"a weighting mode from 1 to 4\"), from the table every door reads.");
    module.def("decode", &DecodeFrames, "frames"_a, "length"_a,
               "Decode every stream in a buffer of bytes to int16 samples, cut to length when given.");
    module.def("info", &Info, "frames"_a, "rate"_a, "The summary of `pelorin info --json`, without \"file\".");

    // A plain type as its metaclass, as its stub says (pybind11's own is nothing a stub can name).
    py::class_<Encoder>(module, "StreamEncoder", py::metaclass(reinterpret_cast<PyObject*>(&PyType_Type)),
                        "One stream encoded in chunks, from checked values.")
        .def(py::init<const EncodeCall&>(), "call"_a)
        .def("encode", &Encoder::Feed, "chunk"_a, "channel"_a, "mix"_a, "The frames decided by these samples.")
        .def("finish", &Encoder::Finish, "The remaining frames and the end frame.")
        .def_property_readonly("samples_in", &Encoder::SamplesIn, "Samples given so far.")
        .def_property_readonly("finished", &Encoder::Finished, "Whether finish() was called.");

    // The two constructors differ in their number of arguments. Only the one for a path runs
    // without the GIL; the one for frames reads a Python buffer and must keep it.
    py::class_<FrameDecoder>(module, "FrameDecoder", py::metaclass(reinterpret_cast<PyObject*>(&PyType_Type)),
                             "Frames decoded a call at a time: a frame file checked against its manifest, or bytes.")
        // Opening waits for a write of the same files to finish (ReadLock), which needs no GIL.
        .def(py::init<const std::string&, int>(), "path"_a, "rate"_a, py::call_guard<py::gil_scoped_release>())
        .def(py::init<const py::handle&>(), "frames"_a)
        .def("read", &FrameDecoder::Read, "count"_a, "Up to count samples; empty at the end.")
        .def("read_all", &FrameDecoder::ReadAll, "Every sample left.")
        .def("take_warnings", &FrameDecoder::TakeWarnings, "What the reader should be told, once.")
        .def_property_readonly("rate", &FrameDecoder::Rate, "The rate to play at; 0 when none is known.")
        .def_property_readonly("length", &FrameDecoder::Length, "The manifest's true length, if any.")
        .def_property_readonly("manifest_name", &FrameDecoder::ManifestName, "The manifest's name beside the file.");
}
