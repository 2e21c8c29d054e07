/*
 * pelorin: 4-bit adaptive differential encoding of signed 16-bit PCM audio.
 *
 * Every 28 samples become one 16-byte frame:
 *
 *   byte 0       bits 4-7: predictor index (0 to 4), bits 0-3: shift (0 to 12)
 *   byte 1       flags byte, chosen by the host through the block kind
 *   bytes 2..15  28 four-bit two's-complement codes (-8 to 7) in sample order,
 *                two per byte: the earlier sample in bits 0-3, the later in 4-7
 *
 * Read as eight 16-bit words, a frame is little-endian on every host. A stream
 * is closed by the end frame 00 07 77 77 77 77 77 77 77 77 77 77 77 77 77 77.
 *
 * The library knows nothing of sample rates or channels: one stream is one
 * channel, and the host decides where the frames go. Nothing is allocated
 * and nothing is printed.
 *
 * Invalid arguments, one rule for every entry point: a function that returns
 * a status checks the values it is handed (a quality, a weighting mode, a
 * frame's header) and, for a bad one, returns a negative value without
 * changing any record or writing any frame or sample (the decoder still
 * reports a bad frame's flags byte, as it says below). The void entry points
 * (PelorinInit, Pelorin, PelorinEncoderInit, ...) check nothing, and an
 * unknown weighting mode there keeps the previous weights. No entry point
 * checks its pointers, except that the re-entry calls below refuse a null
 * encoder and the repeat's plan a null source or plan.
 *
 * The header compiles as C99 and as C++. All entry points use the platform's
 * default C calling convention (cdecl on 32-bit Windows).
 */
#ifndef PELORIN_H
#define PELORIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
/* The Windows module names its exports in its module definition file. */
#  define PELORIN_API
#  define PELORIN_CALL __cdecl
#elif defined(__GNUC__)
#  define PELORIN_API __attribute__((visibility("default")))
#  define PELORIN_CALL
#else
#  define PELORIN_API
#  define PELORIN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define PELORIN_BLOCK_SAMPLES 28 /* samples carried by one frame */
#define PELORIN_FRAME_BYTES 16   /* bytes in one frame */

/*
 * Weighting mode, the argument of PelorinInit. It multiplies each predictor's
 * peak residual when the encoder chooses a predictor: a penalised predictor
 * (weight 1000) wins only where its residuals are tiny. Any other value keeps
 * the weights of the last valid mode (all equal if there was none).
 * WeightingMode and PelorinWeightingMode are one type, two spellings: the
 * unprefixed name is the documented argument type of PelorinInit, kept as it
 * is; the library's other functions use the prefixed one, which cannot clash
 * with a host's own names.
 */
typedef int16_t WeightingMode;
typedef WeightingMode PelorinWeightingMode;
enum {
    PELORIN_WEIGHTING_EQUAL = 1,         /* all five predictors on equal terms */
    PELORIN_WEIGHTING_PENALISE_2_3 = 2,  /* predictors 2 and 3 penalised */
    PELORIN_WEIGHTING_PENALISE_2_4 = 3,  /* predictors 2 and 4 penalised */
    PELORIN_WEIGHTING_PENALISE_1_4 = 4   /* predictors 1 to 4 penalised */
};

/*
 * Block kind, the argument of Pelorin: selects the frame's flags byte. The
 * constants are named after the flags byte they give. Any other value leaves
 * bytes 0 and 1 of the caller's frame as they were. The kind never changes
 * the codes, the predictor or the shift. BlockKind and PelorinBlockKind are
 * one type, two spellings, as for the weighting mode: BlockKind is Pelorin's
 * documented argument type; the other functions use the prefixed name.
 */
