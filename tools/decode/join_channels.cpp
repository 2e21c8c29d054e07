/*
 * Decodes several frame files in step and interleaves their samples into one sound file.
 * DecodeJoined opens and orders the channels, settles one rate and format, and only then opens the
 * output. Interleave repeatedly refills each channel's waiting samples and writes as many as all
 * the unfinished channels can supply. The end checks of each input run inside that loop, so a
 * failure there leaves by exception before the output is committed.
 */
#include "join_channels.h"

#include <algorithm>
#include <memory>
#include <set>

#include "cli/manifest_choice.h"
#include "pipeline/core/atomic_output.h"
#include "decode_output.h"
#include "pipeline/core/decode_streams.h"
#include "output/progress.h"
#include "pipeline/sound/sound_file.h"
#include "pipeline/sound/sound_writer.h"
#include "cli/tool_error.h"
#include "pipeline/sound/writable_rate.h"

namespace pelorin::tool {
namespace {

// One input, with the samples decoded but not yet written.
struct Channel {
    std::string input;
    std::optional<pipeline::ManifestEntry> manifest;
    // On the heap, so the reader keeps its address when the Channel is moved or sorted. Declared
    // before watch and stream, which are built on it, so it is destroyed after them.
    std::unique_ptr<pipeline::FrameReader> frames;
    std::unique_ptr<pipeline::FramesWatch> watch;
    std::unique_ptr<pipeline::TrimmedStream> stream;
    std::vector<std::int16_t> waiting;
    // Index of the first sample not yet written; moving it on avoids erasing from the front of
    // waiting after each round.
    std::size_t waitingStart = 0;
    bool ended = false;
    std::uint64_t length = 0;  // samples written so far, silence aside
    int number = 0;            // the manifest's channel number, 0 for none

