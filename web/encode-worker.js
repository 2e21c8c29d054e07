// The encoder's own thread: converts the sound to one 16-bit channel as the
// pelorin command does, encodes it in chunks through the library's streaming
// calls (so that progress can be told, and the encoder's memory stays small
// however long the sound), decodes the frames back and reports on every block.
import loadPelorin from './pelorin-wasm.js';
import { blockSamples, frameBytes, maxHeldBlocks } from './format.js';
import { kindOfEachBlock } from './kind-marks.js';
import { encodeRepeat, seamMeasure } from './repeat-encode.js';

const chunkBlocks = 64; // blocks per call: progress moves smoothly even at the max setting
const chunkSampleFrames = 1 << 14;
const progressInterval = 100; // milliseconds between progress messages

const ready = loadPelorin();
let channels = [];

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
  const count = channels.length;
  const length = channels[0].length;
  const out = new Int16Array(length);
  withMemory(pelorin, [chunkSampleFrames * count * 4, chunkSampleFrames * 2], (interleaved, converted) => {
    for (let start = 0; start < length; start += chunkSampleFrames) {
      const n = Math.min(chunkSampleFrames, length - start);
      const heap = pelorin.HEAPF32.subarray(interleaved >> 2, (interleaved >> 2) + n * count);
      for (let c = 0; c < count; c++) {
        const channel = channels[c];
        for (let i = 0; i < n; i++) heap[i * count + c] = channel[start + i];
      }
      pelorin._PelorinWebChannel(interleaved, n, count, choice, converted);
      out.set(pelorin.HEAP16.subarray(converted >> 1, (converted >> 1) + n), start);
    }
  });
  return out;
}

// Whether the library's streaming calls carry the max setting's look-ahead
// from one call to the next, as they promise: the first call of a stream then
// holds blocks back. A library that decides every block of each call at once
// gives other frames when fed in chunks, and is given the sound in one call.
let streamsLookAhead = null;
function maxStreams(pelorin) {
  if (streamsLookAhead !== null) return streamsLookAhead;
  const probeBlocks = 2 * maxHeldBlocks;
  const encoder = pelorin._PelorinWebEncoderStart(2, 1);
  withMemory(pelorin, [probeBlocks * blockSamples * 2, probeBlocks * frameBytes], (input, output) => {
    pelorin.HEAP16.fill(0, input >> 1, (input >> 1) + probeBlocks * blockSamples);
    streamsLookAhead = pelorin._PelorinQualityEncoderWrite(encoder, input, probeBlocks, 0, output) < probeBlocks;
  });
  pelorin._PelorinWebFree(encoder);
  return streamsLookAhead;
}

// The stream in calls of chunkBlocks blocks, through the streaming calls.
function encodeInChunks(pelorin, encoder, samples, kinds, frames, report) {
  const blockCount = kinds.length;
  let written = 0;
  withMemory(
    pelorin,
    [chunkBlocks * blockSamples * 2, chunkBlocks * 2, (chunkBlocks + maxHeldBlocks) * frameBytes],
    (input, kindsIn, framesOut) => {
      const take = (count) => {
        frames.set(pelorin.HEAPU8.subarray(framesOut, framesOut + count * frameBytes), written);
        written += count * frameBytes;
      };
      for (let block = 0; block < blockCount; block += chunkBlocks) {
        const n = Math.min(chunkBlocks, blockCount - block);
        const heap = pelorin.HEAP16.subarray(input >> 1, (input >> 1) + n * blockSamples);
        // The last block is padded with zeros, as the command pads it.
        heap.fill(0);
        heap.set(samples.subarray(block * blockSamples, (block + n) * blockSamples));
        pelorin.HEAP16.set(kinds.subarray(block, block + n), kindsIn >> 1);
        take(pelorin._PelorinQualityEncoderWrite(encoder, input, n, kindsIn, framesOut));
        report((block + n) / blockCount);
      }
      take(pelorin._PelorinQualityEncoderFlush(encoder, framesOut));
    },
  );
  if (written !== blockCount * frameBytes) throw new Error('the encoder held back frames it never wrote');
}

// The whole stream in one call: no progress to tell until it is done.
function encodeAtOnce(pelorin, encoder, samples, kinds, frames, report) {
  const blockCount = kinds.length;
  report(null);
  withMemory(pelorin, [blockCount * blockSamples * 2, blockCount * 2, blockCount * frameBytes], (input, kindsIn, framesOut) => {
    pelorin.HEAP16.fill(0, input >> 1, (input >> 1) + blockCount * blockSamples);
    pelorin.HEAP16.set(samples, input >> 1);
    pelorin.HEAP16.set(kinds, kindsIn >> 1);
    pelorin._PelorinQualityEncoderBlocksWithKinds(encoder, input, blockCount, framesOut, kindsIn);
    frames.set(pelorin.HEAPU8.subarray(framesOut, framesOut + blockCount * frameBytes));
  });
  report(1);
}

function encode(pelorin, samples, job, report) {
  const blockCount = Math.ceil(samples.length / blockSamples);
  const kinds = kindOfEachBlock(job.kinds, blockCount);
  const frames = new Uint8Array((blockCount + (job.endFrame ? 1 : 0)) * frameBytes);
  const encoder = pelorin._PelorinWebEncoderStart(job.quality, job.mode);
  if (!encoder) throw new Error(`unknown quality setting ${job.quality}`);
  try {
    if (job.repeat && job.quality !== 0) {
      encodeRepeat(pelorin, withMemory, job, samples, kinds, job.repeat, frames, report);
    } else {
      const inChunks = job.quality !== 2 || maxStreams(pelorin);
      (inChunks ? encodeInChunks : encodeAtOnce)(pelorin, encoder, samples, kinds, frames, report);
    }
    if (job.endFrame) {
      withMemory(pelorin, [frameBytes], (end) => {
        pelorin._PelorinEncoderFin(end);
        frames.set(pelorin.HEAPU8.subarray(end, end + frameBytes), blockCount * frameBytes);
      });
    }
  } finally {
    pelorin._PelorinWebFree(encoder);
  }
  return { frames, blockCount };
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

function encodeJob(pelorin, job) {
  const started = performance.now();
  let lastReport = 0;
  const report = (fraction) => {
    const now = performance.now();
    // null: the encoder cannot tell its progress.
    if (fraction !== null && now - lastReport < progressInterval && fraction < 1) return;
    lastReport = now;
    postMessage({ type: 'progress', job: job.job, fraction });
  };
  const original = oneChannel(pelorin, job.channel);
  const { frames, blockCount } = encode(pelorin, original, job, report);
  const seconds = (performance.now() - started) / 1000;
  const decoded = decode(pelorin, frames, blockCount);
  const blocks = blockReport(pelorin, frames, original, decoded, blockCount);
  const seam = job.repeat ? seamMeasure(pelorin, withMemory, frames, original, decoded, job.repeat) : null;
  const result = { type: 'encoded', job: job.job, original, decoded, frames, blockCount, seconds, seam, ...blocks };
  const transfer = [original, decoded, frames, ...Object.values(blocks)].map((array) => array.buffer);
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

onmessage = async ({ data }) => {
  const pelorin = await ready;
  try {
    if (data.type === 'sound') channels = data.channels;
    else if (data.type === 'encode') encodeJob(pelorin, data);
    else if (data.type === 'repeat') repeatJob(pelorin, data);
    else if (data.type === 'version') postMessage({ type: 'version', job: data.job, version: pelorin.UTF8ToString(pelorin._PelorinVersion()) });
  } catch (error) {
    postMessage({ type: 'failed', job: data.job, message: error.message });
  }
};
