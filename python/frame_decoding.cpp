#include "frame_decoding.h"

#include <algorithm>
#include <cstring>

#include "pelorin.h"
#include "parameter_spelling.h"
#include "pipeline/core/pipeline_error.h"

namespace py = pybind11;

namespace pelorin::python {
namespace {

py::array_t<std::int16_t> SamplesFor(std::size_t count) {
    return py::array_t<std::int16_t>(static_cast<py::ssize_t>(count));
}

void Shrink(py::array_t<std::int16_t>& samples, std::size_t count) {
    if (static_cast<std::size_t>(samples.size()) != count) samples.resize({static_cast<py::ssize_t>(count)});
}

// Only the last block is padded, so a true length is fewer than a block's
// samples short of what the frames decode to.
std::string LengthProblem(std::uint64_t length, std::uint64_t decoded) {
    if (decoded >= length && decoded - length < PELORIN_BLOCK_SAMPLES) return "";
    const std::uint64_t lowest = decoded < PELORIN_BLOCK_SAMPLES ? 0 : decoded - PELORIN_BLOCK_SAMPLES + 1;
    return "length is " + std::to_string(length) + ", but the frames decode to " + std::to_string(decoded) +
           " samples: a sound's true length falls in its last block (" + std::to_string(lowest) + " to " +
           std::to_string(decoded) + ")";
}

}  // namespace

py::array_t<std::int16_t> DecodeFrames(const py::handle& frames, std::optional<std::uint64_t> length) {
    const FrameView view = ReadFrames(frames);
    const std::size_t most = view.bytes / PELORIN_FRAME_BYTES * PELORIN_BLOCK_SAMPLES;
    py::array_t<std::int16_t> samples = SamplesFor(length ? std::min<std::uint64_t>(*length, most) : most);
    std::int16_t* out = samples.mutable_data();
    std::size_t written = 0;
    std::uint64_t decoded = 0;
    std::string problem;
    {
        py::gil_scoped_release unlocked;
        try {
            pipeline::FrameReader reader({view.data, view.bytes});
            pipeline::TrimmedStream stream(reader, length);
            for (std::span<const std::int16_t> some = stream.Next(); !some.empty(); some = stream.Next()) {
                std::memcpy(out + written, some.data(), some.size_bytes());
                written += some.size();
            }
            decoded = stream.Decoded();
        } catch (const pipeline::FileError& error) {
            problem = error.what();
        }
    }
    if (problem.empty() && length) problem = LengthProblem(*length, decoded);
    if (!problem.empty()) throw py::value_error(problem);
    Shrink(samples, written);
    return samples;
}

FrameDecoder::FrameDecoder(const std::string& path, int rate)
    : path_(path), manifestName_(pipeline::BesideManifestName(path)) {
    pipeline::CheckedFrames opened =
        pipeline::OpenCheckedFrames(path, nullptr, [this](const std::string& file, const std::string& warning) {
            warnings_.push_back(file + ": warning: " + warning);
        });
    manifest_ = std::move(opened.manifest);
    frames_ = std::move(opened.frames);
    rate_ = pipeline::RateFor(rate, manifest_, PythonSpelling);
    if (!rate_.warning.empty()) warnings_.push_back(path + ": warning: " + rate_.warning);
    // The file matched its manifest when it was opened, but it is read a call
    // at a time, as long as the caller likes (blocks()): one rewritten in
    // place meanwhile would hand over two files' samples as one. So it is
    // hashed again as it is read, and held to the manifest again at the end.
    if (manifest_) {
        rechecked_ = manifest_->checked;
        manifest_->checked = false;
    }
    watch_ = std::make_unique<pipeline::FramesWatch>(manifest_, *frames_);
    stream_ = std::make_unique<pipeline::TrimmedStream>(
        *frames_, manifest_ ? std::optional<std::uint64_t>(manifest_->samples) : std::nullopt);
}

FrameDecoder::FrameDecoder(const py::handle& frames) : view_(ReadFrames(frames)) {
    frames_ = std::make_unique<pipeline::FrameReader>(std::span<const std::uint8_t>(view_->data, view_->bytes));
    watch_ = std::make_unique<pipeline::FramesWatch>(manifest_, *frames_);
    stream_ = std::make_unique<pipeline::TrimmedStream>(*frames_, std::nullopt);
}

FrameDecoder::~FrameDecoder() = default;

std::optional<std::uint64_t> FrameDecoder::Length() const {
    if (manifest_) return manifest_->samples;
    return std::nullopt;
}

std::size_t FrameDecoder::Fill(std::int16_t* out, std::size_t count) {
    std::size_t written = 0;
    while (written < count && !ended_) {
        if (leftover_.empty()) leftover_ = stream_->Next();
        if (leftover_.empty()) {
            Ended();
            break;
        }
        const std::size_t taken = std::min(count - written, leftover_.size());
        std::memcpy(out + written, leftover_.data(), taken * sizeof(std::int16_t));
        leftover_ = leftover_.subspan(taken);
        written += taken;
    }
    return written;
}

void FrameDecoder::Ended() {
    ended_ = true;
    try {
        watch_->Finish();
    } catch (const pipeline::FileError&) {
        if (!rechecked_) throw;
        throw pipeline::FileError(path_, "changed while it was read: its frames no longer match the manifest " +
                                             manifestName_ + ", as they did when it was opened, so the samples "
                                             "given were not all of one file");
    }
    if (manifest_) pipeline::CheckDecodedSamples(*manifest_, path_, stream_->Decoded());
}

py::array_t<std::int16_t> FrameDecoder::Read(std::size_t count) {
    py::array_t<std::int16_t> samples = SamplesFor(ended_ ? 0 : count);
    std::int16_t* out = samples.mutable_data();
    std::size_t written = 0;
    std::string problem;
    {
        py::gil_scoped_release unlocked;
        try {
            written = Fill(out, count);
        } catch (const pipeline::FileError& error) {
            // A file's problem names the file (OSError); frames in memory have
            // no name, and their problem is a value's, as decode's is.
            if (!view_) throw;
            problem = error.what();
        }
    }
    if (!problem.empty()) throw py::value_error(problem);
    Shrink(samples, written);
    return samples;
}

py::array_t<std::int16_t> FrameDecoder::ReadAll() {
    // A regular file says how long it is; a pipe is read in pieces, joined once at the end.
    std::optional<std::uint64_t> most = Length();
    if (!most) {
        if (const auto frameCount = frames_->FrameCountIfKnown()) most = *frameCount * PELORIN_BLOCK_SAMPLES;
    }
    if (most) {
        // One more, so that the end is reached inside this call.
        return Read(static_cast<std::size_t>(*most) + 1);
    }
    std::vector<std::int16_t> gathered;
    {
        py::gil_scoped_release unlocked;
        std::vector<std::int16_t> piece(1 << 16);
        while (const std::size_t count = Fill(piece.data(), piece.size())) {
            gathered.insert(gathered.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count));
        }
    }
    py::array_t<std::int16_t> samples = SamplesFor(gathered.size());
    std::copy(gathered.begin(), gathered.end(), samples.mutable_data());
    return samples;
}

}  // namespace pelorin::python