    std::size_t Waiting() const { return waiting.size() - waitingStart; }
    // Decodes until some samples wait, or the stream ends.
    void Refill() {
        // A new chunk is taken only once the old one is used up, so the clear below drops no
        // unwritten sample.
        if (ended || Waiting() > 0) return;
        waiting.clear();
        waitingStart = 0;
        const std::span<const std::int16_t> next = stream->Next();
        // An empty chunk is the end of the stream. The checks of the finished input run here,
        // once, because ended turns later calls back at the top.
        if (next.empty()) {
            ended = true;
            watch->Finish();
            CheckDecodedLength(manifest, input, stream->Decoded());
            return;
        }
        // Copied, because one chunk may be written over several rounds when another channel's
        // chunks are shorter.
        waiting.assign(next.begin(), next.end());
    }
};

// Opens each input and checks it against the output, then fixes the channel order, then builds the
// decoders. Nothing has been written when any of this throws.
std::vector<Channel> OpenChannels(const DecodeCommand& command, const pipeline::BatchManifest* batch) {
    std::vector<Channel> channels;
    for (const std::string& input : command.inputs) {
        Channel channel;
        channel.input = input;
        pipeline::CheckedFrames opened = FramesToRead(command.noManifest, input, batch);
        channel.manifest = std::move(opened.manifest);
        channel.frames = std::move(opened.frames);
        if (channel.manifest) channel.number = channel.manifest->channel;
        CheckNotTheInput(input, command.output);
        CheckNotItsManifest(command, input, command.output, batch != nullptr);
        channels.push_back(std::move(channel));
    }
    // The manifests' order only when it names every channel once.
    std::set<int> numbers;
    // insert reports false for a number already seen, so a repeat fails the test just as a missing
    // number (0) does. Numbers 2 and 1 are sorted to 1 and 2; 1 and 1, or 1 and 0, leave the order
    // of the command line.
    const bool numbered = std::all_of(channels.begin(), channels.end(), [&](const Channel& channel) {
        return channel.number > 0 && numbers.insert(channel.number).second;
    });
    if (numbered) {
        std::stable_sort(channels.begin(), channels.end(),
                         [](const Channel& a, const Channel& b) { return a.number < b.number; });
    }
    // Done after the sort, so each watch and stream is made from a channel already in its final
    // place; returning the vector does not move its elements.
    for (Channel& channel : channels) {
        channel.watch = std::make_unique<pipeline::FramesWatch>(channel.manifest, *channel.frames);
        const auto length = channel.manifest ? std::optional<std::uint64_t>(channel.manifest->samples) : std::nullopt;
        channel.stream = std::make_unique<pipeline::TrimmedStream>(*channel.frames, length);
    }
    return channels;
}

// The command line's rate, else the one every manifest agrees on.
int JoinedRate(const DecodeCommand& command, const std::vector<Channel>& channels) {
    // Zero here means no --rate was given, and the first channel's rate then becomes the one to
    // match. Manifests of 16000 and 8000 fail at the second channel, with the first named as the
    // other side.
    int rate = command.rate;
    for (const Channel& channel : channels) {
        const pipeline::RateChoice choice = pipeline::RateFor(command.rate, channel.manifest, CommandSpelling());
        if (!choice.warning.empty()) PrintError(channel.input, "warning: " + choice.warning);
        if (choice.rate == 0) {
            throw pipeline::FileError(channel.input, "frame files do not record their rate, and there is no manifest " +
                                               pipeline::BesideManifestName(channel.input) + "; give --rate HZ");
        }
        if (rate != 0 && choice.rate != rate) {
            throw pipeline::FileError(channel.input, "its manifest gives the rate " + std::to_string(choice.rate) + ", but " +
                                               channels.front().input + "'s gives " + std::to_string(rate) +
                                               "; channels of one file share a rate (give --rate to choose one)");
        }
        rate = choice.rate;
    }
    return rate;
}

// Writes what every channel has waiting, side by side, until all end; a
// channel that has ended gives silence.
void Interleave(std::vector<Channel>& channels, pipeline::SoundWriter& writer) {
    std::vector<std::int16_t> channelFrames;
    for (;;) {
        // After this each channel has either ended or has at least one sample waiting, so count is
        // above zero whenever any channel is left and the loop always moves forward.
        for (Channel& channel : channels) channel.Refill();
        std::size_t count = 0;
        bool anyLeft = false;
        for (const Channel& channel : channels) {
            if (channel.ended) continue;
            // anyLeft also tells whether count has been set yet. With 5 and 3 samples waiting,
            // count is 3; the first channel keeps 2 for the next round, and only the second is
            // refilled.
            count = anyLeft ? std::min(count, channel.Waiting()) : channel.Waiting();
            anyLeft = true;
        }
        if (!anyLeft) return;
        // The zeros are the silence of ended channels: these have nothing waiting, so taken is 0
        // below and their places stay as filled here.
        channelFrames.assign(count * channels.size(), 0);
        for (std::size_t c = 0; c < channels.size(); ++c) {
            Channel& channel = channels[c];
            const std::size_t taken = std::min(count, channel.Waiting());
            for (std::size_t i = 0; i < taken; ++i) {
                // Sample i of channel c. With two channels, sample 1 of channel 0 lands at index 2
                // and that of channel 1 at index 3.
                channelFrames[i * channels.size() + c] = channel.waiting[channel.waitingStart + i];
            }
            channel.waitingStart += taken;
            channel.length += taken;
        }
        writer.Write(channelFrames);
    }
}

void WarnUnequalLengths(const std::string& output, const std::vector<Channel>& channels) {
    // Dereferenced below, so there must be at least one channel. Among equally long ones the first
    // is named.
    const auto longest = std::max_element(channels.begin(), channels.end(), [](const Channel& a, const Channel& b) {
        return a.length < b.length;
    });
    std::string shorter;
    for (const Channel& channel : channels) {
        if (channel.length == longest->length) continue;
        shorter += (shorter.empty() ? "" : ", ") + channel.input + " " + std::to_string(channel.length);
    }
    if (shorter.empty()) return;
    PrintError(output, "warning: the channels differ in length (" + longest->input + " " +
                           std::to_string(longest->length) + " samples; " + shorter +
                           "); the shorter ones end in silence");
}

}  // namespace

void DecodeJoined(const DecodeCommand& command, const pipeline::BatchManifest* batch) {
    std::vector<Channel> channels = OpenChannels(command, batch);
    const int rate = JoinedRate(command, channels);
    const int format = pipeline::OutputFormatFor(FormatNameFor(command, command.output), rate);
    pipeline::CheckWritableRate(format, rate);
    // The longest channel's sample count from its whole frames, or nothing once any channel's
    // count is unknown; after the reset no later channel can set it again.
    std::optional<std::uint64_t> maxSamples = 0;
    for (const Channel& channel : channels) {
        const auto frameCount = channel.frames->FrameCountIfKnown();
        if (!frameCount) maxSamples.reset();
        if (maxSamples && frameCount) maxSamples = std::max(*maxSamples, *frameCount * PELORIN_BLOCK_SAMPLES);
    }
    // Shorter channels are padded, so each takes up as much room as the longest. Two channels of
    // 10 and 12 frames give 12 * PELORIN_BLOCK_SAMPLES * 2.
    if (maxSamples) *maxSamples *= channels.size();
    const pipeline::ContainerChoice container = pipeline::ContainerFor(format, maxSamples, command.output);
    pipeline::AtomicOutput sound(command.output);
    pipeline::SoundWriter writer(sound, command.output, rate, container, static_cast<int>(channels.size()));
    Interleave(channels, writer);
    // The writer finishes the sound before the commit puts it in place.
    writer.Close();
    sound.Commit();
    // The lengths are complete only after Interleave, and unequal ones are no failure, so the
    // warning follows the commit.
    WarnUnequalLengths(command.output, channels);
}

}  // namespace pelorin::tool
