// The encoder's own thread: reads a sound file as the pelorin command reads
// it (the command's reader, in the WebAssembly module), takes one 16-bit
// channel of it as the command does, encodes it in chunks through the
// command's own encode-one-stream (so that progress can be told, and the
// encoder's memory stays small however long the sound) or, at max, a long
// sound in the pipeline's segments on several threads, decodes the frames
// back and reports on every block.
import { compiledModule, loadPelorin } from './wasm-module.js';
import { blockSamples, frameBytes } from './format.js';
import { kindOfEachBlock } from './kind-marks.js';
import { encodeRepeat, seamMeasure } from './repeat-encode.js';
import { judgedEnergy, keptBlocks } from './measures.js';

// Blocks per call of the glue: at max so few that the progress moves
// smoothly; at the other settings, which take a microsecond or two a block,
// more, as every call also costs a crossing into the module and a copy.
const chunkBlocks = (quality) => (quality === 2 ? 64 : 1024);
const chunkSampleFrames = 1 << 14;
const progressInterval = 100; // milliseconds between progress messages
const mostSegmentThreads = 8;

// The module, loaded and warmed (warmUp, below): every request waits for it.
const ready = loadPelorin().then((pelorin) => {
  warmUp(pelorin);
  // Started now rather than with a long sound's encode at max, which would
  // otherwise wait for each to start and instantiate the module.
  segmentThreadsFor(mostSegmentThreads);
  return pelorin;
});
// The sound to encode, kept in the module's memory so that the channel is
// taken from it and encoded with no copy between the steps: interleaved
// 16-bit samples of count channels at the pointer at, frames of them, and
// how that memory is given back.
let sound = null;

function keepSound(pelorin, kept) {
  sound?.free();
  sound = kept;
}

// interleaved (JavaScript's) copied into the module's memory.
function soundFrom(pelorin, interleaved, count) {
  const at = pelorin._malloc(Math.max(1, interleaved.length * 2));
  if (!at) throw new Error('the encoder ran out of memory for the sound');
  pelorin.HEAP16.set(interleaved, at >> 1);
  return { at, frames: interleaved.length / count, count, free: () => pelorin._free(at) };
}

// A block of WebAssembly memory, freed however the work that uses it ends.
function withMemory(pelorin, sizes, work) {
  const pointers = sizes.map((size) => {
    const pointer = pelorin._malloc(size);
    if (!pointer) throw new Error('the encoder ran out of memory');
    return pointer;
  });
  try {
    return work(...pointers);
  } finally {
    pointers.forEach((pointer) => pelorin._free(pointer));
  }
}

// Channel from 1, or 0 for the mean of all channels (the command's
// rounding), taken by the glue into the module's memory at the pointer it
// returns, which the caller frees; there are sound.frames samples.
function oneChannel(pelorin, choice) {
  if (!sound) throw new Error('the encoder thread has no sound');
  const at = pelorin._malloc(Math.max(1, sound.frames * 2));
  if (!at) throw new Error('the encoder ran out of memory');
  pelorin._PelorinWebChannel(sound.at, sound.frames, sound.count, choice, at);
  return at;
}

// A file's bytes through the command's reader: its interleaved 16-bit
// samples, kept where the reader left them (the thread's sound, freed with
// it), or lossy when the browser's decoder is to read it. Throws the
// command's reason for a file it refuses. The bytes are handed over to the
// module's file system, not copied.
function readFile(pelorin, bytes) {
  pelorin.FS.writeFile(pelorin.UTF8ToString(pelorin._PelorinWebSoundPath()), bytes, { canOwn: true });
  const read = pelorin._PelorinWebSoundRead();
  if (!read) throw new Error('the page ran out of memory for the file');
  let kept = false;
  try {
    const problem = pelorin.UTF8ToString(pelorin._PelorinWebSoundProblem(read));
    if (problem) throw new Error(problem);
    if (pelorin._PelorinWebSoundLossy(read)) return { lossy: true };
    const count = pelorin._PelorinWebSoundChannels(read);
    const frames = pelorin._PelorinWebSoundFrames(read);
    keepSound(pelorin, { at: pelorin._PelorinWebSoundSamples(read), frames, count, free: () => pelorin._PelorinWebSoundFree(read) });
    kept = true;
    return { lossy: false, rate: pelorin._PelorinWebSoundRate(read), count };
  } finally {
    if (!kept) pelorin._PelorinWebSoundFree(read);
  }
}

