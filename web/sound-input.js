// Sound files through the browser's own decoder: nothing leaves the machine.
import { nativeRate } from './native-rate.js';

// The rate the browser decodes at when a file does not say its own.
export const fallbackRate = 48000;

// Reads a chosen or dropped file. rate is the file's own sample rate, or
// null when its header is not one the page reads.
export async function readSoundFile(file) {
  const bytes = await file.arrayBuffer();
  return { name: file.name, bytes, rate: nativeRate(bytes) };
}

// The sound's channels as full-scale samples at the given rate. The browser
// converts the rate where it differs from the file's (its own resampler, not
// the command's).
export async function decodeAt(sound, rate) {
  const context = new OfflineAudioContext(1, 1, rate);
  // decodeAudioData takes the buffer over, so it gets a copy.
  const audio = await context.decodeAudioData(sound.bytes.slice(0));
  const channels = [];
  for (let c = 0; c < audio.numberOfChannels; c++) channels.push(audio.getChannelData(c));
  return { rate: audio.sampleRate, channels, length: audio.length };
}
