// The long stereo sound that the page's long-file check and the page's speed
// benchmark both encode, so that their figures speak of the same sound:
// decaying notes that step through five pitches twice a second, with hiss,
// on the left; the left softened under a 3 kHz tone on the right. The hiss
// comes from a fixed seed, so every run writes the same file.
import { writeWav } from './wav.mjs';

// Writes `length` samples a channel at `rate` Hz as a 16-bit WAV at path.
export function writeLongSound(path, { rate, length }) {
  const left = new Int16Array(length);
  const right = new Int16Array(length);
  let seed = 1;
  for (let n = 0; n < length; n++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const t = n / rate;
    const decay = Math.exp(-4 * (t % 0.5));
    left[n] = Math.round(8000 * decay * Math.sin(2 * Math.PI * 220 * (1 + Math.floor(t * 2) % 5 * 0.25) * t) + (seed >> 22) - 512);
    right[n] = Math.round(0.7 * left[n] + 2000 * Math.sin(2 * Math.PI * 3000 * t));
  }
  writeWav(path, { rate, bits: 16, channels: [left, right] });
}
