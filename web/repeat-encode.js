// The encoder thread's part for a repeated section: at high and max the
// whole sound goes through the glue to the library's PelorinQualityEncodeRepeat, which plans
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
    const status = pelorin._PelorinWebEncodeRepeat(quality, mode, input, blockCount, kindsIn,
      section.firstBlock, section.endBlock, framesOut);
    if (status !== 0) throw new Error(`the encoder refused to repeat blocks ${section.firstBlock} to ${section.endBlock - 1}`);
    frames.set(pelorin.HEAPU8.subarray(framesOut, framesOut + blockCount * frameBytes));
  });
  report(1);
}

// The SNR as the command's seam measure takes it, through the glue.
function snrDb(pelorin, withMemory, input, decoded) {
  return withMemory(pelorin, [input.length * 2, input.length * 2], (given, out) => {
    pelorin.HEAP16.set(input, given >> 1);
    pelorin.HEAP16.set(decoded, out >> 1);
    return pelorin._PelorinWebSnr(given, out, input.length);
  });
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
  const afterJump = withMemory(pelorin, [blocks * frameBytes, count * 2], (framesIn, out) => {
    pelorin.HEAPU8.set(frames.subarray(section.firstBlock * frameBytes, (section.firstBlock + blocks) * frameBytes), framesIn);
    // From the history the section's last block leaves, where a player jumps back.
    if (pelorin._PelorinWebDecodeFrom(framesIn, blocks, decoded[end - 1], decoded[end - 2], out) !== 0) {
      throw new Error('the section does not decode');
    }
    return pelorin.HEAP16.slice(out >> 1, (out >> 1) + count);
  });
  return {
    blocks,
    firstPass: snrDb(pelorin, withMemory, input, firstPass),
    afterJump: snrDb(pelorin, withMemory, input, afterJump),
  };
}
