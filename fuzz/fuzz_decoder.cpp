// Any bytes as a frame file, through what `pelorin decode` and `pelorin info`
// do with it. Beyond not crashing: the report and the decoder agree on
// whether the file is a clean frame stream and on how many samples it holds.
#include <cstdint>
#include <cstdlib>

#include "pipeline/core/decode_streams.h"
#include "info/info_report.h"
#include "pipeline/core/pipeline_error.h"

using namespace pelorin::pipeline;
using pelorin::tool::JsonReportOf;
using pelorin::tool::JsonText;
using pelorin::tool::TextReport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FrameSummary summary = Summarise({data, size});
    if (summary.blockFrames + summary.endFrameCount + summary.BadFrameCount() != summary.frames) std::abort();
    if (JsonText(JsonReportOf(summary, "fuzz.frames", 44100)).empty() || TextReport(summary, "fuzz.frames", {}).empty()) {
        std::abort();
    }
    try {
        FrameReader again({data, size});
        std::size_t samples = 0;
        DecodeStreams(again, [&](std::span<const std::int16_t> some) { samples += some.size(); });
        if (!summary.Valid() || samples != summary.Samples()) std::abort();
    } catch (const FileError&) {
        if (summary.Valid()) std::abort();
    }
    return 0;
}
