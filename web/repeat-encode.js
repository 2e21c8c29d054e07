// The encoder thread's part for a repeated section: at high and max the
// whole sound goes to the library's PelorinQualityEncodeRepeat, which plans
// the history the section's first block is chosen for and encodes as
// planned (the frames of `pelorin encode --repeat`); and the seam's measure
// as the command reports it, the SNR of the section's first blocks on the
// first pass and decoded again from where the player jumps back.
import { blockSamples, frameBytes } from './format.js';

export const seamBlocks = 4;

// samples: the Int16 sound; kinds: an Int16Array per block; section:
// { firstBlock, endBlock }; frames: room for the blocks' frames.
export function encodeRepeat(pelorin, withMemory, { quality, mode }, samples, kinds, section, frames, report) {
  const blockCount = kinds.length;
  report(null);
  withMemory(pelorin, [blockCount * blockSamples * 2, blockCount * 2, blockCount * frameBytes], (input, kindsIn, framesOut) => {
    pelorin.HEAP16.fill(0, input >> 1, (input >> 1) + blockCount * blockSamples);
    pelorin.HEAP16.set(samples, input >> 1);
    pelorin.HEAP16.set(kinds, kindsIn >> 1);
    const status = pelorin._PelorinQualityEncodeRepeat(quality, mode, input, blockCount, kindsIn,
      section.firstBlock, section.endBlock, framesOut);
    if (status !== 0) throw new Error(`the encoder refused to repeat blocks ${section.firstBlock} to ${section.endBlock - 1}`);
    frames.set(pelorin.HEAPU8.subarray(framesOut, framesOut + blockCount * frameBytes));
  });
  report(1);
}

function snrDb(input, decoded) {
  let signal = 0;
  let error = 0;
  for (let i = 0; i < input.length; i++) {
    signal += input[i] * input[i];
    error += (input[i] - decoded[i]) ** 2;
  }
  return error === 0 ? Infinity : 10 * Math.log10(signal / error);
}

// { blocks, firstPass, afterJump } in dB over the section's first blocks
// (up to seamBlocks, the padding of the last block counting as zeros).
export function seamMeasure(pelorin, withMemory, frames, original, decoded, section) {
  const blocks = Math.min(seamBlocks, section.endBlock - section.firstBlock);
  const from = section.firstBlock * blockSamples;
  const count = blocks * blockSamples;
  const input = new Int16Array(count);
  input.set(original.subarray(from, Math.min(original.length, from + count)));
  const firstPass = decoded.subarray(from, from + count);
  const end = section.endBlock * blockSamples;
  const afterJump = withMemory(pelorin, [16, blocks * frameBytes, count * 2, 4], (decoder, framesIn, out, done) => {
    // The decoder's record: its last two outputs, then two reserved words.
    pelorin.HEAP32.set([decoded[end - 1], decoded[end - 2], 0, 0], decoder >> 2);
    pelorin.HEAPU8.set(frames.subarray(section.firstBlock * frameBytes, (section.firstBlock + blocks) * frameBytes), framesIn);
    if (pelorin._PelorinDecodeFrames(decoder, framesIn, blocks, out, done) !== 0) throw new Error('the section does not decode');
    return pelorin.HEAP16.slice(out >> 1, (out >> 1) + count);
  });
  return { blocks, firstPass: snrDb(input, firstPass), afterJump: snrDb(input, afterJump) };
}