typedef int16_t BlockKind;
typedef BlockKind PelorinBlockKind;
enum {
    PELORIN_KIND_FLAGS_00 = 0,
    PELORIN_KIND_FLAGS_01 = 1,
    PELORIN_KIND_FLAGS_06 = 2,
    PELORIN_KIND_FLAGS_02 = 3,
    PELORIN_KIND_FLAGS_03 = 4,
    PELORIN_KIND_KEEP_HEADER = -1 /* bytes 0 and 1 are not written */
};

/* ------------------------------------------------------------------------
 * The process-wide stream. One stream at a time: calls must not overlap, and
 * two streams cannot be interleaved. Before any PelorinInit the stream runs
 * with all weights equal and empty histories, as after PelorinInit(1).
 */

/* Starts a stream: empties the sample and error histories and, for modes 1
 * to 4, sets the predictor weights. Other modes keep the previous weights. */
PELORIN_API void PELORIN_CALL PelorinInit(WeightingMode mode);

/* Encodes 28 readable samples into 16 writable bytes aligned for 16-bit
 * access, with the flags byte selected by kind. Advances the stream. */
PELORIN_API void PELORIN_CALL Pelorin(const int16_t *samples, uint16_t *frame, BlockKind kind);

/* Writes the end frame into 16 writable bytes aligned for 16-bit access.
 * Leaves the stream as it is. */
PELORIN_API void PELORIN_CALL PelorinFin(uint16_t *frame);

/* ------------------------------------------------------------------------
 * A caller-owned encoder: the same encoder as above, one stream per record,
 * so that any number of streams can run at once on any threads (one thread
 * per record at a time). Same calls give byte-identical frames.
 *
 * The fields are the encoder's memory between blocks; treat them as opaque.
 */
typedef struct PelorinEncoder {
    double predictorWeights[5];
    double lastSample;       /* conditioned samples 28 and 27 of the last block */
    double secondLastSample;
    double lastError;        /* quantisation errors of the last two codes */
    double secondLastError;
} PelorinEncoder;

/* Puts an encoder in the state the process-wide stream has at load: all
 * weights equal, empty histories. Call it once before the first Init. */
PELORIN_API void PELORIN_CALL PelorinEncoderReset(PelorinEncoder *encoder);

/* PelorinInit for this encoder. */
PELORIN_API void PELORIN_CALL PelorinEncoderInit(PelorinEncoder *encoder, PelorinWeightingMode mode);

/* Pelorin for this encoder; the frame needs no particular alignment. */
PELORIN_API void PELORIN_CALL PelorinEncoderBlock(PelorinEncoder *encoder, const int16_t *samples,
                                                  uint8_t *frame, PelorinBlockKind kind);

/* Encodes blockCount whole blocks (28 samples each) into blockCount frames,
 * all with the same kind. */
PELORIN_API void PELORIN_CALL PelorinEncoderBlocks(PelorinEncoder *encoder, const int16_t *samples,
                                                   size_t blockCount, uint8_t *frames, PelorinBlockKind kind);

/* PelorinEncoderBlocks on 1 to 4 distinct encoders at once, stream k from samples[k] into frames[k]. */
PELORIN_API void PELORIN_CALL PelorinEncoderBlocksInterleaved(PelorinEncoder *const *encoders, size_t streamCount,
                                                              const int16_t *const *samples, size_t blockCount,
                                                              uint8_t *const *frames, PelorinBlockKind kind);

/* Writes the end frame into 16 bytes. */
PELORIN_API void PELORIN_CALL PelorinEncoderFin(uint8_t *frame);

/* ------------------------------------------------------------------------
 * The decoder, in 16-bit integer arithmetic as a player of the format on a
 * small device rebuilds samples. Each code c becomes the step
 * d = (c * 4096) >> shift, then
 *
 *   y = clamp16(d + ((k0 * y1 + k1 * y2 + 32) >> 6))
 *
 * with y1 and y2 the two previous clamped outputs (zero after a reset), >>
 * arithmetic (a negative sum rounds toward minus infinity), and k0, k1 the
 * predictor's coefficients in 64ths (0,0; 60,0; 115,-52; 98,-55; 122,-60).
 * The history carries across frames. The end frame, like a refused frame,
 * leaves it as it is: a caller that starts the next stream calls
 * PelorinDecoderReset, as an encoder calls Init. Flags bytes are handed back,
 * never interpreted.
 */
