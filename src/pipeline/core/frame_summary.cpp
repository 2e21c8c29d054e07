/*
 * Counts the frames of a byte stream by kind and notes where the unusual ones stand, then lays the
 * result out as JSON. Feed cuts its input into frames, holding back an unfinished one for the next
 * call, and passes each to AddFrame, which runs the real decoder and sorts by its status. One
 * decoder serves the whole stream, so chunks must come in order. Summary can be asked for at any
 * point and does not disturb the feeding.
 */
#include "pipeline/core/frame_summary.h"

#include <algorithm>

#include "pipeline/core/bad_frame_text.h"

namespace pelorin::pipeline {
namespace {

template <typename Item>
void KeepIfListed(std::vector<Item>& list, const Item& item) {
    if (list.size() < FrameSummary::kListed) list.push_back(item);
}

}  // namespace

// decoder_ has no initialiser of its own, so it is reset before the first frame.
FrameSummariser::FrameSummariser() { PelorinDecoderReset(&decoder_); }

void FrameSummariser::Feed(std::span<const std::uint8_t> bytes) {
    summary_.bytes += bytes.size();
    if (partialBytes_ > 0) {
        const std::size_t taken = std::min(bytes.size(), partial_.size() - partialBytes_);
        std::copy_n(bytes.begin(), taken, partial_.begin() + static_cast<std::ptrdiff_t>(partialBytes_));
        partialBytes_ += taken;
        bytes = bytes.subspan(taken);
        // Still short of a frame, and the input is used up. Going on would set partialBytes_ to 0
        // below and lose the bytes held.
        if (partialBytes_ < partial_.size()) return;
        AddFrame(partial_.data());
        partialBytes_ = 0;
    }
    for (; bytes.size() >= PELORIN_FRAME_BYTES; bytes = bytes.subspan(PELORIN_FRAME_BYTES)) AddFrame(bytes.data());
    // Fewer than 16 bytes are left here, so they fit. Fed 20 bytes, Feed counts one frame and
    // keeps 4; 12 more complete the second.
    std::copy(bytes.begin(), bytes.end(), partial_.begin());
    partialBytes_ = bytes.size();
}

FrameSummary FrameSummariser::Summary() const {
    FrameSummary summary = summary_;
    summary.trailingBytes = partialBytes_;
    return summary;
}

void FrameSummariser::AddFrame(const std::uint8_t* frame) {
    // The decoder, not a second reading of the format, says which frames are
    // block frames, end frames or bad.
    std::int16_t samples[PELORIN_BLOCK_SAMPLES];
    // The position is the count before this frame, and bad frames count too, so positions match
    // the file.
    const std::uint64_t position = summary_.frames++;
    const PelorinDecodeStatus status = PelorinDecodeFrame(&decoder_, frame, samples, nullptr);
    const pelorin::FrameHeader header = pelorin::UnpackHeader(frame);
    switch (status) {
        case PELORIN_DECODE_SAMPLES:
            ++summary_.blockFrames;
            // Only a frame the decoder accepted is tallied: the arrays hold 5 and 13 entries, and
            // a refused header can carry a larger index.
            ++summary_.predictorUse[static_cast<std::size_t>(header.predictor)];
            ++summary_.shiftUse[static_cast<std::size_t>(header.shift)];
            if (header.flags != 0) {
                ++summary_.flaggedFrameCount;
                KeepIfListed(summary_.flaggedFrames, {position, header.flags});
            }
            return;
        case PELORIN_DECODE_END:
            ++summary_.endFrameCount;
            KeepIfListed(summary_.endFrames, position);
            // The next stream starts from an empty history, as its encoder did.
            PelorinDecoderReset(&decoder_);
            return;
        case PELORIN_DECODE_BAD_PREDICTOR: ++summary_.badPredictorFrames; break;
        case PELORIN_DECODE_BAD_SHIFT: ++summary_.badShiftFrames; break;
    }
    KeepIfListed(summary_.badFrames, {position, status, header});
}

FrameSummary Summarise(std::span<const std::uint8_t> bytes) {
    FrameSummariser summariser;
    summariser.Feed(bytes);
    return summariser.Summary();
}

nlohmann::ordered_json SummaryJson(const FrameSummary& summary, std::optional<int> rate) {
    nlohmann::ordered_json report;
    report["bytes"] = summary.bytes;
    report["frames"] = summary.frames;
    report["block_frames"] = summary.blockFrames;
    report["samples"] = summary.Samples();
    // Set to null first so that both keys are present, and in this place, even without a rate.
    report["rate"] = nullptr;
    report["duration_seconds"] = nullptr;
    if (rate) {
        report["rate"] = *rate;
        // Whole blocks are counted, padding included: 220 blocks are 6160 samples, 0.77 s at 8000
        // Hz.
        report["duration_seconds"] = static_cast<double>(summary.Samples()) / *rate;
    }
    report["predictors"] = summary.predictorUse;
    report["shifts"] = summary.shiftUse;
    report["end_frame_count"] = summary.endFrameCount;
    report["end_frames"] = summary.endFrames;
    report["flagged_frame_count"] = summary.flaggedFrameCount;
    report["flags"] = nlohmann::ordered_json::array();
    for (const FlaggedFrame& f : summary.flaggedFrames) {
        report["flags"].push_back({{"frame", f.frame}, {"flags", f.flags}});
    }
    report["bad_frame_count"] = summary.BadFrameCount();
    report["damage"] = {{"bad_predictor", summary.badPredictorFrames}, {"bad_shift", summary.badShiftFrames}};
    report["bad_frames"] = nlohmann::ordered_json::array();
    for (const BadFrame& f : summary.badFrames) {
        report["bad_frames"].push_back(
            {{"frame", f.frame}, {"problem", PelorinDecodeStatusText(f.status)}, {"predictor", f.header.predictor},
             {"shift", f.header.shift}});
    }
    report["trailing_bytes"] = summary.trailingBytes;
    report["listed_at_most"] = FrameSummary::kListed;
    report["valid"] = summary.Valid();
    return report;
}

}  // namespace pelorin::pipeline
