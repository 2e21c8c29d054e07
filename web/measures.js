// Signal-to-noise ratios from the encoder thread's report per block.
import { blockSamples } from './format.js';

// 10 log10 of signal energy over error energy, in dB: Infinity for an
// exact copy, -Infinity for an error over silence.
export function snr(signal, error) {
  if (error === 0) return Infinity;
  return 10 * Math.log10(signal / error);
}

const sum = (values, from = 0, to = values.length) => {
  let total = 0;
  for (let i = from; i < to; i++) total += values[i];
  return total;
};

// Over the sound's own samples, leaving out the last block's padding.
export function wholeSnr(result) {
  return snr(sum(result.signal), sum(result.error));
}

// Blocks quieter than -60 dBFS (RMS) are not judged, as the command's
// report leaves them out: their SNR says little of what is heard.
export const judgedEnergy = blockSamples * (32768 / 1000) ** 2;

// The count worst stretches of the sound by SNR, worst first: the blocks of
// lowest SNR among those loud enough to judge, where blocks within
// nearBlocks of each other make one entry { first, last, snr (the lowest of them) }. One pass that
// keeps the few worst so far: a long sound has a million blocks, too many
// to sort while the page waits.
export function worstBlocks(result, count, nearBlocks = 2) {
  const { signal, error } = result;
  const kept = count * 16; // room for the blocks of entries that merge
  const worst = []; // [snr, block], lowest first
  for (let block = 0; block < error.length; block++) {
    if (error[block] === 0 || signal[block] < judgedEnergy) continue;
    const value = snr(signal[block], error[block]);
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

// SNR of decoded samples against the original, both from the given offsets.
export function snrOver(original, originalFrom, decoded, decodedFrom, length) {
  let signal = 0;
  let error = 0;
  for (let i = 0; i < length; i++) {
    const wanted = original[originalFrom + i];
    const difference = decoded[decodedFrom + i] - wanted;
    signal += wanted * wanted;
    error += difference * difference;
  }
  return snr(signal, error);
}

export const formatDb = (value) =>
  value === Infinity ? 'exact' : value === -Infinity ? 'no signal' : `${value.toFixed(2)} dB`;
