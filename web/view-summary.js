// Summaries that let the waveform view draw a column of any width in time
// that does not grow with it: the least and greatest value of every block,
// of every 16 blocks, of every 256 and so on up, and for the predictor strip
// the same levels of the count of every predictor and the sum of shifts. A
// column then reads a few samples at its ends, and at each level no more
// than 15 entries at either end: about twenty reads where a column of the
// whole sound spans a hundred blocks, in loops that run fast even before
// the browser has compiled them for speed, as the first drawing of a sound
// runs them.
import { blockSamples } from './format.js';

const fanOut = 16; // entries of one level that make an entry of the next

// Levels above the blocks' own: each entry the least (low) and greatest
// (high) of fanOut entries below it.
function extremeLevels(blockLow, blockHigh) {
  const levels = [{ low: blockLow, high: blockHigh }];
  while (levels[levels.length - 1].low.length > 1) {
    const below = levels[levels.length - 1];
    const count = Math.ceil(below.low.length / fanOut);
    const low = new Int32Array(count).fill(0x7fffffff);
    const high = new Int32Array(count).fill(-0x7fffffff);
    const { low: lows, high: highs } = below;
    for (let n = 0; n < lows.length; n++) {
      const up = n >> 4;
      if (lows[n] < low[up]) low[up] = lows[n];
      if (highs[n] > high[up]) high[up] = highs[n];
    }
    levels.push({ low, high });
  }
  return levels;
}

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
    this.levels = extremeLevels(extremes.low, extremes.high);
  }

  // [least, greatest] over samples from to to - 1 (0, 0 for none).
  range(from, to) {
    to = Math.min(to, this.length);
    from = Math.max(0, from);
    let low = Infinity;
    let high = -Infinity;
    // The samples before the first whole block and after the last.
    const firstBlock = Math.ceil(from / blockSamples);
    const endBlock = Math.max(firstBlock, Math.floor(to / blockSamples));
    const headEnd = Math.min(to, firstBlock * blockSamples);
    for (let i = from; i < headEnd; i++) {
      const value = this.valueAt(i);
      if (value < low) low = value;
      if (value > high) high = value;
    }
    for (let i = Math.max(headEnd, endBlock * blockSamples); i < to; i++) {
      const value = this.valueAt(i);
      if (value < low) low = value;
      if (value > high) high = value;
    }
    // The whole blocks, level by level: the entries at either end that do
    // not make a whole entry of the level above, then up.
    let start = firstBlock;
    let end = endBlock;
    for (let level = 0; start < end; level++) {
      const { low: lows, high: highs } = this.levels[level];
      const top = level === this.levels.length - 1;
      while (start < end && (top || start % fanOut)) {
        if (lows[start] < low) low = lows[start];
        if (highs[start] > high) high = highs[start];
        start++;
      }
      while (end > start && end % fanOut) {
        end--;
        if (lows[end] < low) low = lows[end];
        if (highs[end] > high) high = highs[end];
      }
      start /= fanOut;
      end /= fanOut;
    }
    return low === Infinity ? [0, 0] : [low, high];
  }
}

export class BlockSummary {
  constructor(predictors, shifts) {
    this.predictors = predictors;
    this.shifts = shifts;
    // Above the blocks, levels of five counts and a sum of shifts an entry,
    // each entry of fanOut of the level below (the first, of blocks).
    this.levels = [];
    let below = null;
    do {
      const count = Math.ceil((below ? below.shifts.length : predictors.length) / fanOut);
      const counts = new Uint32Array(count * 5);
      const shiftSums = new Float64Array(count);
      if (!below) {
        for (let b = 0; b < predictors.length; b++) {
          counts[(b >> 4) * 5 + predictors[b]]++;
          shiftSums[b >> 4] += shifts[b];
        }
      } else {
        const { counts: belowCounts, shifts: belowShifts } = below;
        for (let n = 0; n < belowShifts.length; n++) {
          const up = n >> 4;
          for (let p = 0; p < 5; p++) counts[up * 5 + p] += belowCounts[n * 5 + p];
          shiftSums[up] += belowShifts[n];
        }
      }
      below = { counts, shifts: shiftSums };
      this.levels.push(below);
    } while (below.shifts.length > 1);
  }

  // How many of blocks from to to - 1 use each predictor, and their shifts' sum.
  mix(from, to) {
    const counts = [0, 0, 0, 0, 0];
    let shiftSum = 0;
    let start = from;
    let end = to;
    // The blocks at either end that do not make a whole entry above.
    while (start < end && start % fanOut) {
      counts[this.predictors[start]]++;
      shiftSum += this.shifts[start++];
    }
    while (end > start && end % fanOut) {
      end--;
      counts[this.predictors[end]]++;
      shiftSum += this.shifts[end];
    }
    start /= fanOut;
    end /= fanOut;
    for (let level = 0; start < end; level++) {
      const entries = this.levels[level];
      const top = level === this.levels.length - 1;
      const take = (n) => {
        for (let p = 0; p < 5; p++) counts[p] += entries.counts[n * 5 + p];
        shiftSum += entries.shifts[n];
      };
      while (start < end && (top || start % fanOut)) take(start++);
      while (end > start && end % fanOut) take(--end);
      start /= fanOut;
      end /= fanOut;
    }
    return { counts, shiftSum };
  }
}
