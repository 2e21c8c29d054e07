// Writes WAV files for the page's tests: integer PCM of 8 (unsigned, as WAV
// keeps it), 16, 24 or 32 bits, or 32-bit float, any number of interleaved
// channels; and reads back the 16-bit WAV the command decodes to.
import { writeFileSync } from 'node:fs';

// channels: arrays of equal length; values are signed integers of the given
// bits for PCM (-128 to 127 for 8 bits), full-scale floats for 'float'.
// promisedBytes, when given, is the size the header gives the samples, for a
// file whose header promises more than it holds.
export function writeWav(path, { rate, bits, channels, float = false, promisedBytes }) {
  const frames = channels[0].length;
  const bytesPerSample = bits / 8;
  const dataBytes = frames * channels.length * bytesPerSample;
  const saidBytes = promisedBytes ?? dataBytes;
  const buffer = Buffer.alloc(44 + dataBytes);
  buffer.write('RIFF', 0, 'ascii');
  buffer.writeUInt32LE(36 + saidBytes, 4);
  buffer.write('WAVEfmt ', 8, 'ascii');
  buffer.writeUInt32LE(16, 16);
  buffer.writeUInt16LE(float ? 3 : 1, 20);
  buffer.writeUInt16LE(channels.length, 22);
  buffer.writeUInt32LE(rate, 24);
  buffer.writeUInt32LE(rate * channels.length * bytesPerSample, 28);
  buffer.writeUInt16LE(channels.length * bytesPerSample, 32);
  buffer.writeUInt16LE(bits, 34);
  buffer.write('data', 36, 'ascii');
  buffer.writeUInt32LE(saidBytes, 40);
  let at = 44;
  for (let n = 0; n < frames; n++) {
    for (const channel of channels) {
      const value = channel[n];
      if (float) buffer.writeFloatLE(value, at);
      else if (bits === 8) buffer.writeUInt8(value + 128, at);
      else buffer.writeIntLE(value, at, bytesPerSample);
      at += bytesPerSample;
    }
  }
  writeFileSync(path, buffer);
}

// The samples of a 16-bit mono WAV as the command writes it.
export function readWav16(buffer) {
  let at = 12;
  while (at + 8 <= buffer.length) {
    const id = buffer.toString('ascii', at, at + 4);
    const size = buffer.readUInt32LE(at + 4);
    if (id === 'data') {
      const samples = new Int16Array(size / 2);
      for (let i = 0; i < samples.length; i++) samples[i] = buffer.readInt16LE(at + 8 + 2 * i);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}
