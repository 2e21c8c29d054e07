// Spectrograms for the waveform view: ADPCM's noise is easiest to see as
// the spread of the error over frequency. One Hann-windowed transform per
// pixel column, centred on the column, drawn as dBFS on a dark-to-bright
// scale from -120 to 0, with a frequency axis beside each and the colour
// scale once.
const size = 256; // samples per transform: 128 bands
const floorDb = -120;

const hann = Float64Array.from({ length: size }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / size));
// The window's sum: a full-scale sine then reads about 0 dBFS.
const windowGain = hann.reduce((a, b) => a + b, 0) / 2;

// In-place radix-2 transform of re and im (length a power of two).
export function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let length = 2; length <= n; length <<= 1) {
    const angle = (-2 * Math.PI) / length;
    for (let i = 0; i < n; i += length) {
      for (let k = 0; k < length / 2; k++) {
        const wr = Math.cos(angle * k);
        const wi = Math.sin(angle * k);
        const a = i + k;
        const b = a + length / 2;
        const tr = re[b] * wr - im[b] * wi;
        const ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

// Colour stops from silence (dark blue) to full scale (pale yellow).
const stops = [[8, 12, 40], [40, 40, 120], [140, 40, 120], [230, 100, 40], [255, 240, 160]];
function colourOf(fraction, kind) {
  const f = Math.max(0, Math.min(1, fraction)) * (stops.length - 1);
  const i = Math.min(stops.length - 2, Math.floor(f));
  const t = f - i;
  const rgb = stops[i].map((value, c) => value + (stops[i + 1][c] - value) * t);
  // The error's lanes in a redder cast, so they are not taken for the sound.
  return kind === 'error' ? [Math.min(255, rgb[0] * 1.1), rgb[1] * 0.8, rgb[2] * 0.7] : rgb;
}

// box: { top, height, width } in CSS pixels; view: { valueAt, start,
// perPixel, length }.
export function drawSpectrogram(context, box, view, kind = 'sound') {
  const columns = Math.max(1, Math.floor(box.width));
  const bands = size / 2;
  const image = new ImageData(columns, bands);
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  for (let x = 0; x < columns; x++) {
    const centre = Math.floor(view.start + (x + 0.5) * view.perPixel);
    for (let i = 0; i < size; i++) {
      const n = centre - size / 2 + i;
      re[i] = n >= 0 && n < view.length ? view.valueAt(n) * hann[i] : 0;
      im[i] = 0;
    }
    fft(re, im);
    for (let band = 0; band < bands; band++) {
      const magnitude = Math.hypot(re[band], im[band]) / windowGain / 32768;
      const db = 20 * Math.log10(Math.max(magnitude, 1e-9));
      const [r, g, b] = colourOf((db - floorDb) / -floorDb, kind);
      const at = ((bands - 1 - band) * columns + x) * 4; // low frequencies at the bottom
      image.data[at] = r;
      image.data[at + 1] = g;
      image.data[at + 2] = b;
      image.data[at + 3] = 255;
    }
  }
  const sheet = new OffscreenCanvas(columns, bands);
  sheet.getContext('2d').putImageData(image, 0, 0);
  context.imageSmoothingEnabled = true;
  context.drawImage(sheet, 0, box.top, box.width, box.height);
}

// Frequencies up the left edge of a spectrogram's box, from 0 to half the
// rate at the top.
export function drawFrequencyAxis(context, box, rate) {
  const nyquist = rate / 2;
  context.font = '10px system-ui, sans-serif';
  context.textAlign = 'left';
  for (const fraction of [0, 0.25, 0.5, 0.75, 1]) {
    const y = box.top + box.height * (1 - fraction);
    const kHz = (nyquist * fraction) / 1000;
    context.fillStyle = '#fff';
    context.fillRect(0, Math.round(y) - (fraction === 1 ? 0 : 1), 5, 1);
    context.textBaseline = fraction === 1 ? 'top' : fraction === 0 ? 'bottom' : 'middle';
    context.fillText(`${kHz.toFixed(kHz < 10 && kHz % 1 ? 1 : 0)} kHz`, 7, y);
  }
}

// The colour scale, -120 dBFS at the left to 0 at the right, in a box of
// the given place and size, labelled at its ends.
export function drawColourScale(context, x, y, width, height, colour) {
  for (let i = 0; i < width; i++) {
    const [r, g, b] = colourOf(i / (width - 1), 'sound');
    context.fillStyle = `rgb(${r}, ${g}, ${b})`;
    context.fillRect(x + i, y, 1, height);
  }
  context.fillStyle = colour;
  context.font = '10px system-ui, sans-serif';
  context.textBaseline = 'middle';
  context.textAlign = 'right';
  context.fillText(`${floorDb} dBFS`, x - 4, y + height / 2);
  context.textAlign = 'left';
  context.fillText('0 dBFS', x + width + 4, y + height / 2);
}
