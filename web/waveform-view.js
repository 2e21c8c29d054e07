// The waveform view: the input and each side's decoded sound on one time
// axis, zoomed from the whole sound down to single samples and scrolled by
// drag, wheel, pinch or keys. Each side has its waveform lane (input as a
// filled envelope, decoded as a line), its error on a lane of its own, and a
// strip with every block's predictor and shift; a ruler on top gives seconds
// and block numbers, and the lanes' scales are in dBFS. With the
// spectrogram on, the lanes show the input's, the output's and the error's
// spectra instead. Two sides are compared split (A left of a slider, B right
// of it, on the same lanes) or stacked (A above B), with a last lane for
// their difference (A's decoded sound minus B's).
import { blockSamples } from './format.js';
import { SampleSummary, BlockSummary } from './view-summary.js';
import { drawColourScale, drawFrequencyAxis, drawSpectrogram } from './spectrogram.js';
import { ColumnLayer, rgbOf, rgbOfHsl } from './column-layer.js';

// One colour per predictor 0 to 4, told apart by colour-blind eyes too, and
// each at 3:1 or more against the white of the canvas.
export const predictorColours = ['#0072b2', '#d55e00', '#009e73', '#997700', '#aa3377'];
const inputFill = '#c9cdd4';
const inputRgb = rgbOf(inputFill);
const errorColour = '#c0262d';
const differenceColour = '#5b2a86';
const differenceHeight = 64; // the A − B lane, below the sides
const gridColour = '#e3e6eb';
const textColour = '#3c4250';
const chosenFill = 'rgba(255, 196, 0, 0.22)';
const sectionFill = 'rgba(0, 130, 90, 0.12)'; // the repeated section, while its loop plays
const sectionEdge = '#00704e';
const maxSamplePixels = 24; // the deepest zoom: one sample this many pixels wide
const layout = { ruler: 36, title: 16, strip: 24, gap: 10 };

const dbfs = (amplitude) => 20 * Math.log10(amplitude / 32768);

// The smallest full scale of 32768 * 2^-k (steps of about 6 dB) that holds
// peak, so that quiet passages fill their lane when zoomed in.
function fitScale(peak) {
  let scale = 32768;
  while (scale / 2 >= Math.max(peak, 1) && scale > 2) scale /= 2;
  return scale;
}

function niceStep(minimum, steps) {
  for (const step of steps) if (step >= minimum) return step;
  return steps[steps.length - 1];
}
const timeSteps = [];
for (let power = -5; power <= 3; power++) for (const m of [1, 2, 5]) timeSteps.push(m * 10 ** power);
const blockSteps = [];
for (let power = 0; power <= 8; power++) for (const m of [1, 2, 5]) blockSteps.push(m * 10 ** power);

export class WaveformView {
  // onChoose(block, how): the user chose a block ('key', 'click').
  constructor(canvas, { onChoose }) {
    this.canvas = canvas;
    this.onChoose = onChoose;
    this.original = null;
    this.sides = [];
    this.start = 0; // first sample at the left edge (may be fractional)
    this.perPixel = 1; // samples per CSS pixel
    this.block = 0;
    this.playhead = null; // seconds, or null
    this.spectrogram = false;
    this.split = 0.5; // where A gives way to B, as a fraction of the width; null: A above B
    this.section = null; // while a repeated section plays: { from, to } in samples
    this.base = document.createElement('canvas');
    this.baseKey = '';
    this.rulerLabels = [];
    this.wire();
  }

  // original: the Int16 input; sides: [{ label, colour, result }] where
  // result (null while encoding) has decoded, predictors, shifts, blockCount.
  // extremes: the input's blockExtremes, where they were found already.
  // Drawn by the setSides that follows, once.
  setSound(original, rate, extremes = undefined) {
    this.original = original;
    this.rate = rate;
    this.inputSummary = new SampleSummary(original, original.length, null, extremes);
    this.blockCount = Math.ceil(original.length / blockSamples);
    this.sides = [];
    this.block = Math.min(this.block, Math.max(0, this.blockCount - 1));
    this.perPixel = this.maxPerPixel;
    this.start = 0;
  }

