// The worst blocks by the SNR the encoder thread reports for each (the
// pipeline's one SNR, through the glue), and SNRs in words.
import { blockSamples } from './format.js';

// Blocks quieter than -60 dBFS (RMS) are not judged, as the command's
// report leaves them out: their SNR says little of what is heard.
export const judgedEnergy = blockSamples * (32768 / 1000) ** 2;

// How many blocks of lowest SNR the encoder thread finds for the list of
// worst stretches (the pipeline's LowestBlocks, through the glue): room for
// the blocks of entries that merge.
export const keptBlocks = 160;

// The count worst stretches of the sound by SNR, worst first, from the
// blocks of lowest SNR among those loud enough to judge (result.lowest,
// lowest first), where blocks within nearBlocks of each other make one entry
// { first, last, snr (the lowest of them) }.
export function worstBlocks(result, count, nearBlocks = 2) {
  const worst = Array.from(result.lowest, (block) => [result.blockSnr[block], block]);
  const entries = [];
  for (const [value, block] of worst) {
    const next = entries.find((entry) => block >= entry.first - nearBlocks && block <= entry.last + nearBlocks);
    if (next) {
      next.first = Math.min(next.first, block);
      next.last = Math.max(next.last, block);
      // Two entries the block joins become one.
      const other = entries.find((entry) => entry !== next && entry.first <= next.last + nearBlocks && entry.last >= next.first - nearBlocks);
      if (other) {
        next.first = Math.min(next.first, other.first);
        next.last = Math.max(next.last, other.last);
        next.snr = Math.min(next.snr, other.snr);
        entries.splice(entries.indexOf(other), 1);
      }
    } else if (entries.length < count) {
      entries.push({ first: block, last: block, snr: value });
    }
  }
  return entries;
}

export const formatDb = (value) =>
  value === Infinity ? 'exact' : value === -Infinity ? 'no signal' : `${value.toFixed(2)} dB`;
