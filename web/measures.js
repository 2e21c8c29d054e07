// The worst blocks by the SNR the encoder thread reports for each (the
// pipeline's one SNR, through the glue), and SNRs in words.
import { blockSamples } from './format.js';

// Blocks quieter than -60 dBFS (RMS) are not judged, as the command's
// report leaves them out: their SNR says little of what is heard.
export const judgedEnergy = blockSamples * (32768 / 1000) ** 2;

// The count worst stretches of the sound by SNR, worst first: the blocks of
// lowest SNR among those loud enough to judge, where blocks within
// nearBlocks of each other make one entry { first, last, snr (the lowest of them) }. A long
// sound has a million blocks, too many to sort while the page waits: the
// few worst are found by a selection in linear time, then sorted alone.
export function worstBlocks(result, count, nearBlocks = 2) {
  const worst = lowestBlocks(result, count * 16); // room for the blocks of entries that merge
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

// The kept judged blocks of lowest SNR as [snr, block], lowest first, and of
// equal SNRs the earlier block first (and kept first).
export function lowestBlocks({ signal, error, blockSnr }, kept) {
  const values = [];
  for (let block = 0; block < error.length; block++) {
    if (error[block] !== 0 && signal[block] >= judgedEnergy) values.push(blockSnr[block]);
  }
  const threshold = values.length > kept ? kthSmallest(Float64Array.from(values), kept - 1) : Infinity;
  // Every block under the threshold, and of those at it the earliest, up to kept in all.
  let under = 0;
  for (const value of values) if (value < threshold) under++;
  let atThreshold = kept - under;
  const chosen = [];
  for (let block = 0; block < error.length; block++) {
    if (error[block] === 0 || signal[block] < judgedEnergy) continue;
    const value = blockSnr[block];
    if (value < threshold || (value === threshold && atThreshold-- > 0)) chosen.push([value, block]);
  }
  return chosen.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
}

// The k-th smallest of values (from 0), which it reorders: Hoare's selection.
function kthSmallest(values, k) {
  let low = 0;
  let high = values.length - 1;
  while (low < high) {
    const pivot = values[(low + high) >> 1];
    let i = low;
    let j = high;
    while (i <= j) {
      while (values[i] < pivot) i++;
      while (values[j] > pivot) j--;
      if (i <= j) {
        [values[i], values[j]] = [values[j], values[i]];
        i++;
        j--;
      }
    }
    if (k <= j) high = j;
    else if (k >= i) low = i;
    else return values[k];
  }
  return values[k];
}