  setSides(sides) {
    this.sides = sides.map((side) => {
      const { result } = side;
      if (!result) return { ...side };
      result.views ??= {
        decoded: new SampleSummary(result.decoded, this.original.length, null, result.extremes?.[1]),
        error: new SampleSummary(result.decoded, this.original.length, this.original, result.extremes?.[2]),
        blocks: new BlockSummary(result.predictors, result.shifts),
      };
      return { ...side, ...result.views };
    });
    const [a, b] = this.sides;
    this.difference = a?.result && b?.result ? this.differenceOf(a.result, b.result) : null;
    this.draw();
  }

  // The summary of A's decoded sound minus B's, kept for the pair; of one
  // result with itself (both sides at one setting), zero throughout, which
  // needs no pass over the samples.
  differenceOf(a, b) {
    if (a === b) return { summary: { range: () => [0, 0] }, valueAt: () => 0 };
    if (this.differencePair?.[0] !== a || this.differencePair[1] !== b) {
      this.differencePair = [a, b, new SampleSummary(a.decoded, this.original.length, b.decoded)];
    }
    return { summary: this.differencePair[2], valueAt: (i) => a.decoded[i] - b.decoded[i] };
  }

  // fraction: where A gives way to B (0 to 1), or null for A above B.
  setSplit(fraction) {
    this.split = fraction;
    this.draw();
  }

  clear() {
    this.original = null;
    this.sides = [];
    this.difference = null;
    this.differencePair = null;
    this.drawnResults = 0;
    this.baseKey = '';
  }

  // The canvas's size as its observer last gave it, so that reading it does
  // not make the browser lay the page out again after each change of text.
  // Until the observer has told (a view just shown), the view waits for it
  // to draw: the observer reports after the page's layout and before it is
  // painted, so the drawing still reaches the same frame.
  resized(width, height) {
    this.size = width && height ? { width, height } : null;
    this.draw();
  }

  get height() {
    return this.size?.height ?? 0;
  }

  get width() {
    return Math.max(1, this.size?.width ?? 0);
  }

  // ---- Where the view stands ------------------------------------------------

  get length() {
    return this.original?.length ?? 0;
  }

  get maxPerPixel() {
    return Math.max(1 / maxSamplePixels, this.length / this.width);
  }

  limit() {
    this.perPixel = Math.min(this.maxPerPixel, Math.max(1 / maxSamplePixels, this.perPixel));
    const span = this.width * this.perPixel;
    this.start = Math.max(0, Math.min(this.start, this.length - span));
  }

  showAll() {
    this.perPixel = this.maxPerPixel;
    this.start = 0;
    this.draw();
  }

  // Zooms by factor (below 1: closer) keeping the sample under x in place.
  zoom(factor, x = this.blockX()) {
    const anchor = this.start + x * this.perPixel;
    this.perPixel *= factor;
    this.limit();
    this.start = anchor - x * this.perPixel;
    this.limit();
    this.keepChosenInView(x);
    this.draw();
  }

  // A chosen block that a zoom or a scroll leaves out of view gives way to
  // the block at x, so that what the page says of the chosen block is of one
  // in view.
  keepChosenInView(x) {
    const { firstBlock, lastBlock } = this.visible();
    if (this.block >= firstBlock && this.block <= lastBlock) return;
    const block = Math.floor((this.start + x * this.perPixel) / blockSamples);
    this.block = Math.max(firstBlock, Math.min(lastBlock, Math.min(this.blockCount - 1, block)));
  }

  // The chosen block with a neighbour each side filling the view.
  zoomToBlock() {
    this.perPixel = (3 * blockSamples) / this.width;
    this.limit();
    this.start = (this.block - 1) * blockSamples;
    this.limit();
    this.draw();
  }

  scrollBy(pixels) {
    this.start += pixels * this.perPixel;
    this.limit();
    this.keepChosenInView(this.width / 2);
    this.draw();
  }

  blockX() {
    const x = ((this.block + 0.5) * blockSamples - this.start) / this.perPixel;
    return Math.max(0, Math.min(this.width, x));
  }

  // Chooses a block, scrolling it into view when it is outside.
  choose(block, how) {
    if (!this.blockCount) return;
    this.block = Math.max(0, Math.min(this.blockCount - 1, block));
    const from = this.block * blockSamples;
    const span = this.width * this.perPixel;
    if (from < this.start || from + blockSamples > this.start + span) {
      this.start = from + blockSamples / 2 - span / 2;
      this.limit();
    }
    this.draw();
    this.onChoose(this.block, how);
  }

