/*
 * Keeps the options of the encode command as constant data and, from that data, finds an option by
 * name, words its range, and checks or converts the text given for its number. A caller takes the
 * whole table from EncodeSettings or one entry from SettingNamed, then hands the entry to the
 * functions after them. ValueProblem judges a text and says what is wrong with it, with Accepted
 * and RangeText supplying the words. NumberValue repeats that check and throws when it fails, so
 * text from a user has to go through ValueProblem first. The bounds checked and the bounds worded
 * are the same two fields, so they change together.
 */
#include "settings/encode_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <regex>
#include <stdexcept>

#include "pipeline/core/gain.h"
#include "pipeline/core/stream_bounds.h"

namespace pelorin::settings {
namespace {

// One entry per option of `pelorin encode`, in the order of the manual page.
// In the texts, {range} stands for the setting's range ("3000 to 768000"),
// so that a range is written once, here, as its two numbers; the manual's
// paragraph for --batch gets {batch keys}, the keys this table gives a
// sound. The help texts are one paragraph each; the manual's are scdoc.
//
// The JSON records (the manifest, --json and the build record's settings)
// name a value with its unit where it has one, as every field of theirs
// does (snr_db, duration_seconds): recordKey is "gain_db" where the option
// and the batch key are "gain".
constexpr Setting kEncodeSettings[] = {
    {.name = "output",
     .shortName = 'o',
     .kind = ValueKind::kText,
     .valueName = "FILE",
     .help = "Frame file to write (one INPUT only)",
     .manual = "The frame file to write, for a single input."},
    {.name = "out-dir",
     .shortName = 0,
     .kind = ValueKind::kText,
     .valueName = "DIR",
     .excludes = "output",
     .help = "Directory for the frame files, named after the inputs with .frames, made if missing "
         "(default: beside each input)",
     .manual = "The directory for the frame files, each named after its input with the\n"
         "extension .frames. It is made if missing, with the directories above it\n"
         "(mode 0777 less the umask)."},
    {.name = "recursive",
     .shortName = 'r',
     .kind = ValueKind::kFlag,
     .valueName = "",
     .help = "Inputs that are directories are searched, with their subdirectories, for the files "
         "whose extension libsndfile reads (sorted by name; links to directories are not "
         "followed). With --out-dir the frame files mirror the tree: DIR/a/b.wav becomes "
         "OUT/a/b.frames, several DIRs sharing OUT, a name that two inputs would share refused",
     .manual = "Inputs that are directories are walked, with all their subdirectories,\n"
         "for sound files: the files whose extension is one of the formats\n"
         "libsndfile lists (_.wav_, _.aiff_, _.aif_, _.flac_, _.oga_, _.ogg_, _.opus_ and\n"
         "the others), in any case. Each directory's entries are taken in byte\n"
         "order of their names, so the order never depends on the file system;\n"
         "other files are passed over. A link to a file is read as that file, under\n"
         "the link's name; a link to a directory inside a tree is not followed (a\n"
         "tree's links could loop or lead out of it) and gets a note on standard\n"
         "error, though a directory named on the command line may be a link. A\n"
         "directory that cannot be read, or a directory named on the command line\n"
         "whose tree holds no sound file, fails with a line of its own (exit status\n"
         "1) while the rest is encoded. Without *-r*, a directory among the inputs\n"
         "is bad usage.\n"
         "\n"
         "With *--out-dir*, the frame files mirror the tree: _DIR_/a/b.wav becomes\n"
         "_OUT_/a/b.frames, and the directories it needs are made (mode 0777 less\n"
         "the umask; a file that is not a directory in their way fails the inputs\n"
         "below it). Several directories share _OUT_: their trees are laid over one\n"
         "another, and an output that two inputs would share is refused for the\n"
         "later input. Without *--out-dir* the frames go beside each input."},
    {.name = "split-channels",
     .shortName = 0,
     .kind = ValueKind::kText,
     .valueName = "[=several]",
     .excludes = "channel,downmix",
     .help = "One stream per channel, NAME.1.frames, NAME.2.frames, ..., from one reading of the "
         "input; a file's frame files are all written or none. --split-channels=several splits only "
         "the files of several channels, and a file of one is NAME.frames, for a tree that holds both",
     .manual = "Writes one stream per channel, _NAME_.1.frames, _NAME_.2.frames, and so on\n"
         "(with *-o* _FILE_.frames, _FILE_.1.frames, ...), from one reading of the\n"
         "input, each channel with its own encoder: each file equals what\n"
         "*--channel* _N_ gives. A file's frame files are all written or none: a\n"
         "failure in any channel, at any point, leaves every old file as it was. A\n"
         "clash of any of them refuses the file. Not with *--channel* or\n"
         "*--downmix*, nor for standard input or a pipe: the channel count is read\n"
         "from the header before anything is written, and the file is read again\n"
         "to encode it.\n"
         "\n"
         "*--split-channels=several* splits only the files of several channels: a\n"
         "file of one channel is _NAME_.frames, as without the option, so that one\n"
         "run encodes a tree that holds both.",
     .batchKey = "split_channels",
     .batchForm = BatchForm::kOptionalValue,
     .shapesFrames = true,
     .recordKey = "split_channels"},
    {.name = "mode",
     .shortName = 0,
     .kind = ValueKind::kWhole,
     .valueName = "1-4",
     .lowest = 1,
     .highest = 4,
     .accepts = "a weighting mode",
     .help = "Weighting mode, which predictors compete. 1 (default): all five, the best sound. 2: "
         "penalises predictors 2 and 3, 0.5 to 2 dB worse on voice and 0.4 to 6 on music, and it "
         "bought nothing we measured. 3: penalises predictors 2 and 4, 0.2 to 2 dB worse on voice "
         "and 0.2 to 10 on music, but the first blocks of voice decoded after a jump into the "
         "sound come out 2 to 7 dB cleaner. 4: penalises predictors 1 to 4, so every block "
         "decodes the same whatever came before it, for players that start or jump anywhere, at 8 "
         "to 12 dB on voice and 11 to 30 on music",
     .manual = "The weighting mode, which decides which of the five predictors compete\n"
         "for each block. Measured on two generated voices (espeak-ng) and four\n"
         "tracks of game music, at every quality setting:\n"
         "\n"
         "*1* (the default) lets all five compete and gives the best sound. Use it\n"
         "unless a player starts or jumps into the middle of a sound.\n"
         "\n"
         "*2* penalises predictors 2 and 3: 0.5 to 2 dB worse on voice and 0.4 to\n"
         "6 dB on music, and it bought nothing we measured. It is there for hosts\n"
         "that ask for it.\n"
         "\n"
         "*3* penalises predictors 2 and 4: 0.2 to 2 dB worse on voice and 0.2 to\n"
         "10 dB on music, but the first blocks of voice decoded after a jump into\n"
         "the sound (from a decoder history that does not belong there) come out\n"
         "2 to 7 dB cleaner.\n"
         "\n"
         "*4* penalises predictors 1 to 4, so that nearly every block takes\n"
         "predictor 0 and decodes the same whatever came before it: for players\n"
         "that start or jump anywhere, at a cost of 8 to 12 dB on voice and 11 to\n"
         "30 dB on music.",
     .batchKey = "mode",
     .batchForm = BatchForm::kValue,
     .shapesFrames = true,
     .recordKey = "mode",
     .python = "mode",
     .page = "mode"},
    {.name = "quality",
     .shortName = 0,
     .kind = ValueKind::kName,
     .valueName = "reference|high|max",
     .help = "The encoder. reference (default): the format's standard encoder, frame for frame, for "
         "frames that must match it. high: every predictor and shift tried against what the "
         "decoder rebuilds, about 3 dB better at about half the speed, for everyday builds. max: "
         "also searches the codes and looks ahead across blocks, about 0.8 dB more again, many "
         "times slower than high (see docs/benchmarks.md), for release builds. Names in any case; numbers are not accepted",
     .manual = "The encoder. *reference* (the default) is the format's standard encoder,\n"
         "frame for frame: use it when the frames must match that encoder's.\n"
         "*high* tries every predictor and shift against what the decoder\n"
         "rebuilds: about 3 dB better at about half the speed, for everyday\n"
         "builds. *max* also searches the codes and looks ahead across blocks:\n"
         "about 0.8 dB more again, many times slower than *high* (docs/benchmarks.md\n"
         "has the figures), for release builds. The names are taken in any case;\n"
         "numbers are not accepted.\n"
         "\n"
         "At *max*, an input longer than one segment (16384 blocks, about 10\n"
         "seconds at 44.1 kHz) is cut into the library's fixed segments, encoded\n"
         "on several threads at once (see *-j*). Its frames are those of the\n"
         "library's segmented encode, which loses under 0.02 dB against one serial\n"
         "pass, and they never depend on *-j*. A shorter input is one serial pass,\n"
         "as at the other settings.",
     .batchKey = "quality",
     .batchForm = BatchForm::kValue,
     .shapesFrames = true,
     .recordKey = "quality",
     .python = "quality",
     .page = "quality"},
    {.name = "noise-shaping",
     .shortName = 0,
     .kind = ValueKind::kFlag,
     .valueName = "",
     .help = "At high or max, put the coding noise where the sound masks it: the search minimises the "
         "error through a filter that follows the sound's spectrum, for 0.2 to 3 dB less SNR on "
         "music (the report shows the plain SNR) at about half the speed. Off by default, which keeps "
         "each setting's frames; refused at reference",
     .manual = "At *high* or *max*, puts the coding noise where the sound masks it: the\n"
         "search minimises the error through a weighting filter that follows the\n"
         "sound's spectral envelope, block by block, rather than the plain error.\n"
         "It costs 0.2 to 3 dB of SNR on music (the report and *--stats* show\n"
         "the plain SNR) and about half of the setting's speed; what it gives is\n"
         "judged by the ear, not the SNR (docs/quality.md). Off by default, which\n"
         "keeps the frames of each setting as they are. Refused at *reference*, the\n"
         "standard encoder.",
     .batchKey = "noise_shaping",
     .batchForm = BatchForm::kFlag,
     .shapesFrames = true,
     .recordKey = "noise_shaping",
     .python = "noise_shaping",
     .page = "noise-shaping"},
    {.name = "kind",
     .shortName = 0,
     .kind = ValueKind::kText,
     .valueName = "BLOCK:KIND",
     .many = true,
     .help = "Block kind of chosen blocks, BLOCK:KIND. BLOCK counts from 0 or is 'last'; KIND 0 to 4 "
         "gives the flags byte 00, 01, 06, 02 or 03. Blocks no --kind names get kind 0. Repeat it "
         "or separate marks with commas; two different kinds for one block (also from "
         "--repeat-kinds) are refused.",
     .manual = "Gives a block a kind: _BLOCK_ counts from 0 or is *last*; _KIND_ 0 to 4\n"
         "gives the flags byte 00, 01, 06, 02 or 03. Blocks that no *--kind* names\n"
         "get kind 0. Repeat the option or separate marks with commas. Two\n"
         "different kinds for one block (from *--kind* or *--repeat-kinds*) are\n"
         "refused, naming the block; the same kind twice is one mark. A block past\n"
         "the end of an input fails that input.",
     .batchKey = "kinds",
     .batchForm = BatchForm::kList,
     .shapesFrames = true,
     .recordKey = "kinds",
     .python = "kinds",
     .page = "kinds"},
    {.name = "repeat",
     .shortName = 0,
     .kind = ValueKind::kText,
     .valueName = "START:END",
     .help = "Section a player repeats, START:END in the source file: START is its first sample, END "
         "the sample after its last, as sample numbers or seconds with an s (0.5s:1.25s); through "
         "--rate they become samples of the encoded sound. At high and max the section's first "
         "blocks are chosen to decode well after the jump back too (the sound is read more than "
         "once and, at max, encoded serially). Without --repeat a file's own loop (WAV smpl, AIFF "
         "inst) is the section",
     .manual = "The section a player repeats: after the section's last block it jumps\n"
         "back to its first block and keeps its decoder history. _START_ is the\n"
         "section's first sample and _END_ the sample after its last, in the source\n"
         "file, as sample numbers or as seconds with an *s* (*0.5s:1.25s*, decimals\n"
         "allowed); through *--rate* they become samples of the encoded sound. The\n"
         "section is the blocks those samples fall in. At *high* and *max* the\n"
         "section's first block and the few after it are chosen to decode well both\n"
         "from the block before them and from the section's last block: the input is\n"
         "read in passes, to a little past the section's end, until the history at\n"
         "its end no longer changes, with and without the section's end steered\n"
         "toward it (at most 17 passes and the real one, the library's\n"
         "*PelorinQualityPlanRepeat*), so standard input is refused there; at *max* such an input is encoded serially, whatever\n"
         "*-j*. At *reference* the frames stay the standard encoder's. Without\n"
         "*--repeat*, a file's own loop (a WAV *smpl* or AIFF *inst* loop, the\n"
         "first one) is the section.",
     .batchKey = "repeat",
     .batchForm = BatchForm::kValue,
     .shapesFrames = true,
     .recordKey = "repeat",
     .page = "repeat-start"},
    {.name = "repeat-kinds",
     .shortName = 0,
     .kind = ValueKind::kText,
     .valueName = "FIRST,LAST",
     .help = "Kinds (0 to 4, as --kind) of the repeated section's first and last block, which mark "
         "them for your player; needed with any repeated section, there is no default",
     .manual = "The kinds (0 to 4, as *--kind*) of the repeated section's first and last\n"
         "block, which mark them for the player. Needed with any repeated section:\n"
         "there is no default, as the flags mean what the player makes of them.",
     .batchKey = "repeat_kinds",
     .batchForm = BatchForm::kPair,
     .shapesFrames = true,
     .recordKey = "repeat_kinds",
     .sectionOnly = true,
     .page = "repeat-kinds"},
    {.name = "no-repeat",
     .shortName = 0,
     .kind = ValueKind::kFlag,
     .valueName = "",
     .excludes = "repeat",
     .help = "Ignore the loops a sound file carries",
     .manual = "Ignores the loops a sound file carries.",
     .batchKey = "repeat",
     .batchForm = BatchForm::kAlternative,
     .batchValue = R"(false)",
     .shapesFrames = true,
     .recordKey = "file_repeats",
     .sectionOnly = true},
    {.name = "align-repeat",
     .shortName = 0,
     .kind = ValueKind::kFlag,
     .valueName = "",
     .help = "Resample so that the repeated section is whole blocks: its length rounded to the "
         "nearest multiple of 28 samples, and zeros put before the sound so that it starts on a "
         "block boundary",
     .manual = "Makes the repeated section whole blocks starting on a block boundary, so\n"
         "that it repeats exactly: its length at the encoded rate is rounded to the\n"
         "nearest multiple of 28 samples (at least 28), the sound is resampled by\n"
         "the ratio that gives exactly that length, and zeros are put before the\n"
         "sound so that the section's start, rounded to the nearest sample, falls on\n"
         "a block boundary. A line on standard error, once the file is written,\n"
         "says the new rate, the zeros and the section's blocks; play the frames at\n"
         "that rate. A resampling by more than a factor of 2 either way, or a new\n"
         "rate outside the range of *--rate*, fails the file. Block numbers, of\n"
         "*--kind* too, count the blocks of the encoded sound, zeros and all. Without it, a section that is not whole blocks\n"
         "on a boundary gives a warning with the nearest rates at which it is.",
     .batchKey = "align_repeat",
     .batchForm = BatchForm::kFlag,
     .shapesFrames = true,
     .recordKey = "align_repeat",
     .sectionOnly = true},
    {.name = "no-end-frame",
     .shortName = 0,
     .kind = ValueKind::kFlag,
     .valueName = "",
     .help = "Leave out the end frame",
     .manual = "Leaves out the end frame.",
     .batchKey = "end_frame",
     .batchForm = BatchForm::kNegatedFlag,
     .shapesFrames = true,
     .recordKey = "end_frame",
     .python = "end_frame",
     .page = "end-frame"},
    {.name = "channel",
     .shortName = 0,
     .kind = ValueKind::kWhole,
     .valueName = "N",
     .lowest = 1,
     .highest = pipeline::kHighestChannel,
     .accepts = "a channel number",
     .help = "Encode only channel N of a multi-channel file (1 is the first)",
     .manual = "Encodes only channel _N_ of a file of several channels (1 is the first).",
     .batchKey = "channel",
     .batchForm = BatchForm::kValue,
     .shapesFrames = true,
     .recordKey = "channel",
     .python = "channel",
     .page = "channel"},
    {.name = "downmix",
     .shortName = 0,
     .kind = ValueKind::kFlag,
     .valueName = "",
     .excludes = "channel",
     .help = "Encode the mean of all channels",
     .manual = "Encodes the mean of all channels.",
     .batchKey = "channel",
     .batchForm = BatchForm::kAlternative,
     .batchValue = R"("downmix")",
     .shapesFrames = true,
     .recordKey = "downmix",
     .python = "mix",
     .page = "channel"},
    {.name = "rate",
     .shortName = 0,
     .kind = ValueKind::kWhole,
     .valueName = "HZ",
     .lowest = pipeline::kLowestRate,
     .highest = pipeline::kHighestRate,
     .accepts = "a sample rate in Hz",
     .help = "Resample to HZ ({range}) before encoding",
     .manual = "Resamples to _HZ_ ({range}) before encoding, with libsoxr.",
     .batchKey = "rate",
     .batchForm = BatchForm::kValue,
     .shapesFrames = true,
     .recordKey = "rate",
     .python = "rate",
     .page = "rate"},
    {.name = "jobs",
     .shortName = 'j',
     .kind = ValueKind::kWhole,
     .valueName = "N",
     .lowest = 1,
     .highest = 1024,
     .accepts = "a number of threads",
     .help = "Threads: files encoded at once, and at max the segments of a long file (not of one with "
         "a repeated section, which is encoded serially), {range} (default: the number of cores). "
         "At reference a thread encodes up to four streams side by side (a split file's channels, "
         "or files while more wait than there are threads)",
     .manual = "Threads, 1 to 1024 (default: the number of cores). Up to _N_ files are\n"
         "encoded at once. At *reference*, a thread keeps up to four streams\n"
         "going (the channels of a split file, or several files while more wait\n"
         "than there are threads) and encodes them side by side, which is faster\n"
         "than one after another and gives the same frames. At *max*, the segments of a long input are encoded on\n"
         "_N_ divided by the number of files at once threads: all _N_ for a single\n"
         "input. An input with a repeated section is encoded serially at *max*.",
     .python = "jobs"},
    {.name = "quiet",
     .shortName = 'q',
     .kind = ValueKind::kFlag,
     .valueName = "",
     .help = "No progress line (it shows only on a terminal); errors still show",
     .manual = "No progress line. On a terminal, work that takes more than a moment shows\n"
         "one: files done, blocks done of the total, the percent and an estimate\n"
         "of the time left. Errors are printed either way."},
    {.name = "gain",
     .shortName = 0,
     .kind = ValueKind::kDecimal,
     .valueName = "DB",
     .lowest = pipeline::kLowestGainDb,
     .highest = pipeline::kHighestGainDb,
     .accepts = "a level change in dB",
     .help = "Change the level by DB decibels ({range}) before encoding (after --rate), for example "
         "-3; samples are rounded to nearest and clipped to 16 bits, and clipping is warned",
     .manual = "Changes the level by _DB_ decibels (a decimal number from -96 to +48,\n"
         "such as *-3* or *1.5*) before encoding, after *--rate*: each sample is\n"
         "multiplied by 10^(_DB_/20), rounded to nearest with halves away from\n"
         "zero, and clipped to -32768..32767. Samples clipped by a positive gain are\n"
         "counted and warned about.",
     .batchKey = "gain",
     .batchForm = BatchForm::kValue,
     .shapesFrames = true,
     .recordKey = "gain_db"},
    {.name = "stats",
     .shortName = 0,
     .kind = ValueKind::kFlag,
     .valueName = "",
     .help = "Print a line per file on standard output: blocks, duration, padding, SNR and peak error "
         "of the decoded frames",
     .manual = "Prints one line per file on standard output: blocks, duration, the\n"
         "samples of padding added to the last block, the SNR and the peak error\n"
         "of the frames as a decoder plays them back against the samples that were\n"
         "encoded (after *--rate* and *--gain*), and for a repeated section the\n"
         "seam SNR with, in brackets, the first pass's: the SNR of the section's\n"
         "first blocks as a player decodes them after the jump back, and as it\n"
         "decodes them the first time through, coming from the blocks before the\n"
         "section. A seam well below its first pass is heard as a click at each\n"
         "repeat. The frames are decoded while they are written, in constant\n"
         "memory."},
    {.name = "json",
     .shortName = 0,
     .kind = ValueKind::kFlag,
     .valueName = "",
     .excludes = "stats",
     .help = "Print a JSON record per input on standard output (JSON Lines), failed files too",
     .manual = "Prints one JSON record per input on standard output, one per line, failed\n"
         "inputs too (with *ok* false and their *error*). The fields are those of\n"
         "the manifest, listed in docs/formats-and-json.md. Lines of *--stats* and *--json* come\n"
         "in the order of the inputs."},
    {.name = "manifest",
     .shortName = 0,
     .kind = ValueKind::kText,
     .valueName = "FILE",
     .help = "Write one manifest for the whole batch to FILE instead of NAME.frames.json beside each "
         "frame file",
     .manual = "Writes one manifest for the whole batch, with a record per frame file\n"
         "written, instead of _NAME_.frames.json beside each frame file."},
    {.name = "no-manifest",
     .shortName = 0,
     .kind = ValueKind::kFlag,
     .valueName = "",
     .excludes = "manifest",
     .help = "Write no manifest",
     .manual = "Writes no manifest. An old _NAME_.frames.json beside the output, which\n"
         "describes the old frames, is removed (a file there that is not a\n"
         "pelorin manifest is left), as it is with *--manifest* _FILE_."},
    {.name = "update",
     .shortName = 0,
     .kind = ValueKind::kText,
     .valueName = "[=hash]",
     .help = "Leave each output whose manifest shows it made from the same source (size and time, "
         "else the hash of its bytes), with the same settings, by an encoder of the same frames, "
         "and whose frames are as written; --update=hash compares the source's bytes always",
     .manual = "Leaves each output as it is, and reports it as up to date (*--stats*\n"
         "says so, and *--json* gives a record with *up_to_date* true), when the\n"
         "manifest beside it shows that it was made from the same source (its\n"
         "size and modification time; when those differ, or always with\n"
         "*--update=hash*, the XXH3-64 hash of its bytes, so a touched or copied\n"
         "file with the same bytes is still up to date), with the same settings\n"
         "(every option that changes the frames or the manifest, not *--stats*,\n"
         "*--json*, *-j* or *-q*), by an encoder whose frames are the same (the\n"
         "manifest's *frames_format*), and that the frame file still has the size\n"
         "and hash the manifest records. Anything else is encoded again. The\n"
         "source is read only when its size or time has changed, or with\n"
         "*--update=hash*. It reads the manifest beside each frame file, or with\n"
         "*--manifest* the record of each in the batch manifest, which keeps the\n"
         "records of the outputs left as they were; not with *--no-manifest* or\n"
         "*-o -*.\n"
         "\n"
         "The manifest's *build* record holds what is compared: *frames_format*,\n"
         "*source_bytes*, *source_modified_ns*, *source_xxh3_64*, *settings*,\n"
         "*source_path* (the source as the manifest's folder reaches it, so that\n"
         "any spelling of its name is the same source) and *record_xxh3_64* (a\n"
         "hash over the record itself, so that an edited record is encoded again).\n"
         "_frames_format_ is raised whenever any setting's frames change; 1 is\n"
         "that of pelorin 1.1, with *max*'s frames of sounds over 16384 blocks as\n"
         "its segmented encode now makes them."},
    {.name = "depfile",
     .shortName = 0,
     .kind = ValueKind::kText,
     .valueName = "FILE",
     .help = "Write to FILE, in the format Make and Ninja read (deps = gcc), each frame file and "
         "manifest written and the files they were made from",
     .manual = "Writes to _FILE_, in the format Make and Ninja read (Ninja's *deps =\n"
         "gcc*), a rule per file encoded: its frame files and manifests as the\n"
         "targets, and the sound and the *--batch* file it was made from as the\n"
         "prerequisites; with *--manifest*, a rule for the batch manifest from\n"
         "every sound. A Ninja rule with *depfile = $out.d* and *deps = gcc* then\n"
         "encodes again exactly the sounds whose files changed. Spaces, *#*, *$*\n"
         "and colons in names are escaped, and a *%* in a target; a name that Make\n"
         "and Ninja cannot read back (a tab, a line break, one of *;*, *\"*, *'*,\n"
         "*&*, *\\**, *?*, *|*, *=*, a backslash before *#*, *:* or *%*, or a colon\n"
         "or backslash at its end) is refused before anything is written. Written\n"
         "whole, after the frames, for the files encoded and, with *--update*, those\n"
         "left up to date; its folder is made as *--out-dir*'s is."},
    {.name = "batch",
     .shortName = 0,
     .kind = ValueKind::kText,
     .valueName = "FILE",
     .help = "Encode the sounds that FILE lists (JSON), each with its own settings over those of the "
         "command line; names in it are taken from FILE's directory",
     .manual = "Encodes the sounds a JSON file lists, each with its own settings in\n"
         "place of the command line's, instead of _INPUT_ arguments:\n"
         "\n"
         "```\n"
         "{\"sounds\": [\n"
         "  {\"source\": \"door.wav\", \"quality\": \"high\"},\n"
         "  {\"source\": \"music/theme.wav\", \"output\": \"theme.frames\", \"rate\": 22050,\n"
         "   \"channel\": 1, \"repeat\": \"1s:5s\", \"repeat_kinds\": [1, 2]}\n"
         "]}\n"
         "```\n"
         "\n"
         "A sound takes _source_ (required) and _output_, and these settings, with _ or -\n"
         "between the words of a key: {batch keys}. Names are taken from the batch file's directory, an _output_\n"
         "from *--out-dir* when it is given; without _output_ a sound's frames go\n"
         "where the command line would put them, and a source outside the batch\n"
         "file's directory (absolute, or climbing with ..) goes to *--out-dir* by\n"
         "its own name, so that no name made from a source leaves it. The whole file is checked before\n"
         "anything is written, as strictly as the command line: an unknown key, a\n"
         "value of the wrong type or out of range, a key given twice, or two\n"
         "sounds with one output refuse the batch (exit status 2)."},
};

// The test of form for whole-number settings, made before any conversion. A sign, a space, a point
// or an exponent is enough to refuse the text, so "+3", " 3", "3.0" and "1e3" all fail while "04"
// passes and is later read as 4. What gets through is digits alone, so Parsed can fail on it just
// by the number being too large for a double.
bool AllDigits(const std::string& text) {
    // all_of is true of an empty range, so without the first test "" would count as digits, and
    // ValueProblem would then call it out of range rather than unreadable. The lambda takes an
    // unsigned char because isdigit is undefined for negative values, which a plain char can hold
    // for bytes of 128 and up, as in UTF-8 text.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string Whole(double value) { return std::to_string(static_cast<long long>(value)); }

// Decimal with an optional sign and fraction ("-3", "+1.5", ".25"): not
// exponents, hex or infinities, which from_chars alone would take.
bool IsDecimal(const std::string& text) {
    // Static, so the pattern is compiled once, at the first call, and not for every value; the
    // language makes that first initialisation run once even when threads arrive together. The two
    // alternatives are digits with an optional fraction, and a fraction alone. A point needs
    // digits after it either way: "1.5" and ".25" match, "5." and "." do not.
    static const std::regex kDecimal(R"([+-]?([0-9]+(\.[0-9]+)?|\.[0-9]+))");
    // regex_match has to consume the whole text, where regex_search would be content with a part:
    // "3dB" or "1e3" would pass a search on the strength of their leading digits. An empty text
    // fails as well, since both alternatives need at least one digit.
    return std::regex_match(text, kDecimal);
}

// The number in text, or none when from_chars cannot read all of it.
std::optional<double> Parsed(const std::string& text) {
    // from_chars takes a minus sign but no plus sign.
    const std::string number = !text.empty() && text[0] == '+' ? text.substr(1) : text;
    // from_chars leaves its target untouched when it fails, so this 0 can still be here after a
    // failure. It is no sign of success: the error code and the stopping place decide whether the
    // value counts.
    double value = 0;
    // Both pointers go into the named copy, which lives until the function returns. Taking them
    // from the temporary that substr gives would leave them dangling by the next statement.
    const char* end = number.data() + number.size();
    // from_chars ignores the locale, so the decimal point is "." whatever the host program has
    // set, unlike strtod. It also accepts more than a setting may be: "1e3", "inf" and "nan" all
    // convert. Callers rule those out by form beforehand. The form check matters for signs too,
    // because "+-3" loses its plus above and would be read here as -3.
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    // Conversion stops without error at the first character that does not fit, so "12abc" yields
    // 12 with stop at the "a"; comparing stop with end is what refuses it. The error code covers
    // text with no number at the front and numbers a double cannot hold, such as a 1 followed by
    // 400 zeros. A lone "+" has become an empty number by now and is refused too.
    if (error != std::errc() || stop != end || number.empty()) return std::nullopt;
    // No range has been looked at yet: this is the nearest double to the text, for any setting.
    // Whole numbers are exact up to 2 to the 53rd, so comparing them with bounds such as 1 and
    // 1024 involves no rounding.
    return value;
}

}  // namespace

// The span looks straight into the constant table and copies nothing. The table has static
// storage, so the span and references to its entries stay valid until the program ends. Entries
// come in table order, which is the manual page's order, so moving an entry changes what anyone
// walking the span sees.
std::span<const Setting> EncodeSettings() { return kEncodeSettings; }

// Gives a reference into the table itself, so it can be kept for as long as the program runs, and
// two lookups of one name give the same object. The name is the long one without its dashes:
// "jobs" is found, but "--jobs", the short "j" and "Jobs" are not.
const Setting& SettingNamed(std::string_view name) {
    // The loop variable must stay a reference. With a copy per round, the return below would hand
    // out a reference to a local object that is gone once the function ends.
    for (const Setting& setting : kEncodeSettings) {
        // Every entry's name differs, so the first match is the sole one. The same search by
        // batchKey would not do: "repeat" belongs to both repeat and no-repeat, and "channel" to
        // both channel and downmix, so the later entry of each pair would never be reached.
        if (setting.name == name) return setting;
    }
    // A logic_error, because the name is expected to come from the program and not from a user:
    // reaching this means that an entry was renamed or removed while a caller still asks for the
    // old name. Names typed by a user need their own lookup through EncodeSettings if an unknown
    // one is to give an ordinary message.
    throw std::logic_error("no encode setting is named " + std::string(name));
}

// Words the two bounds in the form the table's comment gives for {range}, "3000 to 768000". It
// reads lowest and highest whatever the kind, so the result means something just for the entries
// that set them: those of kind kWhole and kDecimal.
std::string RangeText(const Setting& setting) {
    // Decimal settings are split off because their bounds may lie on both sides of zero, where a
    // visible plus tells a reader that the number is a change up or down. The other kinds drop
    // through to the plain form.
    if (setting.kind == ValueKind::kDecimal) {
        // Bounds of -96 and 48 give "-96 to +48": to_string writes the minus by itself, but never
        // a plus, so that is added by hand. An upper bound of 0 or below gets none. The
        // parentheses are needed, as + binds tighter than both > and ?: and would otherwise take
        // the text before it into the condition.
        return Whole(setting.lowest) + " to " + (setting.highest > 0 ? "+" : "") + Whole(setting.highest);
    }
    // No signs are added here: bounds of 1 and 1024 give "1 to 1024". AllDigits refuses a plus in
    // a whole number, so showing one would suggest a form that is not taken.
    return Whole(setting.lowest) + " to " + Whole(setting.highest);
}

// The half of an error message that says what would have been right. For mode it gives "a
// weighting mode from 1 to 4"; for gain, with bounds of -96 and 48, "a level change in dB, a
// decimal number from -96 to +48". It continues a sentence, so accepts is written in the table as
// a noun phrase with its article, in lower case and without a full stop.
std::string Accepted(const Setting& setting) {
    const bool decimal = setting.kind == ValueKind::kDecimal;
    // The words about a decimal number appear just for kDecimal, since a fraction is refused for
    // the rest. A new numeric entry has to fill in accepts along with its bounds, or the sentence
    // has nothing to name. The explicit std::string starts the chain, so that each + after it
    // joins strings.
    return std::string(setting.accepts) + (decimal ? ", a decimal number" : "") + " from " + RangeText(setting);
}

// Empty means that the text is a good value; otherwise the result is the rest of a sentence whose
// subject, the value or the option, the caller puts in front. Form is checked before range, so
// each text gets one reason. Meant for kWhole and kDecimal: an entry of another kind would be held
// to the whole-number rules, and a name or a path would fail them.
std::optional<std::string> ValueProblem(const Setting& setting, const std::string& text) {
    // This one flag picks the test of form below. Kinds other than kDecimal all take the
    // digits-only path, so a new numeric kind with a fraction or a sign needs a case of its own
    // here, in RangeText and in Accepted.
    const bool decimal = setting.kind == ValueKind::kDecimal;
    // Built before either check because both messages end with it. The cost is a few short strings
    // even for a good value, which is small beside reading a command line or a batch file.
    const std::string accepted = Accepted(setting);
    // IsDecimal has to accept the text before Parsed's answer may count. Parsed alone would take
    // "nan", and a NaN compares false with both bounds, so it would slip through the range check
    // below. For whole numbers the digits are enough at this point, and whether they fit in a
    // double is left to the range check.
    const bool readable = decimal ? IsDecimal(text) && Parsed(text) : AllDigits(text);
    // Catches wrong form, not wrong size. For mode, "0" is well formed and goes on to the range
    // check, while "-1" stops here, since a minus is not a digit.
    if (!readable) return "is not a decimal number; give " + accepted;
    // Digits past a double's range read as out of range, as they are.
    const std::optional<double> value = Parsed(text);
    // Both bounds are allowed values: for jobs, from 1 to 1024, "1024" passes and "1025" does not.
    // The empty case must be tested first, because the comparisons dereference the optional. It
    // arises for a whole number of, say, 400 digits, which has the right form but no double, and
    // which belongs with the values that are too large.
    if (!value || *value < setting.lowest || *value > setting.highest) return "is out of range; give " + accepted;
    // Reached just when the text has the right form, converts in full and lies within the bounds.
    // NumberValue relies on all three, so a check added to this function belongs above this
    // return.
    return std::nullopt;
}

// Turns a text that has already been accepted into its number. The result is a double for whole
// settings too; there it has no fraction and lies within the entry's bounds, so a cast to an
// integer type that holds those bounds loses nothing.
double NumberValue(const Setting& setting, const std::string& text) {
    // Runs the full check again instead of trusting the caller, so a value that was never checked
    // stops here and does not travel on as a number out of range. The exception names the option
    // but not what was wrong, as the wording for a user is what ValueProblem returns. An optional
    // is true when it holds something, which here means a problem.
    if (ValueProblem(setting, text)) throw std::logic_error("not a value of --" + std::string(setting.name));
    // The dereference depends on the check above: ValueProblem returns nothing just when Parsed
    // gave a number for this same text, and Parsed gives the same answer each time. Without that
    // check, a text such as "abc" would dereference an empty optional, which is undefined.
    return *Parsed(text);
}

}  // namespace pelorin::settings
