// The encoder's own thread: reads a sound file as the pelorin command reads
// it (the command's reader, in the WebAssembly module), takes one 16-bit
// channel of it as the command does, encodes it in chunks through the
// command's own encode-one-stream (so that progress can be told, and the
// encoder's memory stays small however long the sound) or, at max, a long
// sound in the pipeline's segments on several threads, decodes the frames
// back and reports on every block.
import loadPelorin from './pelorin-wasm.js';
import { blockSamples, frameBytes } from './format.js';
import { kindOfEachBlock } from './kind-marks.js';
import { encodeRepeat, seamMeasure } from './repeat-encode.js';
import { blockExtremes } from './view-summary.js';

const chunkBlocks = 64; // blocks per call: progress moves smoothly even at the max setting
const chunkSampleFrames = 1 << 14;
const progressInterval = 100; // milliseconds between progress messages
const mostSegmentThreads = 8;

const ready = loadPelorin();
// The sound to encode: interleaved 16-bit samples of count channels.
let sound = { interleaved: new Int16Array(0), count: 1 };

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

// Channel from 1, or 0 for the mean of all channels.
function oneChannel(pelorin, choice) {
  const { interleaved, count } = sound;
  const length = interleaved.length / count;
  const out = new Int16Array(length);
  withMemory(pelorin, [chunkSampleFrames * count * 2, chunkSampleFrames * 2], (input, converted) => {
    for (let start = 0; start < length; start += chunkSampleFrames) {
      const n = Math.min(chunkSampleFrames, length - start);
      pelorin.HEAP16.set(interleaved.subarray(start * count, (start + n) * count), input >> 1);
      pelorin._PelorinWebChannel(input, n, count, choice, converted);
      out.set(pelorin.HEAP16.subarray(converted >> 1, (converted >> 1) + n), start);
    }
  });
  return out;
}

// A file's bytes through the command's reader: its interleaved 16-bit
// samples, or lossy when the browser's decoder is to read it. Throws the
// command's reason for a file it refuses.
function readFile(pelorin, bytes) {
  return withMemory(pelorin, [Math.max(1, bytes.length)], (input) => {
    pelorin.HEAPU8.set(bytes, input);
    const read = pelorin._PelorinWebSoundRead(input, bytes.length);
    if (!read) throw new Error('the page ran out of memory for the file');
    try {
      const problem = pelorin.UTF8ToString(pelorin._PelorinWebSoundProblem(read));
      if (problem) throw new Error(problem);
      if (pelorin._PelorinWebSoundLossy(read)) return { lossy: true };
      const count = pelorin._PelorinWebSoundChannels(read);
      const samples = pelorin._PelorinWebSoundSamples(read);
      const values = pelorin._PelorinWebSoundFrames(read) * count;
      const interleaved = pelorin.HEAP16.slice(samples >> 1, (samples >> 1) + values);
      return { lossy: false, rate: pelorin._PelorinWebSoundRate(read), count, interleaved };
    } finally {
      pelorin._PelorinWebSoundFree(read);
    }
  });
}

// Full-scale channels from the browser's decoder as interleaved 16-bit
// samples, converted as the command converts a floating-point file.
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
  return { interleaved, count };
}