// Full-scale channels from the browser's decoder as interleaved 16-bit
// samples in the module's memory (the thread's sound), converted as the
// command converts a floating-point file.
function fromFullScale(pelorin, channels) {
  const count = channels.length;
  const length = channels[0].length;
  const interleaved = new Int16Array(length * count);
  withMemory(pelorin, [chunkSampleFrames * 4, chunkSampleFrames * 2], (input, converted) => {
    channels.forEach((channel, c) => {
      for (let start = 0; start < length; start += chunkSampleFrames) {
        const n = Math.min(chunkSampleFrames, length - start);
        pelorin.HEAPF32.set(channel.subarray(start, start + n), input >> 2);
        pelorin._PelorinWebSixteenBits(input, n, converted);
        const values = pelorin.HEAP16.subarray(converted >> 1, (converted >> 1) + n);
        for (let i = 0; i < n; i++) interleaved[(start + i) * count + c] = values[i];
      }
    });
  });
  return soundFrom(pelorin, interleaved, count);
}

// The quality as the library takes it: noise shaping (at high and max) is a
// flag added to the setting, PELORIN_QUALITY_NOISE_SHAPING.
const noiseShapingFlag = 0x100;
const searchedQuality = (job) => job.quality | (job.noiseShaping && job.quality !== 0 ? noiseShapingFlag : 0);

// The stream serially, through the command's own encode-one-stream (the
// pipeline's ChannelEncoder, behind the glue's PelorinWebStream*) in calls of
// chunkBlocks blocks, with the end frame when the job asks for it.
// The samples are the length of them at the pointer samples.
function encodeSerially(pelorin, samples, length, kinds, job, frames, report) {
  const blockCount = kinds.length;
  let written = 0;
  withMemory(pelorin, [Math.max(1, blockCount) * 2], (kindsIn) => {
    pelorin.HEAP16.set(kinds, kindsIn >> 1);
    const stream = pelorin._PelorinWebStreamStart(searchedQuality(job), job.mode, kindsIn, blockCount, job.endFrame ? 1 : 0);
    if (!stream) throw new Error(`unknown quality setting ${job.quality}`);
    try {
      const take = (bytes) => {
        const at = pelorin._PelorinWebStreamFrames(stream);
        frames.set(pelorin.HEAPU8.subarray(at, at + bytes), written);
        written += bytes;
      };
      const chunk = chunkBlocks(job.quality) * blockSamples;
      for (let start = 0; start < length; start += chunk) {
        const count = Math.min(chunk, length - start);
        take(pelorin._PelorinWebStreamPush(stream, samples + 2 * start, count));
        report((start + count) / length);
      }
      take(pelorin._PelorinWebStreamFinish(stream));
    } finally {
      pelorin._PelorinWebStreamFree(stream);
    }
  });
  if (written !== frames.length) throw new Error('the encoder held back frames it never wrote');
}

// The segments of a stream at max, as the command cuts them (the pipeline's
// segment cuts, through the glue): { first, blocks, leadBlocks } each.
function segmentCuts(pelorin, blockCount) {
  const count = pelorin._PelorinWebSegmentCuts(blockCount, 0, 0);
  return withMemory(pelorin, [Math.max(1, count) * 12], (out) => {
    pelorin._PelorinWebSegmentCuts(blockCount, out, count);
    const numbers = pelorin.HEAPU32.subarray(out >> 2, (out >> 2) + 3 * count);
    return Array.from({ length: count }, (_, n) => ({
      first: numbers[3 * n], blocks: numbers[3 * n + 1], leadBlocks: numbers[3 * n + 2],
    }));
  });
}

// Threads that encode segments, kept from one encode to the next; ended
// with this thread when the page cancels.
let segmentThreads = [];