  // Seconds shown, for the page's text.
  visible() {
    const span = Math.min(this.length, this.width * this.perPixel);
    return { from: this.start, to: this.start + span, firstBlock: Math.floor(this.start / blockSamples),
      lastBlock: Math.max(0, Math.ceil((this.start + span) / blockSamples) - 1) };
  }

  // The repeated section marked over the lanes, or null for none.
  setSection(section) {
    this.section = section;
    this.draw();
  }

  setPlayhead(seconds) {
    this.playhead = seconds;
    this.draw();
  }

  setSpectrogram(on) {
    this.spectrogram = on;
    this.canvas.classList.toggle('spectrogram', on);
    this.draw();
  }

  // ---- Input ------------------------------------------------------------------

  wire() {
    const canvas = this.canvas;
    const pointers = new Map();
    let moved = 0;
    let pinch = null;
    canvas.addEventListener('pointerdown', (event) => {
      if (!this.original) return;
      canvas.setPointerCapture(event.pointerId);
      pointers.set(event.pointerId, event.offsetX);
      moved = pointers.size > 1 ? Infinity : 0;
      // The second finger down: the pinch measures from here.
      const [a, b] = [...pointers.values()];
      pinch = pointers.size === 2 ? Math.max(8, Math.abs(a - b)) : null;
      canvas.classList.add('dragging');
    });
    canvas.addEventListener('pointermove', (event) => {
      if (!pointers.has(event.pointerId)) return;
      const last = pointers.get(event.pointerId);
      pointers.set(event.pointerId, event.offsetX);
      if (pointers.size === 2) {
        const [a, b] = [...pointers.values()];
        const distance = Math.max(8, Math.abs(a - b));
        if (pinch) this.zoom(pinch / distance, (a + b) / 2);
        pinch = distance;
        moved = Infinity;
        return;
      }
      moved += Math.abs(event.offsetX - last);
      this.scrollBy(last - event.offsetX);
    });
    const release = (event) => {
      if (!pointers.delete(event.pointerId)) return;
      canvas.classList.remove('dragging');
      if (pointers.size === 0 && moved < 4 && event.type === 'pointerup') {
        this.choose(Math.floor((this.start + event.offsetX * this.perPixel) / blockSamples), 'click');
      }
      pinch = null;
    };
    canvas.addEventListener('pointerup', release);
    canvas.addEventListener('pointercancel', release);
    canvas.addEventListener('wheel', (event) => {
      if (!this.original) return;
      event.preventDefault();
      const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? this.width : 1;
      if (Math.abs(event.deltaX) > Math.abs(event.deltaY)) this.scrollBy(event.deltaX * unit);
      else this.zoom(2 ** ((event.deltaY * unit) / 250), event.offsetX);
    }, { passive: false });
    canvas.addEventListener('keydown', (event) => {
      if (!this.original || event.ctrlKey || event.metaKey || event.altKey) return;
      const step = event.shiftKey ? 10 : 1;
      const screenBlocks = Math.max(1, Math.floor((this.width * this.perPixel) / blockSamples));
      const keys = {
        ArrowRight: () => this.choose(this.block + step, 'key'),
        ArrowUp: () => this.choose(this.block + step, 'key'),
        ArrowLeft: () => this.choose(this.block - step, 'key'),
        ArrowDown: () => this.choose(this.block - step, 'key'),
        PageDown: () => this.page(screenBlocks),
        PageUp: () => this.page(-screenBlocks),
        Home: () => this.choose(0, 'key'),
        End: () => this.choose(this.blockCount - 1, 'key'),
        '+': () => this.zoom(0.5),
        '=': () => this.zoom(0.5),
        '-': () => this.zoom(2),
        '0': () => this.showAll(),
        Enter: () => this.zoomToBlock(),
      };
      const action = keys[event.key];
      if (!action) return;
      action();
      event.preventDefault();
      event.stopPropagation();
    });
  }

  // A screen on or back: the view and the chosen block move together.
  page(blocks) {
    this.start += blocks * blockSamples;
    this.limit();
    this.choose(this.block + blocks, 'key');
  }

  // ---- Drawing ----------------------------------------------------------------