typedef struct PelorinDecoder {
    int32_t lastOutput; /* the last two 16-bit outputs */
    int32_t secondLastOutput;
    int32_t reserved[2]; /* keeps the record the size it had in version 1.0 */
} PelorinDecoder;

typedef enum PelorinDecodeStatus {
    PELORIN_DECODE_SAMPLES = 0,        /* a block frame: 28 samples written */
    PELORIN_DECODE_END = 1,            /* the end frame (flags 0x07): no samples */
    PELORIN_DECODE_BAD_PREDICTOR = -1, /* predictor index above 4: nothing written */
    PELORIN_DECODE_BAD_SHIFT = -2      /* shift above 12: nothing written */
} PelorinDecodeStatus;

/* A short English name of the status, never null (also for unknown values). */
PELORIN_API const char *PELORIN_CALL PelorinDecodeStatusText(PelorinDecodeStatus status);

/* Empties the decoder's history, for the start of a stream. */
PELORIN_API void PELORIN_CALL PelorinDecoderReset(PelorinDecoder *decoder);

/* Decodes one 16-byte frame into 28 samples. The frame's flags byte is stored
 * in *flags when flags is not null, whatever the status. */
PELORIN_API PelorinDecodeStatus PELORIN_CALL PelorinDecodeFrame(PelorinDecoder *decoder, const uint8_t *frame,
                                                                int16_t *samples, uint8_t *flags);

/* Decodes frameCount frames in order into 28 samples each, stopping early at
 * the end frame or at a bad frame. *blockCount receives the number of block
 * frames decoded (28 times that many samples written), which is also the
 * index of the frame it stopped at. Returns PELORIN_DECODE_SAMPLES when every
 * frame was a block frame, else the status of the frame it stopped at. */
PELORIN_API PelorinDecodeStatus PELORIN_CALL PelorinDecodeFrames(PelorinDecoder *decoder, const uint8_t *frames,
                                                                 size_t frameCount, int16_t *samples,
                                                                 size_t *blockCount);

/* ------------------------------------------------------------------------
 * The quality encoder: the same frames, chosen with more care. Frames, block
 * kinds and the end frame are as above, and any decoder of the format plays
 * them back; only the choice of predictor, shift and codes differs.
 *
 *   REFERENCE  the encoder above, frame for frame.
 *   HIGH       per block, the predictor and shift whose decoded samples are
 *              closest to the input. About 3 dB better than REFERENCE.
 *   MAX        also searches the codes, and decides each block some blocks
 *              later, across calls. About 0.8 dB better than HIGH, slower.
 *
 * The README's quality section tells each search's rules. Frames are
 * identical on every processor and build: the vector code (AVX2, SSE2 or
 * plain) is chosen at run time and every path computes the same.
 */
typedef int32_t PelorinQuality;
enum {
    PELORIN_QUALITY_REFERENCE = 0,
    PELORIN_QUALITY_HIGH = 1,
    PELORIN_QUALITY_MAX = 2
};

/* Noise shaping, added to HIGH or MAX (PELORIN_QUALITY_MAX |
 * PELORIN_QUALITY_NOISE_SHAPING) wherever a quality is taken: the search
 * minimises the error through a weighting filter that follows the input's
 * spectral envelope, block by block, so that the noise lies where the sound
 * masks it. The frames decode as any others; their plain SNR is lower (by
 * 0.2 to 3 dB on music), what a listener hears is closer. REFERENCE with it is
 * an unknown quality. Without it, the frames are those of the settings
 * above. */
#define PELORIN_QUALITY_NOISE_SHAPING 0x100