function segmentThreadsFor(segmentCount) {
  const wanted = Math.max(1, Math.min(navigator.hardwareConcurrency || 1, mostSegmentThreads, segmentCount));
  while (segmentThreads.length < wanted) {
    const thread = new Worker(new URL('./segment-worker.js', import.meta.url), { type: 'module' });
    // This thread's compiled module, for the thread to instantiate.
    compiledModule().then((module) => thread.postMessage({ module }),
      (error) => thread.postMessage({ moduleFailed: error.message }));
    segmentThreads.push(thread);
  }
  return segmentThreads.slice(0, wanted);
}

function askSegment(thread, message) {
  return new Promise((resolve, reject) => {
    thread.onmessage = ({ data }) => (data.failed ? reject(new Error(data.failed)) : resolve(data.frames));
    thread.onerror = (event) => {
      event.preventDefault();
      reject(new Error(event.message || 'a segment thread failed'));
    };
    thread.postMessage(message, [message.samples.buffer, message.kinds.buffer]);
  });
}

// A sound longer than one segment at max, cut as the command cuts it (cuts
// from segmentCuts), the last block padded with zeros. The frames do not
// depend on how many threads there are.
async function encodeInSegments(samples, cuts, kinds, job, frames, report) {
  const segmentCount = cuts.length;
  let next = 0;
  let done = 0;
  report(0);
  const work = async (thread) => {
    for (let segment = next++; segment < segmentCount; segment = next++) {
      const { first, blocks, leadBlocks } = cuts[segment];
      const end = first + blocks;
      const input = new Int16Array((leadBlocks + end - first) * blockSamples);
      input.set(samples.subarray((first - leadBlocks) * blockSamples, end * blockSamples));
      const message = { segment, samples: input, leadBlocks, kinds: kinds.slice(first, end), quality: searchedQuality(job), mode: job.mode };
      frames.set(await askSegment(thread, message), first * frameBytes);
      report(++done / segmentCount);
    }
  };
  const threads = segmentThreadsFor(segmentCount);
  try {
    await Promise.all(threads.map(work));
    return { segments: segmentCount, threads: threads.length };
  } catch (error) {
    // A thread may still be busy with a segment of this encode.
    segmentThreads.forEach((thread) => thread.terminate());
    segmentThreads = [];
    throw error;
  }
}

// channel: the samples to encode, { at } in the module's memory and
// { original } a copy of them in JavaScript's.
async function encode(pelorin, channel, job, report) {
  const samples = channel.original;
  const blockCount = Math.ceil(samples.length / blockSamples);
  const kinds = kindOfEachBlock(job.kinds, blockCount);
  const frames = new Uint8Array((blockCount + (job.endFrame ? 1 : 0)) * frameBytes);
  // As the command does, a sound of one segment or less is encoded in one
  // serial pass, and so is a sound with a repeated section.
  const cuts = job.quality === 2 && !job.repeat ? segmentCuts(pelorin, blockCount) : [];
  let split = { segments: 0, threads: 1 };
  if (job.repeat && job.quality !== 0) {
    encodeRepeat(pelorin, withMemory, { quality: searchedQuality(job), mode: job.mode }, samples, kinds, job.repeat,
      frames, report);
  } else if (cuts.length > 1) {
    split = await encodeInSegments(samples, cuts, kinds, job, frames, report);
  } else {
    // The end frame too: the serial stream is the command's, whole.
    encodeSerially(pelorin, channel.at, samples.length, kinds, job, frames, report);
    return { frames, blockCount, ...split };
  }
  if (job.endFrame) {
    withMemory(pelorin, [frameBytes], (end) => {
      pelorin._PelorinEncoderFin(end);
      frames.set(pelorin.HEAPU8.subarray(end, end + frameBytes), blockCount * frameBytes);
    });
  }
  return { frames, blockCount, ...split };
}

