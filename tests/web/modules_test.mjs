// The page's own modules that need no browser: reading a file's own rate
// from its header, telling an MP3 (for the browser's decoder) from a file the
// command's reader refuses, block kind marks, the choice of the worst stretches, the
// command line shown, the SNR as shown, the view's summaries and the pixels
// of its columns.
// Run with: node --test tests/web/modules_test.mjs
import assert from 'node:assert/strict';
import test from 'node:test';
import { kindOfEachBlock, parseKindMarks } from '../../web/kind-marks.js';
import { formatDb, judgedEnergy, keptBlocks, worstBlocks } from '../../web/measures.js';
import { nativeRate } from '../../web/native-rate.js';
import { looksLikeMpeg } from '../../web/sound-input.js';
import { BlockSummary, SampleSummary } from '../../web/view-summary.js';
import { predictorColours } from '../../web/waveform-view.js';
import { ColumnLayer, rgbOf, rgbOfHsl } from '../../web/column-layer.js';

const bytes = (...parts) => {
  const chunks = parts.map((part) => (typeof part === 'string' ? Buffer.from(part, 'latin1') : Buffer.from(part)));
  const joined = Buffer.concat(chunks);
  return joined.buffer.slice(joined.byteOffset, joined.byteOffset + joined.length);
};
const u32le = (value) => { const b = Buffer.alloc(4); b.writeUInt32LE(value); return b; };
const u32be = (value) => { const b = Buffer.alloc(4); b.writeUInt32BE(value); return b; };
const u16be = (value) => { const b = Buffer.alloc(2); b.writeUInt16BE(value); return b; };

// An 80-bit extended float as AIFF stores its rate.
function extended(value) {
  const exponent = Math.floor(Math.log2(value));
  const mantissa = BigInt(value) << BigInt(63 - exponent);
  const b = Buffer.alloc(10);
  b.writeUInt16BE(16383 + exponent, 0);
  b.writeBigUInt64BE(mantissa, 2);
  return b;
}

const wav = (rate, before = []) =>
  bytes('RIFF', u32le(0), 'WAVE', ...before, 'fmt ', u32le(16), [1, 0, 2, 0], u32le(rate), u32le(rate * 4), [4, 0, 16, 0]);
const aiff = (rate) =>
  bytes('FORM', u32be(0), 'AIFF', 'COMM', u32be(18), u16be(1), u32be(100), u16be(16), extended(rate));
// STREAMINFO: block sizes (4 bytes), frame sizes (6), then 20 bits of rate.
const flac = (rate) => bytes('fLaC', [0, 0, 0, 34], Buffer.alloc(10), [rate >> 12, (rate >> 4) & 0xff, ((rate & 15) << 4) | 2], Buffer.alloc(23));
const oggPage = (packet) => bytes('OggS', Buffer.alloc(22), [1, packet.byteLength], Buffer.from(packet));
const vorbis = (rate) => oggPage(bytes([1], 'vorbis', u32le(0), [2], u32le(rate), Buffer.alloc(16)));

test('a file\'s own sample rate from its header', () => {
  const cases = [
    ['WAV', wav(44100), 44100],
    ['WAV with a chunk of odd size before fmt', wav(22050, ['LIST', u32le(3), 'abc', [0]]), 22050],
    ['AIFF at 44.1 kHz', aiff(44100), 44100],
    ['AIFF at 8 kHz', aiff(8000), 8000],
    ['AIFF at 11025 Hz', aiff(11025), 11025],
    ['FLAC at 96 kHz', flac(96000), 96000],
    ['FLAC at 44.1 kHz', flac(44100), 44100],
    ['Ogg Vorbis at 32 kHz', vorbis(32000), 32000],
    ['Ogg Opus', oggPage(bytes('OpusHead', [1, 2], Buffer.alloc(9))), 48000],
    ['not a header the page reads', bytes('ID3', Buffer.alloc(40)), null],
    ['WAV cut short before its fmt chunk', bytes('RIFF', u32le(0), 'WAVE'), null],
  ];
  for (const [name, buffer, rate] of cases) assert.equal(nativeRate(buffer), rate, name);
});