  // Split, both sides share one row of lanes, each clipped to its part of
  // the width; stacked, each has its own row.
  lanes(height, width) {
    const split = this.split !== null && this.sides.length === 2;
    const rows = split ? 1 : this.sides.length;
    const top = layout.ruler;
    const difference = this.difference ? layout.title + differenceHeight + layout.gap : 0;
    const input = this.spectrogram ? Math.round((height - top - difference) / (3 * rows + 1)) : 0;
    const perRow = (height - top - input - difference - (this.spectrogram ? layout.title + layout.gap : 0)) / Math.max(1, rows);
    const free = perRow - layout.title - layout.strip - layout.gap;
    const wave = Math.round(this.spectrogram ? free / 2 : free * 0.72);
    const error = Math.round(free - wave);
    const splitX = Math.round((this.split ?? 0) * width);
    const lanes = [];
    const first = top + (this.spectrogram ? layout.title + input + layout.gap : 0);
    this.sides.forEach((side, n) => {
      const y = first + (split ? 0 : n) * perRow;
      lanes.push({ side, title: y, wave: y + layout.title, error: y + layout.title + wave, strip: y + layout.title + wave + error,
        waveHeight: wave, errorHeight: error,
        clip: split ? (n === 0 ? [0, splitX] : [splitX, width]) : null, titleAt: split && n === 1 ? 'right' : 'left' });
    });
    const differenceTop = first + rows * perRow;
    return {
      lanes, split: split ? { x: splitX, top: first, bottom: differenceTop - layout.gap } : null,
      input: { title: top, top: top + layout.title, height: input },
      difference: { title: differenceTop, top: differenceTop + layout.title, height: differenceHeight },
    };
  }

  draw() {
    // A hidden view has no size to draw at: it is drawn when it is shown,
    // as its size changes.
    if (!this.original || !this.size || this.canvas.hidden) return;
    this.limit();
    const scale = window.devicePixelRatio || 1;
    const width = this.width;
    const height = this.height;
    const key = JSON.stringify([width, height, scale, this.start, this.perPixel, this.spectrogram, this.split,
      this.sides.map((side) => [side.label, Boolean(side.result)])]);
    if (key !== this.baseKey || this.base.width !== Math.round(width * scale)) {
      this.base.width = Math.round(width * scale);
      this.base.height = Math.round(height * scale);
      const context = this.base.getContext('2d');
      context.setTransform(scale, 0, 0, scale, 0, 0);
      this.drawBase(context, width, height, scale);
      this.baseKey = key;
      this.onViewChange?.();
    }
    const canvas = this.canvas;
    if (canvas.width !== this.base.width) canvas.width = this.base.width;
    if (canvas.height !== this.base.height) canvas.height = this.base.height;
    const context = canvas.getContext('2d');
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.drawImage(this.base, 0, 0);
    context.setTransform(scale, 0, 0, scale, 0, 0);
    // The chosen block, and the playing position, over every lane.
    const left = (this.block * blockSamples - this.start) / this.perPixel;
    const blockWidth = Math.max(2, blockSamples / this.perPixel);
    context.fillStyle = chosenFill;
    context.fillRect(left, layout.ruler, blockWidth, height - layout.ruler);
    context.fillStyle = '#8a5a00';
    context.fillRect(left, layout.ruler, Math.min(2, blockWidth), height - layout.ruler);
    if (this.section) {
      const from = (this.section.from - this.start) / this.perPixel;
      const to = (this.section.to - this.start) / this.perPixel;
      context.fillStyle = sectionFill;
      context.fillRect(from, layout.ruler, to - from, height - layout.ruler);
      context.fillStyle = sectionEdge;
      for (const x of [from, to]) context.fillRect(x - 1, 0, 2, height);
      context.font = '600 11px system-ui, sans-serif';
      context.textBaseline = 'top';
      const labelX = Math.max(2, from + 4);
      context.fillStyle = '#fff';
      context.fillRect(labelX - 2, layout.ruler - 13, context.measureText('repeated').width + 4, 12);
      context.fillStyle = sectionEdge;
      context.fillText('repeated', labelX, layout.ruler - 12);
    }
    if (this.playhead !== null) {
      const x = (this.playhead * this.rate - this.start) / this.perPixel;
      context.fillStyle = '#111';
      if (x >= 0 && x <= width) context.fillRect(x - 1, 0, 2, height);
    }
    // For the page's benchmark: when the results drawn first reach the screen.
    const drawnResults = this.sides.filter((side) => side.result).length;
    if (drawnResults !== this.drawnResults) performance.mark('pelorin: view drawn', { detail: { sides: drawnResults } });
    this.drawnResults = drawnResults;
    const view = this.visible();
    canvas.dataset.ruler = this.rulerLabels.map((label) => label.text).join('|');
    canvas.dataset.rulerEnd = String(Math.ceil(Math.max(0, ...this.rulerLabels.map((label) => label.end))));
    canvas.dataset.view = `${view.from.toFixed(2)}:${view.to.toFixed(2)}`;
  }

