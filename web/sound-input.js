// Sound files in, nothing leaving the machine. PCM and FLAC files are read
// by the command's own reader in the encoder thread (encode-client.js); this
// module does what only the page's window can: the browser's decoder for
// lossy formats, and a rate conversion through the browser's resampler.
import { nativeRate } from './native-rate.js';

// The rate the browser decodes at when a file does not say its own.
export const fallbackRate = 48000;

// Where a file's header is looked for: its first bytes, so that a long file
// is not read in the page's window (the encoder thread reads it).
const headerBytes = 1 << 16;

// A chosen or dropped file, with its first bytes. rate is the file's own
// sample rate as its header says, or null when its header is not one the
// page reads.
export async function readSoundFile(file) {
  const header = await file.slice(0, headerBytes).arrayBuffer();
  return { name: file.name, file, header, rate: nativeRate(header) };
}

// An MPEG audio file (MP3), which the command's libsndfile reads and the
// page's does not: its ID3 tag, or the sync bits of its first frame.
export function looksLikeMpeg(buffer) {
  const bytes = new Uint8Array(buffer, 0, Math.min(3, buffer.byteLength));
  if (bytes.length < 2) return false;
  return String.fromCharCode(...bytes) === 'ID3' || (bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0);
}

// The sound's channels as full-scale samples at the given rate, through the
// browser's own decoder. The browser converts the rate where it differs from
// the file's (its own resampler, not the command's).
export async function decodeAt(sound, rate) {
  const context = new OfflineAudioContext(1, 1, rate);
  const audio = await context.decodeAudioData(await sound.file.arrayBuffer());
  const channels = [];
  for (let c = 0; c < audio.numberOfChannels; c++) channels.push(audio.getChannelData(c));
  return { rate: audio.sampleRate, channels, length: audio.length };
}

// 16-bit samples ({ rate, count, interleaved }) at another rate, through the
// browser's resampler: full-scale channels, as decodeAt gives them.
export async function resampleTo(pcm, rate) {
  const length = pcm.interleaved.length / pcm.count;
  const source = new AudioBuffer({ length: Math.max(1, length), numberOfChannels: pcm.count, sampleRate: pcm.rate });
  const channel = new Float32Array(length);
  for (let c = 0; c < pcm.count; c++) {
    for (let n = 0; n < length; n++) channel[n] = pcm.interleaved[n * pcm.count + c] / 32768;
    source.copyToChannel(channel, c);
  }
  const outLength = Math.max(1, Math.round((length * rate) / pcm.rate));
  const context = new OfflineAudioContext(pcm.count, outLength, rate);
  const node = context.createBufferSource();
  node.buffer = source;
  node.connect(context.destination);
  node.start();
  const audio = await context.startRendering();
  const channels = [];
  for (let c = 0; c < audio.numberOfChannels; c++) channels.push(audio.getChannelData(c));
  return { rate, channels, length: audio.length };
}