// What the page shows of the frames, found by the glue: the decoded sound,
// each block's predictor, shift and SNR (from its energies, which the page
// is not sent), the blocks of lowest SNR
// for the list of worst stretches, the view's extremes of each block ({ low,
// high } of the input, the decoded sound and the error), and the sound's SNR.
// The input is the length of samples at the pointer original.
function analyse(pelorin, frames, original, length, blockCount) {
  const samples = blockCount * blockSamples;
  const sizes = [frames.length, samples * 2, blockCount, blockCount, blockCount * 8, blockCount * 8, blockCount * 8,
    blockCount * 24, 8, keptBlocks * 4];
  return withMemory(pelorin, sizes.map((size) => Math.max(1, size)), (framesIn, decodedOut, predictorsOut, shiftsOut,
    signalOut, errorOut, snrOut, extremesOut, wholeOut, lowestOut) => {
    pelorin.HEAPU8.set(frames, framesIn);
    const decodedTo = pelorin._PelorinWebAnalyse(framesIn, original, blockCount, length, decodedOut, predictorsOut,
      shiftsOut, signalOut, errorOut, snrOut, extremesOut, wholeOut);
    if (decodedTo !== blockCount) throw new Error(`block ${decodedTo} does not decode`);
    const lowest = pelorin._PelorinWebLowestBlocks(snrOut, signalOut, errorOut, blockCount, judgedEnergy, keptBlocks, lowestOut);
    const extremes = pelorin.HEAP32.slice(extremesOut >> 2, (extremesOut >> 2) + 6 * blockCount);
    const part = (n) => extremes.subarray(n * blockCount, (n + 1) * blockCount);
    const doubles = (at) => pelorin.HEAPF64.slice(at >> 3, (at >> 3) + blockCount);
    return {
      // The sound's SNR as the command's report gives it, over its own samples.
      snr: pelorin.HEAPF64[wholeOut >> 3],
      decoded: pelorin.HEAP16.slice(decodedOut >> 1, (decodedOut >> 1) + samples),
      blocks: {
        predictors: pelorin.HEAPU8.slice(predictorsOut, predictorsOut + blockCount),
        shifts: pelorin.HEAPU8.slice(shiftsOut, shiftsOut + blockCount),
        blockSnr: doubles(snrOut),
        lowest: pelorin.HEAPU32.slice(lowestOut >> 2, (lowestOut >> 2) + lowest),
      },
      extremes: [0, 1, 2].map((which) => ({ low: part(2 * which), high: part(2 * which + 1) })),
    };
  });
}

// WebAssembly runs first as the engine's quick baseline compile, and a call
// under way never moves to the optimised code compiled while it runs: the
// long calls of a sound (its encode, its analysis) would run their first
// seconds at the baseline's speed, half the optimised one. So once loaded the
// thread takes, encodes and analyses a short made-up sound at each setting,
// about a tenth of a second before any file can be chosen (the page shows
// its version once this is done), and the engine optimises those functions
// for the sound to come.
function warmUp(pelorin) {
  const blocks = 8192;
  const length = blocks * blockSamples;
  const interleaved = new Int16Array(2 * length);
  for (let i = 0; i < interleaved.length; i++) {
    interleaved[i] = Math.round(8000 * Math.sin(i / 40)) + ((i * 7919) % 701) - 350;
  }
  keepSound(pelorin, soundFrom(pelorin, interleaved, 2));
  try {
    for (const [quality, count] of [[0, blocks], [0, blocks], [0, blocks], [1, 512], [2, 256]]) {
      const at = oneChannel(pelorin, 0);
      try {
        const job = { quality, mode: 1, noiseShaping: false, endFrame: false };
        const frames = new Uint8Array(count * frameBytes);
        encodeSerially(pelorin, at, count * blockSamples, new Int16Array(count), job, frames, () => {});
        analyse(pelorin, frames, at, count * blockSamples, count);
      } finally {
        pelorin._free(at);
      }
    }
  } finally {
    keepSound(pelorin, null);
  }
}