  // The columns go into one layer (column-layer.js), put over the lanes once
  // they are all drawn, and the lines over the columns after it.
  drawBase(context, width, height, scale) {
    const columns = new ColumnLayer(width, height, scale);
    const lines = [];
    this.drawing = { columns, lines };
    context.fillStyle = '#fff';
    context.fillRect(0, 0, width, height);
    this.drawRuler(context, width);
    const { lanes, input, split, difference } = this.lanes(height, width);
    context.font = '11px system-ui, sans-serif';
    if (this.spectrogram) {
      this.title(context, input.title, 'Input', textColour);
      drawSpectrogram(context, { top: input.top, height: input.height, width }, this.view((i) => this.original[i]));
      drawFrequencyAxis(context, input, this.rate);
      drawColourScale(context, width - 200, input.title + 3, 128, 10, textColour);
    }
    const inputPeak = this.peak(this.inputSummary, width);
    let errorPeak = 0;
    for (const lane of lanes) if (lane.side.error) errorPeak = Math.max(errorPeak, this.peak(lane.side.error, width));
    const waveScale = fitScale(inputPeak);
    const errorScale = fitScale(errorPeak);
    for (const lane of lanes) {
      context.save();
      if (lane.clip) {
        context.beginPath();
        context.rect(lane.clip[0], 0, lane.clip[1] - lane.clip[0], height);
        context.clip();
      }
      this.drawLane(context, lane, width, waveScale, errorScale);
      context.restore();
    }
    if (this.difference) {
      this.title(context, difference.title, 'A − B: where the two decode differently', differenceColour);
      const { summary, valueAt } = this.difference;
      this.drawSigned(context, difference, width, summary, valueAt, fitScale(this.peak(summary, width)),
        { prefix: 'A − B ', colour: differenceColour, background: '#f8f6fb' });
    }
    columns.drawOn(context);
    for (const line of lines) line();
    if (split) {
      context.fillStyle = textColour;
      context.fillRect(split.x - 1, split.top, 2, split.bottom - split.top);
    }
    this.drawing = null;
  }

  // One side's lanes: its waveform (or spectra), its error and its strip.
  drawLane(context, lane, width, waveScale, errorScale) {
    const { side } = lane;
    this.title(context, lane.title, side.label, side.colour, lane.titleAt === 'right' ? width - 4 : 4);
    if (!side.decoded) {
      context.fillStyle = textColour;
      context.textAlign = lane.titleAt;
      context.fillText(side.waiting ?? 'encoding...', lane.titleAt === 'right' ? width - 8 : 8, lane.wave + 20);
      context.textAlign = 'left';
      return;
    }
    const result = side.result;
    if (this.spectrogram) {
      const decodedBox = { top: lane.wave, height: lane.waveHeight, width };
      const errorBox = { top: lane.error, height: lane.errorHeight - 2, width };
      drawSpectrogram(context, decodedBox, this.view((i) => result.decoded[i]));
      drawSpectrogram(context, errorBox, this.view((i) => result.decoded[i] - (this.original[i] ?? 0)), 'error');
      if (!lane.clip || lane.clip[0] === 0) for (const box of [decodedBox, errorBox]) drawFrequencyAxis(context, box, this.rate);
      context.fillStyle = '#fff';
      const x = lane.clip ? lane.clip[1] - 4 : width - 4;
      context.textAlign = 'right';
      context.fillText('decoded', x, lane.wave + 12);
      context.fillText('error', x, lane.error + 12);
      context.textAlign = 'left';
    } else {
      this.drawWave(context, lane, width, side, waveScale);
      this.drawSigned(context, { top: lane.error, height: lane.errorHeight, columns: this.columnsOf(lane, width) }, width, side.error,
        (i) => result.decoded[i] - this.original[i], errorScale, { prefix: 'error ', colour: errorColour, background: '#fbf7f7' });
    }
    this.drawStrip(context, lane, width, side);
  }

