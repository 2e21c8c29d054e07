// Drawings of one encoded sound: the whole waveform with its error over
// time, and a close view of the blocks around a chosen one, each above a
// strip that shows every block's predictor (colour) and shift.
import { blockSamples } from './format.js';

// One colour per predictor 0 to 4, told apart also by colour-blind eyes.
export const predictorColours = ['#4477aa', '#ee6677', '#228833', '#ccbb44', '#aa3377'];
const signalColour = '#8a8f98';
const decodedColour = '#1f3b70';
const errorColour = '#d1242f';
const cursorColour = '#111';
export const detailBlocks = 48;

function prepare(canvas) {
  const scale = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (canvas.width !== Math.round(width * scale)) canvas.width = Math.round(width * scale);
  if (canvas.height !== Math.round(height * scale)) canvas.height = Math.round(height * scale);
  const context = canvas.getContext('2d');
  context.setTransform(scale, 0, 0, scale, 0, 0);
  context.clearRect(0, 0, width, height);
  return { context, width, height };
}

// Per pixel column: the input's range, the largest error, and the blocks'
// most used predictor and mean shift. Kept on the result for redraws.
function columns(result, width) {
  if (result.columns?.width === width) return result.columns;
  const { original, decoded, predictors, shifts, blockCount } = result;
  const length = original.length;
  const lows = new Float32Array(width);
  const highs = new Float32Array(width);
  const errors = new Float32Array(width);
  const predictor = new Uint8Array(width);
  const shift = new Float32Array(width);
  for (let x = 0; x < width; x++) {
    const from = Math.floor((x * length) / width);
    const to = Math.max(from + 1, Math.floor(((x + 1) * length) / width));
    let low = 0;
    let high = 0;
    let worst = 0;
    for (let i = from; i < to && i < length; i++) {
      const value = original[i];
      if (value < low) low = value;
      if (value > high) high = value;
      const error = Math.abs(decoded[i] - value);
      if (error > worst) worst = error;
    }
    lows[x] = low;
    highs[x] = high;
    errors[x] = worst;
    const firstBlock = Math.floor(from / blockSamples);
    const lastBlock = Math.min(blockCount, Math.max(firstBlock + 1, Math.ceil(to / blockSamples)));
    const uses = [0, 0, 0, 0, 0];
    let shiftSum = 0;
    for (let b = firstBlock; b < lastBlock; b++) {
      uses[predictors[b]]++;
      shiftSum += shifts[b];
    }
    predictor[x] = uses.indexOf(Math.max(...uses));
    shift[x] = shiftSum / Math.max(1, lastBlock - firstBlock);
  }
  result.columns = { width, lows, highs, errors, predictor, shift };
  return result.columns;
}

function drawStrip(context, top, height, count, left, step, predictorOf, shiftOf) {
  const half = height / 2;
  for (let i = 0; i < count; i++) {
    const x = left + i * step;
    context.fillStyle = predictorColours[predictorOf(i)] ?? '#000';
    context.fillRect(x, top, Math.max(1, step), half - 1);
    // Shift 0 (loud, coarse) is dark; shift 12 (quiet, fine) is light.
    const lightness = 20 + (shiftOf(i) / 12) * 75;
    context.fillStyle = `hsl(220 15% ${lightness}%)`;
    context.fillRect(x, top + half, Math.max(1, step), half);
  }
}

// The whole sound: input range in grey, largest error in red, the cursor at
// the chosen block, the strip below.
export function drawOverview(canvas, result, cursorBlock) {
  const { context, width, height } = prepare(canvas);
  const stripHeight = 24;
  const waveHeight = height - stripHeight - 4;
  const middle = waveHeight / 2;
  const scale = middle / 32768;
  const column = columns(result, Math.max(1, Math.floor(width)));
  context.fillStyle = signalColour;
  for (let x = 0; x < column.width; x++) {
    context.fillRect(x, middle - column.highs[x] * scale, 1, Math.max(1, (column.highs[x] - column.lows[x]) * scale));
  }
  context.fillStyle = errorColour;
  for (let x = 0; x < column.width; x++) {
    const error = column.errors[x] * scale;
    if (error > 0) context.fillRect(x, middle - error, 1, 2 * error);
  }
  drawStrip(context, waveHeight + 4, stripHeight, column.width, 0, 1, (x) => column.predictor[x], (x) => column.shift[x]);
  const cursor = ((cursorBlock * blockSamples) / Math.max(1, result.original.length)) * width;
  context.fillStyle = cursorColour;
  context.fillRect(Math.round(cursor), 0, 2, height);
}

// The first block of the close view around a chosen block.
export function detailStart(result, block) {
  return Math.max(0, Math.min(block - detailBlocks / 2, result.blockCount - detailBlocks));
}

// detailBlocks blocks around the chosen one: input in grey, decoded in blue,
// error in red, each block's predictor and shift in the strip, with numbers.
export function drawDetail(canvas, result, block) {
  const { context, width, height } = prepare(canvas);
  const first = detailStart(result, block);
  const count = Math.min(detailBlocks, result.blockCount);
  const stripHeight = 30;
  const waveHeight = height - stripHeight - 16;
  const samples = count * blockSamples;
  let peak = 256;
  for (let i = 0; i < samples; i++) peak = Math.max(peak, Math.abs(result.original[first * blockSamples + i] ?? 0));
  const middle = waveHeight / 2;
  const scale = (middle - 2) / peak;
  const step = width / samples;
  const line = (values, colour) => {
    context.strokeStyle = colour;
    context.beginPath();
    for (let i = 0; i < samples; i++) {
      const y = middle - (values[first * blockSamples + i] ?? 0) * scale;
      if (i === 0) context.moveTo(0, y);
      else context.lineTo(i * step, y);
    }
    context.stroke();
  };
  context.fillStyle = '#f3f4f6';
  context.fillRect((block - first) * blockSamples * step, 0, blockSamples * step, waveHeight);
  line(result.original, signalColour);
  line(result.decoded, decodedColour);
  context.fillStyle = errorColour;
  for (let i = 0; i < samples; i++) {
    const n = first * blockSamples + i;
    if (n >= result.original.length) break;
    const error = (result.decoded[n] - result.original[n]) * scale;
    context.fillRect(i * step, Math.min(middle, middle - error), Math.max(1, step), Math.abs(error));
  }
  const blockWidth = width / count;
  drawStrip(context, waveHeight + 2, stripHeight, count, 0, blockWidth, (i) => result.predictors[first + i], (i) => result.shifts[first + i]);
  context.font = '10px system-ui, sans-serif';
  context.textAlign = 'center';
  context.fillStyle = '#000';
  for (let i = 0; i < count; i++) {
    if (blockWidth < 14) break;
    context.fillText(`${result.shifts[first + i]}`, (i + 0.5) * blockWidth, height - 3);
  }
}
