// What encoding one input gave: the numbers --stats prints, --json records
// and the manifest keeps beside the frames. Each part of the command fills
// in what it knows; a failed file keeps its message instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::pipeline {

// A section the player repeats, in blocks of the encoded stream: after
// block endBlock - 1 it jumps back to firstBlock, keeping its decoder
// history. The kinds mark the section's first and last block.
struct RepeatSection {
    std::size_t firstBlock = 0;
    std::size_t endBlock = 0;
    int firstKind = 0;
    int lastKind = 0;
    // The section in samples of the stream, START inclusive and END
    // exclusive, and what was done to place it: the resampling ratio beyond
    // --rate (1: none) and the zeros put before the sound.
    std::int64_t startSample = 0;
    std::int64_t endSample = 0;
    double alignRatio = 1;
    std::size_t leadingZeros = 0;
};

// How well the first blocks of a repeated section decode after the jump,
// against the same blocks on the first pass.
struct SeamMeasure {
    double firstPassSnrDb = 0;
    double seamSnrDb = 0;
    std::size_t blocks = 0;  // blocks measured after the jump
};

// What `encode --update` compares on a later run: the source as it was
// read, every setting that shapes the frames or the manifest, and the
// format number of the encoder's frames.
struct BuildStamp {
    std::uint64_t sourceBytes = 0;
    std::int64_t sourceModifiedNs = 0;  // since the epoch
    std::uint64_t sourceHash = 0;       // XXH3-64 of the source file's bytes
    int framesFormat = 0;
    std::string settings;  // a JSON object, as text
    // The source as the manifest's folder reaches it, whatever name the
    // command was given, so that another spelling is the same source.
    std::string sourcePath;
};

struct FileReport {
    std::string input;
    std::string output;
    std::string error;  // empty when the file was encoded
    int rate = 0;
    int channel = 0;  // 1 for the first; 0 for a mix or a mono input
    std::int64_t samples = 0;  // the sound's true length, after resampling
    std::int64_t blocks = 0;
    std::int64_t paddingSamples = 0;
    double snrDb = 0;
    int peakError = 0;
    std::optional<RepeatSection> repeat;
    std::optional<SeamMeasure> seam;
    // How the file was encoded, and what the measure while encoding found.
    std::string quality;  // reference, high or max
    bool noiseShaping = false;
    int mode = 1;
    bool endFrame = true;
    double gainDb = 0;
    std::int64_t clippedSamples = 0;  // by a positive gain
    std::int64_t judgedBlocks = 0;    // blocks loud enough to judge
    std::int64_t poorBlocks = 0;      // of them, those that decode badly
    std::uint64_t frameBytes = 0;
    std::uint64_t framesHash = 0;     // XXH3-64 of the frame file's bytes
    std::optional<BuildStamp> build;  // for a regular source whose manifest is written
    bool upToDate = false;            // left as it was by --update: only the names and the frames' size and hash
    std::string keptRecord;           // and its record in the batch manifest, JSON text, which stays as it was
    std::vector<std::string> warnings;
    // What was done to the sound that the user should know (--align-repeat's
    // resampling), told once the file is written, not for a file that failed.
    std::vector<std::string> notes;
};

}  // namespace pelorin::pipeline
