// Summaries that let the waveform view draw a column of any width in time
// that does not grow with it: the least and greatest value of every block
// and of every group of blocks, and for the predictor strip each group's
// count of every predictor and sum of shifts. A column then reads a few
// samples at its ends, a few blocks, and whole groups between.
import { blockSamples } from './format.js';

const groupBlocks = 256;
const groupSamples = groupBlocks * blockSamples;

// The least and greatest of every block of the first length of values, or
// of values minus less where less is given (an error: decoded minus input):
// { low, high }. A plain loop over the arrays, run in the encoder's thread,
// since a long sound has tens of millions of samples.
export function blockExtremes(values, length, less = null) {
  const blocks = Math.ceil(length / blockSamples);
  const low = new Int32Array(blocks);
  const high = new Int32Array(blocks);
  for (let b = 0; b < blocks; b++) {
    let least = 0x7fffffff;
    let greatest = -0x7fffffff;
    const end = Math.min(length, (b + 1) * blockSamples);
    for (let i = b * blockSamples; i < end; i++) {
      const value = less ? values[i] - less[i] : values[i];
      if (value < least) least = value;
      if (value > greatest) greatest = value;
    }
    low[b] = least;
    high[b] = greatest;
  }
  return { low, high };
}

export class SampleSummary {
  // As blockExtremes, whose result may be given when it was found elsewhere.
  constructor(values, length, less = null, extremes = blockExtremes(values, length, less)) {
    this.valueAt = less ? (i) => values[i] - less[i] : (i) => values[i];
    this.length = length;
    this.blockLow = extremes.low;
    this.blockHigh = extremes.high;
    const blocks = this.blockLow.length;
    const groups = Math.ceil(blocks / groupBlocks);
    this.groupLow = new Int32Array(groups).fill(0x7fffffff);
    this.groupHigh = new Int32Array(groups).fill(-0x7fffffff);
    for (let b = 0; b < blocks; b++) {
      const g = (b / groupBlocks) | 0;
      if (this.blockLow[b] < this.groupLow[g]) this.groupLow[g] = this.blockLow[b];
      if (this.blockHigh[b] > this.groupHigh[g]) this.groupHigh[g] = this.blockHigh[b];
    }
  }

  // [least, greatest] over samples from to to - 1 (0, 0 for none).
  range(from, to) {
    to = Math.min(to, this.length);
    let low = Infinity;
    let high = -Infinity;
    const take = (l, h) => {
      if (l < low) low = l;
      if (h > high) high = h;
    };
    let i = Math.max(0, from);
    while (i < to && i % blockSamples) {
      const value = this.valueAt(i++);
      take(value, value);
    }
    while (i + blockSamples <= to && i % groupSamples) {
      const b = i / blockSamples;
      take(this.blockLow[b], this.blockHigh[b]);
      i += blockSamples;
    }
    while (i + groupSamples <= to) {
      const g = i / groupSamples;
      take(this.groupLow[g], this.groupHigh[g]);
      i += groupSamples;
    }
    while (i + blockSamples <= to) {
      const b = i / blockSamples;
      take(this.blockLow[b], this.blockHigh[b]);
      i += blockSamples;
    }
    while (i < to) {
      const value = this.valueAt(i++);
      take(value, value);
    }
    return low === Infinity ? [0, 0] : [low, high];
  }
}

export class BlockSummary {
  constructor(predictors, shifts) {
    this.predictors = predictors;
    this.shifts = shifts;
    const groups = Math.ceil(predictors.length / groupBlocks);
    this.groupCounts = new Uint32Array(groups * 5);
    this.groupShifts = new Float64Array(groups);
    for (let b = 0; b < predictors.length; b++) {
      const g = Math.floor(b / groupBlocks);
      this.groupCounts[g * 5 + predictors[b]]++;
      this.groupShifts[g] += shifts[b];
    }
  }

  // How many of blocks from to to - 1 use each predictor, and their shifts' sum.
  mix(from, to) {
    const counts = [0, 0, 0, 0, 0];
    let shiftSum = 0;
    let b = from;
    const one = () => {
      counts[this.predictors[b]]++;
      shiftSum += this.shifts[b];
      b++;
    };
    while (b < to && b % groupBlocks) one();
    while (b + groupBlocks <= to) {
      const g = b / groupBlocks;
      for (let p = 0; p < 5; p++) counts[p] += this.groupCounts[g * 5 + p];
      shiftSum += this.groupShifts[g];
      b += groupBlocks;
    }
    while (b < to) one();
    return { counts, shiftSum };
  }
}
