// One of the threads that encode a long sound at max: each request is one
// of the library's fixed segments (through the glue's PelorinWebEncodeSegment),
// its lead-in before it, and the reply is the segment's frames. The encoder thread joins
// them in order. The encoder thread's compiled module comes first, and the
// thread instantiates it (wasm-module.js). The encoder thread starts these
// threads when it is ready, before any file, so that a sound's encode does
// not wait for them to start.
import { blockSamples, frameBytes } from './format.js';
import { loadPelorin } from './wasm-module.js';

let moduleArrived;
const ready = loadPelorin(new Promise((resolve, reject) => { moduleArrived = { resolve, reject }; }))
  .then((pelorin) => {
    warmUp(pelorin);
    return pelorin;
  });

// One segment's encode, through the glue: the frames, or an error.
function encodeSegment(pelorin, { samples, leadBlocks, kinds, quality, mode }) {
  const blockCount = kinds.length;
  const input = pelorin._malloc(samples.length * 2);
  const kindsIn = pelorin._malloc(blockCount * 2);
  const output = pelorin._malloc(blockCount * frameBytes);
  try {
    if (!input || !kindsIn || !output) throw new Error('the encoder ran out of memory');
    pelorin.HEAP16.set(samples, input >> 1);
    pelorin.HEAP16.set(kinds, kindsIn >> 1);
    const status = pelorin._PelorinWebEncodeSegment(quality, mode, input, leadBlocks, blockCount, kindsIn, output);
    if (status !== 0) throw new Error(`the encoder refused quality ${quality}, mode ${mode}`);
    return pelorin.HEAPU8.slice(output, output + blockCount * frameBytes);
  } finally {
    [input, kindsIn, output].forEach((pointer) => pelorin._free(pointer));
  }
}

// The instance's first call pays for its memory's growth and its first
// allocations; a short made-up segment at max pays them before any file.
function warmUp(pelorin) {
  const leadBlocks = 8;
  const blocks = 32;
  const samples = new Int16Array((leadBlocks + blocks) * blockSamples);
  for (let i = 0; i < samples.length; i++) samples[i] = Math.round(8000 * Math.sin(i / 40)) + ((i * 7919) % 701) - 350;
  encodeSegment(pelorin, { samples, leadBlocks, kinds: new Int16Array(blocks), quality: 2, mode: 1 });
}

onmessage = async ({ data }) => {
  if (data.module) return moduleArrived.resolve(data.module);
  if (data.moduleFailed) return moduleArrived.reject(new Error(data.moduleFailed));
  let pelorin;
  try {
    pelorin = await ready;
  } catch (error) {
    postMessage({ segment: data.segment, failed: error.message });
    return;
  }
  try {
    const frames = encodeSegment(pelorin, data);
    postMessage({ segment: data.segment, frames }, [frames.buffer]);
  } catch (error) {
    postMessage({ segment: data.segment, failed: error.message });
  }
};