/* One stream per record, any number at once, one thread per record at a
 * time. The record is opaque storage of a fixed size, which the library's
 * versions keep; PelorinQualityEncoderStart must start it before any other
 * call. A copy of a started record is an independent copy of its stream.
 *
 * Stack: an encoding call needs at most PELORIN_QUALITY_ENCODER_STACK_BYTES
 * of the calling thread's stack in an optimised build (on x86-64 about 4 KB
 * at MAX, 3 KB at HIGH): the search's scratch lives in the record, which can
 * live anywhere. PelorinQualityEncodeSegment keeps a record on its stack as
 * well. */
#define PELORIN_QUALITY_ENCODER_BYTES 32768
#define PELORIN_QUALITY_ENCODER_STACK_BYTES 8192
typedef struct PelorinQualityEncoder {
    uint64_t opaque[PELORIN_QUALITY_ENCODER_BYTES / 8];
} PelorinQualityEncoder;

/* Starts a stream at a quality with a weighting mode (1 to 4). Returns 0, or
 * -1 for an unknown quality or mode, in which case the record is not touched:
 * unlike PelorinEncoderInit, which keeps the weights of the last valid mode,
 * the quality encoder refuses to start a stream it was not asked for. */
PELORIN_API int PELORIN_CALL PelorinQualityEncoderStart(PelorinQualityEncoder *encoder, PelorinQuality quality,
                                                        PelorinWeightingMode mode);

/* Encodes 28 samples into one 16-byte frame with the flags byte of kind;
 * the frame needs no particular alignment. */
PELORIN_API void PELORIN_CALL PelorinQualityEncoderBlock(PelorinQualityEncoder *encoder, const int16_t *samples,
                                                         uint8_t *frame, PelorinBlockKind kind);

/* Encodes blockCount whole blocks (28 samples each) into blockCount frames,
 * all with the same kind. The end frame is PelorinEncoderFin's. This call and
 * the two around it are PelorinQualityEncoderWrite then
 * PelorinQualityEncoderFlush: after a Write that held blocks back, their
 * frames come first, so flush before calling them. */
PELORIN_API void PELORIN_CALL PelorinQualityEncoderBlocks(PelorinQualityEncoder *encoder, const int16_t *samples,
                                                          size_t blockCount, uint8_t *frames, PelorinBlockKind kind);

/* The same with a kind for each block: kinds[i] for block i. The kinds change
 * only the flags bytes, never how the blocks are searched or coded. */
PELORIN_API void PELORIN_CALL PelorinQualityEncoderBlocksWithKinds(PelorinQualityEncoder *encoder,
                                                                   const int16_t *samples, size_t blockCount,
                                                                   uint8_t *frames, const PelorinBlockKind *kinds);

/* Streaming: encodes blockCount whole blocks and writes, in order, the frames
 * that are decided, returning their count (never more than blockCount).
 * REFERENCE and HIGH decide every block at once; MAX holds up to
 * PELORIN_QUALITY_MAX_HELD_BLOCKS blocks back (with their kinds) until the
 * blocks after them are seen. kinds[i] is block i's kind (kinds may be null:
 * all FLAGS_00). Any chunking of a stream into calls, then
 * PelorinQualityEncoderFlush, gives the frames of one
 * PelorinQualityEncoderBlocks call over the whole stream, and at MAX those
 * are the frames of its segments (PelorinQualityEncodeSegment below) on any
 * number of threads: the same frames whatever the door. */
#define PELORIN_QUALITY_MAX_HELD_BLOCKS 16
PELORIN_API size_t PELORIN_CALL PelorinQualityEncoderWrite(PelorinQualityEncoder *encoder, const int16_t *samples,
                                                           size_t blockCount, const PelorinBlockKind *kinds,
                                                           uint8_t *frames);