  // The pixel columns of a lane that show: split, a side's lanes are only
  // seen on its part of the width, and the rest is not drawn at all.
  columnsOf(lane, width) {
    return lane.clip ? [Math.max(0, Math.floor(lane.clip[0])), Math.min(width, Math.ceil(lane.clip[1]))] : [0, width];
  }

  // Samples from the view's start, for the spectrogram.
  view(valueAt) {
    return { valueAt, start: this.start, perPixel: this.perPixel, length: this.length };
  }

  title(context, y, text, colour, x = 4) {
    context.fillStyle = colour;
    context.font = '600 12px system-ui, sans-serif';
    context.textAlign = x > 4 ? 'right' : 'left';
    context.textBaseline = 'top';
    context.fillText(text, x, y + 2);
    context.textAlign = 'left';
    context.font = '11px system-ui, sans-serif';
  }

  // The samples of column x. Where a column spans many blocks its ends are
  // moved to the nearest block boundaries, so that the summaries answer from
  // their blocks alone (a column's edge moves by less than an eighth of it).
  columnRange(x) {
    let from = Math.max(0, Math.floor(this.start + x * this.perPixel));
    let to = Math.floor(this.start + (x + 1) * this.perPixel);
    if (this.perPixel >= 8 * blockSamples) {
      from = Math.round(from / blockSamples) * blockSamples;
      to = Math.round(to / blockSamples) * blockSamples;
    }
    return [from, Math.min(this.length, Math.max(from + 1, to))];
  }

  peak(summary, width) {
    const from = Math.max(0, Math.floor(this.start));
    const to = Math.min(this.length, Math.ceil(this.start + width * this.perPixel));
    const [low, high] = summary.range(from, to);
    return Math.max(Math.abs(low), Math.abs(high));
  }

  // Gridlines at the lane's full scale and half of it, labelled in dBFS.
  scaleMarks(context, top, height, scale, width, prefix = '') {
    const middle = top + height / 2;
    context.fillStyle = gridColour;
    for (const level of [1, 0.5]) {
      for (const sign of [1, -1]) context.fillRect(0, middle - (sign * level * (height / 2 - 1)), width, 1);
    }
    context.fillStyle = '#9aa1ad';
    context.fillRect(0, middle, width, 1);
    context.fillStyle = textColour;
    context.textAlign = 'right';
    context.textBaseline = 'top';
    context.fillText(`${prefix}${dbfs(scale).toFixed(0)} dBFS`, width - 4, top + 1);
    context.textBaseline = 'middle';
    if (height > 60) context.fillText(`${dbfs(scale / 2).toFixed(0)}`, width - 4, middle - (height / 4));
    context.textAlign = 'left';
  }