// The stream serially, through the command's own encode-one-stream (the
// pipeline's ChannelEncoder, behind the glue's PelorinWebStream*) in calls of
// chunkBlocks blocks, with the end frame when the job asks for it.
function encodeSerially(pelorin, samples, kinds, job, frames, report) {
  const blockCount = kinds.length;
  let written = 0;
  withMemory(pelorin, [Math.max(1, blockCount) * 2, chunkBlocks * blockSamples * 2], (kindsIn, input) => {
    pelorin.HEAP16.set(kinds, kindsIn >> 1);
    const stream = pelorin._PelorinWebStreamStart(job.quality, job.mode, kindsIn, blockCount, job.endFrame ? 1 : 0);
    if (!stream) throw new Error(`unknown quality setting ${job.quality}`);
    try {
      const take = (bytes) => {
        const at = pelorin._PelorinWebStreamFrames(stream);
        frames.set(pelorin.HEAPU8.subarray(at, at + bytes), written);
        written += bytes;
      };
      for (let start = 0; start < samples.length; start += chunkBlocks * blockSamples) {
        const some = samples.subarray(start, start + chunkBlocks * blockSamples);
        pelorin.HEAP16.set(some, input >> 1);
        take(pelorin._PelorinWebStreamPush(stream, input, some.length));
        report((start + some.length) / samples.length);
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
    segmentThreads.push(new Worker(new URL('./segment-worker.js', import.meta.url), { type: 'module' }));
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
      const message = { segment, samples: input, leadBlocks, kinds: kinds.slice(first, end), quality: job.quality, mode: job.mode };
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

async function encode(pelorin, samples, job, report) {
  const blockCount = Math.ceil(samples.length / blockSamples);
  const kinds = kindOfEachBlock(job.kinds, blockCount);
  const frames = new Uint8Array((blockCount + (job.endFrame ? 1 : 0)) * frameBytes);
  // As the command does, a sound of one segment or less is encoded in one
  // serial pass, and so is a sound with a repeated section.
  const cuts = job.quality === 2 && !job.repeat ? segmentCuts(pelorin, blockCount) : [];
  let split = { segments: 0, threads: 1 };
  if (job.repeat && job.quality !== 0) {
    encodeRepeat(pelorin, withMemory, job, samples, kinds, job.repeat, frames, report);
  } else if (cuts.length > 1) {
    split = await encodeInSegments(samples, cuts, kinds, job, frames, report);
  } else {
    // The end frame too: the serial stream is the command's, whole.
    encodeSerially(pelorin, samples, kinds, job, frames, report);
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

function decode(pelorin, frames, blockCount) {
  const decoded = new Int16Array(blockCount * blockSamples);
  const decoder = pelorin._PelorinWebDecoderStart();
  try {
    withMemory(pelorin, [chunkBlocks * frameBytes, chunkBlocks * blockSamples * 2, 4], (input, output, count) => {
      for (let block = 0; block < blockCount; block += chunkBlocks) {
        const n = Math.min(chunkBlocks, blockCount - block);
        pelorin.HEAPU8.set(frames.subarray(block * frameBytes, (block + n) * frameBytes), input);
        const status = pelorin._PelorinDecodeFrames(decoder, input, n, output, count);
        if (status !== 0) throw new Error(`block ${block + pelorin.HEAPU32[count >> 2]} does not decode`);
        decoded.set(pelorin.HEAP16.subarray(output >> 1, (output >> 1) + n * blockSamples), block * blockSamples);
      }
    });
  } finally {
    pelorin._PelorinWebFree(decoder);
  }
  return decoded;
}

function blockReport(pelorin, frames, original, decoded, blockCount) {
  const predictors = new Uint8Array(blockCount);
  const shifts = new Uint8Array(blockCount);
  const signal = new Float64Array(blockCount);
  const error = new Float64Array(blockCount);
  const chunkSamples = chunkBlocks * blockSamples;
  withMemory(
    pelorin,
    [chunkBlocks * frameBytes, chunkSamples * 2, chunkSamples * 2, chunkBlocks, chunkBlocks, chunkBlocks * 8, chunkBlocks * 8],
    (framesIn, originalIn, decodedIn, predictorsOut, shiftsOut, signalOut, errorOut) => {
      for (let block = 0; block < blockCount; block += chunkBlocks) {
        const n = Math.min(chunkBlocks, blockCount - block);
        const start = block * blockSamples;
        const held = Math.min(original.length - start, n * blockSamples);
        pelorin.HEAPU8.set(frames.subarray(block * frameBytes, (block + n) * frameBytes), framesIn);
        pelorin.HEAP16.set(original.subarray(start, start + held), originalIn >> 1);
        pelorin.HEAP16.set(decoded.subarray(start, start + n * blockSamples), decodedIn >> 1);
        pelorin._PelorinWebBlockReport(framesIn, originalIn, decodedIn, n, held, predictorsOut, shiftsOut, signalOut, errorOut);
        predictors.set(pelorin.HEAPU8.subarray(predictorsOut, predictorsOut + n), block);
        shifts.set(pelorin.HEAPU8.subarray(shiftsOut, shiftsOut + n), block);
        signal.set(pelorin.HEAPF64.subarray(signalOut >> 3, (signalOut >> 3) + n), block);
        error.set(pelorin.HEAPF64.subarray(errorOut >> 3, (errorOut >> 3) + n), block);
      }
    },
  );
  return { predictors, shifts, signal, error };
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
  const original = oneChannel(pelorin, job.channel);
  step('channel');
  const { frames, blockCount, segments, threads } = await encode(pelorin, original, job, report);
  step('encode');
  const seconds = (performance.now() - started) / 1000;
  const decoded = decode(pelorin, frames, blockCount);
  step('decode');
  const blocks = blockReport(pelorin, frames, original, decoded, blockCount);
  step('report');
  const seam = job.repeat ? seamMeasure(pelorin, withMemory, frames, original, decoded, job.repeat) : null;
  // What the page's view draws from, found here rather than in the page's window.
  const extremes = [blockExtremes(original, original.length), blockExtremes(decoded, original.length),
    blockExtremes(decoded, original.length, original)];
  step('extremes');
  const result = { type: 'encoded', job: job.job, original, decoded, frames, blockCount, seconds, segments, threads, seam, extremes,
    steps, ...blocks };
  const transfer = [original, decoded, frames, ...Object.values(blocks), ...extremes.flatMap(({ low, high }) => [low, high])]
    .map((array) => array.buffer);
  postMessage(result, transfer);
}

function repeatJob(pelorin, job) {
  const { frames, first, last, passes } = job;
  const sectionSamples = (last - first + 1) * blockSamples;
  const samples = withMemory(pelorin, [(last + 1) * frameBytes, sectionSamples * passes * 2], (input, output) => {
    pelorin.HEAPU8.set(frames.subarray(0, (last + 1) * frameBytes), input);
    if (pelorin._PelorinWebDecodeRepeated(input, first, last, passes, output) !== 0) {
      throw new Error('a frame of the section does not decode');
    }
    return pelorin.HEAP16.slice(output >> 1, (output >> 1) + sectionSamples * passes);
  });
  postMessage({ type: 'repeated', job: job.job, samples }, [samples.buffer]);
}

function readJob(pelorin, job) {
  const read = readFile(pelorin, job.bytes);
  if (read.lossy) {
    postMessage({ type: 'read', job: job.job, lossy: true });
    return;
  }
  sound = { interleaved: read.interleaved, count: read.count };
  // The page keeps a copy, to give back to a fresh thread after a cancel
  // and to convert the rate from.
  const copy = read.interleaved.slice();
  postMessage({ type: 'read', job: job.job, lossy: false, rate: read.rate, count: read.count, interleaved: copy }, [copy.buffer]);
}

onmessage = async ({ data }) => {
  const pelorin = await ready;
  try {
    if (data.type === 'read') readJob(pelorin, data);
    else if (data.type === 'samples') sound = { interleaved: data.interleaved, count: data.count };
    else if (data.type === 'sound') sound = fromFullScale(pelorin, data.channels);
    else if (data.type === 'encode') await encodeJob(pelorin, data);
    else if (data.type === 'repeat') repeatJob(pelorin, data);
    else if (data.type === 'version') postMessage({ type: 'version', job: data.job, version: pelorin.UTF8ToString(pelorin._PelorinVersion()) });
  } catch (error) {
    postMessage({ type: 'failed', job: data.job, message: error.message });
  }
};
