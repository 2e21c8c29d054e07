// One of the threads that encode a long sound at max: each request is one
// of the library's fixed segments (through the glue's PelorinWebEncodeSegment),
// its lead-in before it, and the reply is the segment's frames. The encoder thread joins
// them in order. The encoder thread's compiled module comes first, and the
// thread instantiates it (wasm-module.js).
import { frameBytes } from './format.js';
import { loadPelorin } from './wasm-module.js';

let moduleArrived;
const ready = loadPelorin(new Promise((resolve, reject) => { moduleArrived = { resolve, reject }; }));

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
  const { samples, leadBlocks, kinds, quality, mode } = data;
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
    const frames = pelorin.HEAPU8.slice(output, output + blockCount * frameBytes);
    postMessage({ segment: data.segment, frames }, [frames.buffer]);
  } catch (error) {
    postMessage({ segment: data.segment, failed: error.message });
  } finally {
    [input, kindsIn, output].forEach((pointer) => pelorin._free(pointer));
  }
};