async function encodeJob(pelorin, job) {
  const started = performance.now();
  let lastReport = 0;
  const report = (fraction) => {
    const now = performance.now();
    // null: the encoder cannot tell its progress.
    if (fraction !== null && now - lastReport < progressInterval && fraction < 1) return;
    lastReport = now;
    postMessage({ type: 'progress', job: job.job, fraction });
  };
  // Milliseconds of each step, for the page's benchmark (bench/page_speed.mjs).
  const steps = {};
  let stepStart = started;
  const step = (name) => {
    const now = performance.now();
    steps[name] = now - stepStart;
    stepStart = now;
  };
  const channel = { at: oneChannel(pelorin, job.channel) };
  try {
    channel.original = pelorin.HEAP16.slice(channel.at >> 1, (channel.at >> 1) + sound.frames);
    step('channel');
    const { original } = channel;
    const { frames, blockCount, segments, threads } = await encode(pelorin, channel, job, report);
    step('encode');
    const seconds = (performance.now() - started) / 1000;
    // What the page's view draws from too, found here rather than in the page's window.
    const { snr, decoded, blocks, extremes } = analyse(pelorin, frames, channel.at, original.length, blockCount);
    step('analyse');
    const seam = job.repeat ? seamMeasure(pelorin, withMemory, frames, original, decoded, job.repeat) : null;
    const result = { type: 'encoded', job: job.job, original, decoded, frames, blockCount, seconds, segments, threads, seam,
      extremes, steps, snr, ...blocks };
    const transfer = [original, decoded, frames, ...Object.values(blocks), extremes[0].low].map((array) => array.buffer);
    postMessage(result, transfer);
  } finally {
    pelorin._free(channel.at);
  }
}

// The section as a player repeats it, and the SNR of its first blocks as
// they play against input (their samples of the sound) on the first pass
// and after the jump back, through the glue's one SNR.
function repeatJob(pelorin, job) {
  const { frames, first, last, passes, input } = job;
  const sectionSamples = (last - first + 1) * blockSamples;
  const samples = withMemory(pelorin, [(last + 1) * frameBytes, sectionSamples * passes * 2], (input, output) => {
    pelorin.HEAPU8.set(frames.subarray(0, (last + 1) * frameBytes), input);
    if (pelorin._PelorinWebDecodeRepeated(input, first, last, passes, output) !== 0) {
      throw new Error('a frame of the section does not decode');
    }
    return pelorin.HEAP16.slice(output >> 1, (output >> 1) + sectionSamples * passes);
  });
  const measured = Math.min(input.length, sectionSamples);
  const snrOf = (from) => withMemory(pelorin, [Math.max(1, measured * 2), Math.max(1, measured * 2)], (given, played) => {
    pelorin.HEAP16.set(input.subarray(0, measured), given >> 1);
    pelorin.HEAP16.set(samples.subarray(from, from + measured), played >> 1);
    return pelorin._PelorinWebSnr(given, played, measured);
  });
  const measures = { firstPass: snrOf(0), afterJump: snrOf(sectionSamples) };
  postMessage({ type: 'repeated', job: job.job, samples, ...measures }, [samples.buffer]);
}

// A file read, the thread's sound from then on. The page is given the
// samples too, for the other threads and a fresh thread after a cancel, and
// to convert the rate from.
async function readJob(pelorin, job) {
  const read = readFile(pelorin, new Uint8Array(await job.file.arrayBuffer()));
  if (read.lossy) {
    postMessage({ type: 'read', job: job.job, lossy: true });
    return;
  }
  const reply = { type: 'read', job: job.job, lossy: false, rate: read.rate, count: read.count };
  const interleaved = pelorin.HEAP16.slice(sound.at >> 1, (sound.at >> 1) + sound.frames * sound.count);
  postMessage({ ...reply, interleaved }, [interleaved.buffer]);
}

onmessage = async ({ data }) => {
  const pelorin = await ready;
  try {
    if (data.type === 'read') await readJob(pelorin, data);
    else if (data.type === 'samples') keepSound(pelorin, soundFrom(pelorin, data.interleaved, data.count));
    else if (data.type === 'sound') keepSound(pelorin, fromFullScale(pelorin, data.channels));
    else if (data.type === 'encode') await encodeJob(pelorin, data);
    else if (data.type === 'repeat') repeatJob(pelorin, data);
    else if (data.type === 'version') postMessage({ type: 'version', job: data.job, version: pelorin.UTF8ToString(pelorin._PelorinVersion()) });
  } catch (error) {
    postMessage({ type: 'failed', job: data.job, message: error.message });
  }
};