test('block kinds as the command reads them', () => {
  const kinds = (text, count) => Array.from(kindOfEachBlock(parseKindMarks(text), count));
  assert.deepEqual(kinds('', 3), [0, 0, 0]);
  assert.deepEqual(kinds('0:1, last:4', 3), [1, 0, 4]);
  assert.deepEqual(kinds('1:2,1:2', 3), [0, 2, 0], 'the same kind twice is one mark');
  assert.deepEqual(kinds('last:2 2:2', 3), [0, 0, 2]);
  // The command's own words for the same --kind options (tested against
  // "Error: MESSAGE").
  for (const [text, count, message] of [
    ['1', 3, /: --kind 1: expected BLOCK:KIND, for example 0:1 or last:4$/],
    ['x:1', 3, /: --kind x:1: BLOCK must be a decimal block number from 0, or 'last'$/],
    ['-1:2', 3, /: --kind -1:2: BLOCK must be a decimal block number from 0, or 'last'$/],
    [':1', 3, /: --kind :1: BLOCK must be/],
    ['0:5', 3, /: --kind 0:5: KIND must be 0 to 4$/],
    ['0:x', 3, /: --kind 0:x: KIND must be 0 to 4$/],
    ['0:1:2', 3, /: --kind 0:1:2: KIND must be 0 to 4$/],
    ['3:1', 3, /: a block kind names block 3, but the sound has 3 blocks \(0 to 2\)$/],
    ['last:1', 0, /has no samples/],
    ['1:2,1:3', 3, /: block 1 is given two kinds, 2 by --kind 1:2 and 3 by --kind 1:3; give each block one kind$/],
    ['last:2 2:0', 3, /: block 2, the last, is given two kinds, 0 by --kind 2:0 and 2 by --kind last:2; give each block one kind$/],
  ]) {
    assert.throws(() => kinds(text, count), message, text);
  }
});

test('the worst stretches: lowest SNR first, loud blocks only, neighbours as one', () => {
  // blocks: { block: SNR in dB }, every other block exact; quiet: blocks
  // below -60 dBFS. The SNR per block as the encoder thread reports it.
  const sound = (blocks, count = 40, quiet = []) => {
    const signal = new Float64Array(count).fill(1e8);
    const error = new Float64Array(count);
    const blockSnr = new Float64Array(count).fill(Infinity);
    for (const [block, db] of Object.entries(blocks)) {
      error[block] = 1e8 / 10 ** (db / 10);
      blockSnr[block] = db;
    }
    for (const block of quiet) signal[block] = judgedEnergy / 2;
    // As the encoder thread finds them (the pipeline's LowestBlocks).
    const lowest = Uint32Array.from([...blockSnr.keys()].filter((block) => error[block] !== 0 && signal[block] >= judgedEnergy)
      .sort((a, b) => blockSnr[a] - blockSnr[b] || a - b).slice(0, keptBlocks));
    return { blockSnr, lowest };
  };
  const entries = (result, count) =>
    worstBlocks(result, count).map(({ first, last, snr }) => [first, last, Math.round(snr)]);
  for (const [name, result, count, expected] of [
    ['apart, worst first', sound({ 3: 20, 30: 10, 17: 15 }), 5, [[30, 30, 10], [17, 17, 15], [3, 3, 20]]],
    ['next to each other: one entry at its lowest SNR', sound({ 5: 12, 6: 9, 7: 14 }), 5, [[5, 7, 9]]],
    ['two blocks apart still one entry', sound({ 5: 12, 7: 14, 20: 13 }), 5, [[5, 7, 12], [20, 20, 13]]],
    ['three apart: two entries', sound({ 5: 12, 8: 14 }), 5, [[5, 5, 12], [8, 8, 14]]],
    ['a block between two entries joins them', sound({ 10: 1, 14: 2, 12: 3 }), 5, [[10, 14, 1]]],
    ['count entries at most, the worst', sound({ 1: 5, 10: 6, 20: 7, 30: 8 }), 2, [[1, 1, 5], [10, 10, 6]]],
    ['a later block still grows a kept entry', sound({ 1: 5, 10: 6, 20: 7, 11: 8 }), 2, [[1, 1, 5], [10, 11, 6]]],
    ['quiet blocks are not judged', sound({ 4: 3, 9: 20 }, 40, [4]), 5, [[9, 9, 20]]],
    ['no error: no entry', sound({}), 5, []],
  ]) {
    assert.deepEqual(entries(result, count), expected, name);
  }
});