  drawWave(context, lane, width, side, scale) {
    const top = lane.wave;
    const height = lane.waveHeight - 2;
    const middle = top + height / 2;
    const y = (value) => middle - (value / scale) * (height / 2 - 1);
    this.scaleMarks(context, top, height, scale, width);
    this.blockLines(context, top, height, width);
    context.save();
    context.beginPath();
    context.rect(0, top, width, height);
    context.clip();
    if (this.perPixel >= 2) {
      const { columns, lines } = this.drawing;
      const fill = columns.colour(inputRgb);
      const highs = [];
      const lows = [];
      const [firstColumn, endColumn] = this.columnsOf(lane, width);
      for (let x = firstColumn; x < endColumn; x++) {
        const [from, to] = this.columnRange(x);
        if (from >= this.length) break;
        const [low, high] = this.inputSummary.range(from, to);
        columns.column(x, y(high), Math.max(1, y(low) - y(high)), fill, top, top + height);
        const [decodedLow, decodedHigh] = side.decoded.range(from, to);
        highs.push(y(decodedHigh));
        lows.push(y(decodedLow));
      }
      // Over the columns, within the lane as they are.
      lines.push(() => {
        context.save();
        context.beginPath();
        if (lane.clip) context.rect(lane.clip[0], top, lane.clip[1] - lane.clip[0], height);
        else context.rect(0, top, width, height);
        context.clip();
        context.strokeStyle = side.colour;
        context.lineWidth = 1.25;
        for (const edge of [highs, lows]) {
          context.beginPath();
          edge.forEach((value, n) => (n ? context.lineTo(firstColumn + n + 0.5, value) : context.moveTo(firstColumn + 0.5, value)));
          context.stroke();
        }
        context.restore();
      });
    } else {
      const first = Math.max(0, Math.floor(this.start));
      const last = Math.min(this.length - 1, Math.ceil(this.start + width * this.perPixel));
      const x = (i) => (i + 0.5 - this.start) / this.perPixel;
      context.fillStyle = inputFill;
      context.beginPath();
      context.moveTo(x(first), middle);
      for (let i = first; i <= last; i++) context.lineTo(x(i), y(this.original[i]));
      context.lineTo(x(last), middle);
      context.closePath();
      context.fill();
      context.strokeStyle = side.colour;
      context.lineWidth = 1.5;
      context.beginPath();
      for (let i = first; i <= last; i++) {
        if (i === first) context.moveTo(x(i), y(side.result.decoded[i]));
        else context.lineTo(x(i), y(side.result.decoded[i]));
      }
      context.stroke();
      if (1 / this.perPixel >= 4) {
        context.fillStyle = side.colour;
        for (let i = first; i <= last; i++) context.fillRect(x(i) - 1.5, y(side.result.decoded[i]) - 1.5, 3, 3);
      }
    }
    context.restore();
  }

  // A lane of values about zero (an error, a difference): box { top,
  // height }, summary a SampleSummary of them, valueAt(i) one of them.
  drawSigned(context, box, width, summary, valueAt, scale, { prefix, colour, background }) {
    const top = box.top;
    const height = box.height - 2;
    const middle = top + height / 2;
    const y = (value) => middle - (value / scale) * (height / 2 - 1);
    context.fillStyle = background;
    context.fillRect(0, top, width, height);
    this.scaleMarks(context, top, height, scale, width, prefix);
    context.fillStyle = colour;
    if (this.perPixel >= 1) {
      const { columns } = this.drawing;
      const fill = columns.colour(rgbOf(colour));
      const [firstColumn, endColumn] = box.columns ?? [0, width];
      for (let x = firstColumn; x < endColumn; x++) {
        const [from, to] = this.columnRange(x);
        if (from >= this.length) break;
        const [low, high] = summary.range(from, to);
        if (high > low || high !== 0) {
          columns.column(x, y(Math.max(high, 0)), Math.max(1, y(Math.min(low, 0)) - y(Math.max(high, 0))), fill, top, top + height);
        }
      }
    } else {
      const first = Math.max(0, Math.floor(this.start));
      const last = Math.min(this.length - 1, Math.ceil(this.start + width * this.perPixel));
      const barWidth = Math.max(1, 0.6 / this.perPixel);
      for (let i = first; i <= last; i++) {
        const value = valueAt(i);
        const x = (i + 0.5 - this.start) / this.perPixel;
        context.fillRect(x - barWidth / 2, Math.min(y(value), middle), barWidth, Math.max(1, Math.abs(y(value) - middle)));
      }
    }
  }

  // Faint lines at block boundaries, once blocks are wide enough to see.
  blockLines(context, top, height, width) {
    const blockWidth = blockSamples / this.perPixel;
    if (blockWidth < 8) return;
    context.fillStyle = gridColour;
    const first = Math.floor(this.start / blockSamples);
    for (let b = first; (b * blockSamples - this.start) / this.perPixel <= width; b++) {
      context.fillRect((b * blockSamples - this.start) / this.perPixel, top, 1, height);
    }
  }