/* Decides and writes the frames still held back (at most
 * PELORIN_QUALITY_MAX_HELD_BLOCKS), returning their count. The stream goes on
 * from the decided frames: a Flush in the middle of a stream ends MAX's
 * look-ahead there, as the end of a PelorinQualityEncoderBlocks call does,
 * until the next segment starts (which no Flush changes). */
PELORIN_API size_t PELORIN_CALL PelorinQualityEncoderFlush(PelorinQualityEncoder *encoder, uint8_t *frames);

/* One segment of a long stream, for hosts that encode the segments of one
 * stream on several threads at once. At MAX every stream is cut into
 * segments of PELORIN_QUALITY_SEGMENT_BLOCKS blocks, counted from its start
 * (a fixed size, so that the frames never depend on the number of threads;
 * the last may be shorter). A segment is encoded by a fresh encoder (started
 * at quality and mode) run over its lead-in and the segment as one stream,
 * the lead-in's frames dropped: the lead-in is the
 * PELORIN_QUALITY_SEGMENT_LEAD_BLOCKS blocks before the segment (fewer for
 * the first segments: leadBlocks is how many of those blocks precede samples
 * in memory), so that the segment's search starts close to where the search
 * before it stands. The segments' frames, in order, are the stream's: a
 * serial MAX encoder (Blocks, or Write and Flush) starts each segment's
 * search at its lead-in in the same way and switches to it at the segment's
 * first block, so it writes the same frames, for about 0.2% more work. A
 * blockCount over one segment is cut here as that stream would be. A stream given
 * a re-entry (below) is not cut from then on: segments know nothing of one,
 * and a repeated sound is one serial pass. REFERENCE and HIGH are never cut:
 * their segments are only the serial pass's in the first segment, so hosts
 * use segments at MAX. Writes blockCount frames; kinds as for
 * PelorinQualityEncoderWrite. Returns 0, or -1 for an unknown quality or
 * mode, writing nothing. */
#define PELORIN_QUALITY_SEGMENT_BLOCKS 16384
#define PELORIN_QUALITY_SEGMENT_LEAD_BLOCKS 32
PELORIN_API int PELORIN_CALL PelorinQualityEncodeSegment(PelorinQuality quality, PelorinWeightingMode mode,
                                                        const int16_t *samples, size_t leadBlocks,
                                                        size_t blockCount, const PelorinBlockKind *kinds,
                                                        uint8_t *frames);

/* Repeated sections. A player that repeats a section jumps from the end of
 * its last block back to its first block and keeps its decoder history, so
 * that block is entered from two histories. */

/* The player will also enter block firstBlock (counted from the stream's
 * start) from another history: lastOutput and secondLastOutput, the last two
 * samples it decoded before jumping back (those that end the repeated
 * section). At high and max, that block and the few after it are chosen to
 * decode well from both histories; at reference the frames do not change.
 * At max the stream is then not cut into segments any more.
 * Call it before the block is given (returns -1 and changes nothing if that
 * block was already given, or for a null encoder). One re-entry is kept: a
 * later call replaces one whose block has not been given yet. Returns 0
 * otherwise. */
PELORIN_API int PELORIN_CALL PelorinQualityEncoderSetReentry(PelorinQualityEncoder *encoder, size_t firstBlock,
                                                            int16_t lastOutput, int16_t secondLastOutput);

/* The section that re-enters at the re-entry block ends with block
 * endBlock - 1: the last two samples of that block are coded as if they
 * were where the stream's decoder stood before the re-entry block, so that
 * the jump back lands on nearly the history the re-entry block was chosen
 * for (two samples' error there, rather than the seam's after every jump).
 * Call it after PelorinQualityEncoderSetReentry, before its block is given
 * (returns -1 and changes nothing for a null encoder, without a re-entry
 * still to come, or for an endBlock not after it). A later SetReentry
 * forgets it. Returns 0 otherwise. */
PELORIN_API int PELORIN_CALL PelorinQualityEncoderSetSectionEnd(PelorinQualityEncoder *encoder, size_t endBlock);

