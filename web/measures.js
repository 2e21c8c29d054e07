// The worst blocks by the SNR the encoder thread reports for each (the
// pipeline's one SNR, through the glue), and SNRs in words.
import { blockSamples } from './format.js';

// Blocks quieter than -60 dBFS (RMS) are not judged, as the command's
// report leaves them out: their SNR says little of what is heard.
export const judgedEnergy = blockSamples * (32768 / 1000) ** 2;

// The count worst stretches of the sound by SNR, worst first: the blocks of
// lowest SNR among those loud enough to judge, where blocks within
// nearBlocks of each other make one entry { first, last, snr (the lowest of them) }. One pass that
// keeps the few worst so far: a long sound has a million blocks, too many
// to sort while the page waits.
export function worstBlocks(result, count, nearBlocks = 2) {
  const { signal, error, blockSnr } = result;
  const kept = count * 16; // room for the blocks of entries that merge
  const worst = []; // [snr, block], lowest first
  for (let block = 0; block < error.length; block++) {
    if (error[block] === 0 || signal[block] < judgedEnergy) continue;
    const value = blockSnr[block];
    if (worst.length === kept && value >= worst[kept - 1][0]) continue;
    let at = worst.length;
    while (at > 0 && worst[at - 1][0] > value) at--;
    worst.splice(at, 0, [value, block]);
    if (worst.length > kept) worst.pop();
  }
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