  // Predictor above shift. A column of many blocks shows the share of each
  // predictor among them, stacked; a block wide enough gets its numbers.
  drawStrip(context, lane, width, side) {
    const top = lane.strip;
    const predictorHeight = 14;
    const shiftHeight = layout.strip - predictorHeight - 2;
    const { blocks } = side;
    const blockWidth = blockSamples / this.perPixel;
    if (blockWidth >= 1) {
      const first = Math.max(0, Math.floor(this.start / blockSamples));
      for (let b = first; b < side.result.blockCount; b++) {
        const x = (b * blockSamples - this.start) / this.perPixel;
        if (x > width) break;
        const predictor = side.result.predictors[b];
        const shift = side.result.shifts[b];
        context.fillStyle = predictorColours[predictor];
        context.fillRect(x, top, Math.max(1, blockWidth - (blockWidth > 4 ? 1 : 0)), predictorHeight);
        context.fillStyle = `hsl(220 15% ${20 + (shift / 12) * 75}%)`;
        context.fillRect(x, top + predictorHeight, Math.max(1, blockWidth - (blockWidth > 4 ? 1 : 0)), shiftHeight);
        if (blockWidth >= 40) {
          context.fillStyle = '#fff';
          context.textAlign = 'center';
          context.textBaseline = 'middle';
          context.fillText(`p${predictor} s${shift}`, x + blockWidth / 2, top + predictorHeight / 2);
          context.textAlign = 'left';
        }
      }
      return;
    }
    const { columns } = this.drawing;
    const predictorFills = predictorColours.map((colour) => columns.colour(rgbOf(colour)));
    const bottom = top + predictorHeight + shiftHeight;
    const [firstColumn, endColumn] = this.columnsOf(lane, width);
    for (let x = firstColumn; x < endColumn; x++) {
      const [from, to] = this.columnRange(x);
      if (from >= this.length) break;
      const firstBlock = Math.floor(from / blockSamples);
      const endBlock = Math.min(side.result.blockCount, Math.max(firstBlock + 1, Math.ceil(to / blockSamples)));
      const { counts, shiftSum } = blocks.mix(firstBlock, endBlock);
      const total = endBlock - firstBlock;
      let y = top;
      counts.forEach((count, predictor) => {
        if (!count) return;
        const share = (count / total) * predictorHeight;
        columns.column(x, y, share, predictorFills[predictor], top, top + predictorHeight);
        y += share;
      });
      const shiftFill = columns.colour(rgbOfHsl(220, 15, 20 + (shiftSum / total / 12) * 75));
      columns.column(x, top + predictorHeight, shiftHeight, shiftFill, top + predictorHeight, bottom);
    }
  }

  // Seconds on the top row, block numbers below, at steps that leave room
  // for their labels.
  drawRuler(context, width) {
    const labels = [];
    const secondsPerPixel = this.perPixel / this.rate;
    context.fillStyle = '#f4f5f7';
    context.fillRect(0, 0, width, layout.ruler);
    context.fillStyle = '#9aa1ad';
    context.fillRect(0, layout.ruler - 1, width, 1);
    context.font = '11px system-ui, sans-serif';
    context.textBaseline = 'top';
    context.textAlign = 'left';
    const timeStep = niceStep(secondsPerPixel * 90, timeSteps);
    const decimals = Math.max(0, Math.ceil(-Math.log10(timeStep) - 1e-9));
    const startSeconds = this.start / this.rate;
    for (let t = Math.ceil(startSeconds / timeStep) * timeStep; (t - startSeconds) / secondsPerPixel <= width; t += timeStep) {
      const x = (t - startSeconds) / secondsPerPixel;
      const text = `${t.toFixed(decimals)} s`;
      context.fillStyle = '#5b6270';
      context.fillRect(x, 0, 1, 8);
      // A label that would run off the right edge is left out, its tick kept.
      if (x + 3 + context.measureText(text).width > width) continue;
      context.fillStyle = textColour;
      context.fillText(text, x + 3, 1);
      labels.push({ text, end: x + 3 + context.measureText(text).width });
    }
    const blockWidth = blockSamples / this.perPixel;
    const blockStep = niceStep(70 / blockWidth, blockSteps);
    const startBlock = this.start / blockSamples;
    for (let b = Math.ceil(startBlock / blockStep) * blockStep; (b - startBlock) * blockWidth <= width; b += blockStep) {
      const x = (b - startBlock) * blockWidth;
      const text = `block ${b}`;
      context.fillStyle = '#5b6270';
      context.fillRect(x, layout.ruler - 10, 1, 9);
      if (x + 3 + context.measureText(text).width > width) continue;
      context.fillStyle = textColour;
      context.fillText(text, x + 3, 18);
      labels.push({ text, end: x + 3 + context.measureText(text).width });
    }
    this.rulerLabels = labels;
  }
}