/* A sound whose blocks firstBlock to endBlock - 1 repeat, handed to
 * PelorinQualityPlanRepeat a pass at a time by the host, which need not
 * hold it: rewind(user) goes back to the sound's first block and returns 0
 * (negative: it failed); read(user, samples, blocks) writes the next blocks
 * (28 samples each, the last padded by the host) and returns how many it
 * wrote, which is blocks until the sound ends (then fewer, and 0 once it
 * has ended), or a negative value if it failed. They are called only from
 * the thread that called PelorinQualityPlanRepeat and before it returns. */
typedef struct PelorinRepeatSource {
    void *user;
    int (*rewind)(void *user);
    ptrdiff_t (*read)(void *user, int16_t *samples, size_t blocks);
} PelorinRepeatSource;

/* How to encode the sound for real: when reenter is nonzero, start the
 * encoder at the quality and mode planned for, call
 * PelorinQualityEncoderSetReentry(encoder, firstBlock, lastOutput,
 * secondLastOutput) and, when steer is nonzero, then
 * PelorinQualityEncoderSetSectionEnd(encoder, endBlock), before the first
 * block is given. reenter is 0 at reference, where a re-entry changes
 * nothing. */
typedef struct PelorinRepeatPlan {
    int reenter;
    int16_t lastOutput;
    int16_t secondLastOutput;
    int steer;
} PelorinRepeatPlan;

/* Finds the plan by passes over the source: encodes the sound, decodes the
 * frames to find the history that ends the section, encodes again with that
 * re-entry, and so on until the history no longer changes. The blocks after
 * the re-entry may end the section elsewhere, so after
 * PELORIN_QUALITY_REPEAT_PASSES tries the history whose section ended
 * closest to it is used. This is done with and without the section's end
 * steered (PelorinQualityEncoderSetSectionEnd), and the one whose first pass
 * and one repeat decode closer to the input is kept; the plan is a function
 * of the input alone. A pass reads
 * the sound up to a few blocks past the section (all of it at most) and
 * keeps only the blocks the encoder still holds: memory does not grow with
 * the sound. At reference the source is not read. Returns 0 with the plan
 * written; -1 for an unknown quality or mode, an empty section, a null
 * source, callback or plan, or a source that fails (a negative rewind or
 * read, or a read of more blocks than asked); -2 for a sound that ends
 * before the section's last block. The plan is untouched on failure. Keeps a
 * record on its stack, as PelorinQualityEncodeSegment does. */
#define PELORIN_QUALITY_REPEAT_PASSES 8
PELORIN_API int PELORIN_CALL PelorinQualityPlanRepeat(PelorinQuality quality, PelorinWeightingMode mode,
                                                     size_t firstBlock, size_t endBlock,
                                                     const PelorinRepeatSource *source, PelorinRepeatPlan *plan);

/* A whole sound in memory whose blocks firstBlock to endBlock - 1 repeat:
 * PelorinQualityPlanRepeat over its blocks, then the encode the plan says.
 * Writes blockCount frames; kinds as for PelorinQualityEncoderWrite. Returns
 * 0, or -1 for an unknown quality or mode or a section that is empty or
 * ends after the sound, writing nothing. */
PELORIN_API int PELORIN_CALL PelorinQualityEncodeRepeat(PelorinQuality quality, PelorinWeightingMode mode,
                                                       const int16_t *samples, size_t blockCount,
                                                       const PelorinBlockKind *kinds, size_t firstBlock,
                                                       size_t endBlock, uint8_t *frames);

/* The version of this header; PelorinVersion() gives the library's, which
 * is the same "major.minor.patch" when header and library belong together. */
#define PELORIN_VERSION_MAJOR 1
#define PELORIN_VERSION_MINOR 1
#define PELORIN_VERSION_PATCH 0

/* The library's version as "major.minor.patch". */
PELORIN_API const char *PELORIN_CALL PelorinVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* PELORIN_H */
