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

// The count blocks with the most error energy, worst first (the earlier of
// equal blocks first). One pass that keeps the few worst so far: a long sound
// has a million blocks, too many to sort while the page waits.
export function worstBlocks(result, count) {
  const worst = [];
  const { error } = result;
  for (let block = 0; block < error.length; block++) {
    const energy = error[block];
    if (energy === 0 || (worst.length === count && energy <= error[worst[count - 1]])) continue;
    let at = worst.length;
    while (at > 0 && error[worst[at - 1]] < energy) at--;
    worst.splice(at, 0, block);
    if (worst.length > count) worst.pop();
  }
  return worst.map((block) => ({
    block,
    snr: snr(result.signal[block], error[block]),
    rmsError: Math.sqrt(error[block] / blockSamples),
  }));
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