test('the view\'s summaries give a column what its samples and blocks hold', () => {
  let seed = 11;
  const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const length = 3 * 256 * 28 + 517; // three groups of blocks and a part, the last block part full
  const values = Int16Array.from({ length }, () => Math.floor(random() * 65536) - 32768);
  const summary = new SampleSummary(values, length);
  // And of a difference, as of an error.
  const less = Int16Array.from({ length }, () => Math.floor(random() * 200) - 100);
  const difference = new SampleSummary(values, length, less);
  const differences = Int32Array.from(values, (value, i) => value - less[i]);
  const group = 256 * 28;
  const ranges = [[0, length], [0, 1], [27, 29], [28, 56], [group - 1, group + 1], [group, 2 * group], [5, 3 * group + 3],
    [length - 3, length + 100], [10, 10]];
  for (let i = 0; i < 300; i++) {
    const from = Math.floor(random() * length);
    ranges.push([from, from + Math.floor(random() * (length - from + 30))]);
  }
  for (const [from, to] of ranges) {
    const inside = values.subarray(from, Math.min(to, length));
    const expected = inside.length ? [Math.min(...inside), Math.max(...inside)] : [0, 0];
    assert.deepEqual(summary.range(from, to), expected, `samples ${from} to ${to}`);
    const inDifference = differences.subarray(from, Math.min(to, length));
    assert.deepEqual(difference.range(from, to), inDifference.length ? [Math.min(...inDifference), Math.max(...inDifference)] : [0, 0],
      `differences ${from} to ${to}`);
  }
  const blocks = Math.ceil(length / 28);
  const predictors = Uint8Array.from({ length: blocks }, () => Math.floor(random() * 5));
  const shifts = Uint8Array.from({ length: blocks }, () => Math.floor(random() * 13));
  const mixes = new BlockSummary(predictors, shifts);
  const blockRanges = [[0, blocks], [255, 257], [256, 512], [3, 700], [blocks - 1, blocks], [100, 100], [15, 17], [16, blocks]];
  for (let i = 0; i < 100; i++) {
    const from = Math.floor(random() * blocks);
    blockRanges.push([from, from + Math.floor(random() * (blocks - from + 1))]);
  }
  for (const [from, to] of blockRanges) {
    const counts = [0, 0, 0, 0, 0];
    let shiftSum = 0;
    for (let b = from; b < to; b++) {
      counts[predictors[b]]++;
      shiftSum += shifts[b];
    }
    assert.deepEqual(mixes.mix(from, to), { counts, shiftSum }, `blocks ${from} to ${to}`);
  }
});

test('the predictor colours stand out from the canvas: 3:1 or more against white', () => {
  const luminance = (hex) => {
    const [r, g, b] = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16) / 255)
      .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  for (const colour of predictorColours) {
    const contrast = 1.05 / (luminance(colour) + 0.05);
    assert.ok(contrast >= 3, `${colour} has a contrast of ${contrast.toFixed(2)}:1`);
  }
});

test('an MP3 by its ID3 tag or its first frame, and nothing else', () => {
  for (const [name, buffer, mpeg] of [
    ['an ID3 tag', bytes('ID3', [4, 0, 0]), true],
    ['an MPEG-1 layer III frame header', bytes([0xff, 0xfb, 0x90, 0x64]), true],
    ['an MPEG-2 layer III frame header', bytes([0xff, 0xf3, 0x88, 0xc4]), true],
    ['an MPEG-2.5 layer III frame header', bytes([0xff, 0xe3, 0x18, 0xc4]), true],
    ['an MPEG-2.5 header with CRC', bytes([0xff, 0xe2, 0x18, 0xc4]), true],
    ['a byte of sync and no more', bytes([0xff, 0xc3, 0x18, 0xc4]), false],
    ['a WAV', bytes('RIFF', u32le(0), 'WAVE'), false],
    ['text', bytes('These are notes'), false],
    ['one byte of sync', bytes([0xff]), false],
    ['nothing', bytes(), false],
  ]) {
    assert.equal(looksLikeMpeg(buffer), mpeg, name);
  }
});

test('the SNR as the page shows it: exact, no signal, or dB', () => {
  for (const [name, value, shown] of [
    ['decoded exactly', Infinity, 'exact'],
    ['an error over silence', -Infinity, 'no signal'],
    ['signal 100 times the error', 20, '20.00 dB'],
    ['an error larger than the signal', -20, '-20.00 dB'],
  ]) {
    assert.equal(formatDb(value), shown, name);
  }
});

test('the view\'s columns: colours as CSS gives them, pixels within their column and lane', () => {
  const colours = [
    [rgbOf('#c0262d'), [192, 38, 45]],
    [rgbOfHsl(220, 15, 50), [108, 121, 147]],
    [rgbOfHsl(220, 15, 95), [240, 242, 244]],
    [rgbOfHsl(0, 100, 50), [255, 0, 0]],
    [rgbOfHsl(120, 100, 25), [0, 128, 0]],
  ];
  for (const [got, expected] of colours) assert.deepEqual(got, expected);
  // Two device pixels a CSS pixel: column 1 is device columns 2 and 3.
  const layer = new ColumnLayer(4, 5, 2);
  const red = layer.colour([255, 0, 0]);
  layer.column(1, 0.5, 1, red, 0, 5);
  // Past its lane's bottom (row 3 of CSS pixels), and no less than one device row however short.
  layer.column(3, 2, 4, red, 0, 3);
  layer.column(0, 4, 0.1, red, 0, 5);
  const rows = [];
  for (let row = 0; row < layer.height; row++) {
    rows.push(Array.from(layer.pixels.subarray(row * layer.width, (row + 1) * layer.width), (pixel) => (pixel ? 1 : 0)).join(''));
  }
  assert.deepEqual(rows, ['00000000', '00110000', '00110000', '00000000', '00000011', '00000011', '00000000', '00000000',
    '11000000', '00000000']);
  const bytes = layer.bytes.subarray((1 * layer.width + 2) * 4, (1 * layer.width + 2) * 4 + 4);
  assert.deepEqual(Array.from(bytes), [255, 0, 0, 255], 'ImageData\'s order: red, green, blue, alpha');
});
