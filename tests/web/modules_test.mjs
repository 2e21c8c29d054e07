// The page's own modules that need no browser: reading a file's own rate
// from its header, telling an MP3 (for the browser's decoder) from a file the
// command's reader refuses, block kind marks, and the choice of the worst
// blocks.
// Run with: node --test tests/web/modules_test.mjs
import assert from 'node:assert/strict';
import test from 'node:test';
import { kindOfEachBlock, parseKindMarks } from '../../web/kind-marks.js';
import { worstBlocks } from '../../web/measures.js';
import { nativeRate } from '../../web/native-rate.js';
import { looksLikeMpeg } from '../../web/sound-input.js';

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
  for (const [text, count, message] of [
    ['1', 3, /expected BLOCK:KIND/],
    ['x:1', 3, /expected BLOCK:KIND/],
    ['0:5', 3, /KIND must be 0 to 4/],
    ['-1:2', 3, /expected BLOCK:KIND/],
    ['3:1', 3, /block 3, but the sound has 3 blocks \(0 to 2\)/],
    ['last:1', 0, /has no samples/],
    ['1:2,1:3', 3, /block 1 is given two kinds, by 1:2 and 1:3/],
    ['last:2 2:0', 3, /block 2 is given two kinds, by last:2 and 2:0/],
  ]) {
    assert.throws(() => kinds(text, count), message, text);
  }
});

test('the worst blocks are the blocks of most error, the earlier of equals first', () => {
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
  for (let round = 0; round < 500; round++) {
    const error = Float64Array.from({ length: 1 + Math.floor(random() * 80) }, () =>
      random() < 0.3 ? 0 : Math.floor(random() * 6));
    const count = 1 + Math.floor(random() * 12);
    const sorted = Array.from(error.keys()).filter((b) => error[b] > 0).sort((a, b) => error[b] - error[a] || a - b);
    const chosen = worstBlocks({ error, signal: error }, count).map((worst) => worst.block);
    assert.deepEqual(chosen, sorted.slice(0, count), `errors ${Array.from(error)}, ${count} worst`);
  }
});

test('an MP3 by its ID3 tag or its first frame, and nothing else', () => {
  for (const [name, buffer, mpeg] of [
    ['an ID3 tag', bytes('ID3', [4, 0, 0]), true],
    ['a layer III frame header', bytes([0xff, 0xfb, 0x90, 0x64]), true],
    ['a WAV', bytes('RIFF', u32le(0), 'WAVE'), false],
    ['text', bytes('These are notes'), false],
    ['one byte of sync', bytes([0xff]), false],
    ['nothing', bytes(), false],
  ]) {
    assert.equal(looksLikeMpeg(buffer), mpeg, name);
  }
});
