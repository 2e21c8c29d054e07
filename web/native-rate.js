// The sample rate a sound file was recorded at, read from its header. The
// browser's decoder converts every file to the rate of the audio context it
// decodes in, so the page must ask for the file's own rate to get its
// samples untouched, as the pelorin command reads them.

const text = (bytes, at, length) => String.fromCharCode(...bytes.subarray(at, at + length));

// WAV: the "fmt " chunk holds the rate as a little-endian 32-bit number.
function wavRate(view, bytes) {
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = text(bytes, at, 4);
    const size = view.getUint32(at + 4, true);
    if (id === 'fmt ' && at + 16 <= bytes.length) return view.getUint32(at + 12, true);
    at += 8 + size + (size & 1);
  }
  return null;
}

// AIFF: the "COMM" chunk holds the rate as an 80-bit big-endian extended float.
function aiffRate(view, bytes) {
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = text(bytes, at, 4);
    const size = view.getUint32(at + 4, false);
    if (id === 'COMM' && at + 26 <= bytes.length) {
      const exponent = (view.getUint16(at + 16, false) & 0x7fff) - 16383;
      const mantissa = view.getUint32(at + 18, false) * 2 ** 32 + view.getUint32(at + 22, false);
      return Math.round(mantissa * 2 ** (exponent - 63));
    }
    at += 8 + size + (size & 1);
  }
  return null;
}

// FLAC: the first metadata block is STREAMINFO, whose bytes 10 to 12 start
// with the rate in 20 bits.
function flacRate(bytes) {
  if (bytes.length < 21) return null;
  return (bytes[18] << 12) | (bytes[19] << 4) | (bytes[20] >> 4);
}

// Ogg: the first packet of the first page names the codec. Opus always
// decodes at 48 kHz; Vorbis gives its rate in its identification header.
function oggRate(view, bytes) {
  if (bytes.length < 27) return null;
  const segments = bytes[26];
  const packet = 27 + segments;
  if (text(bytes, packet, 8) === 'OpusHead') return 48000;
  if (text(bytes, packet + 1, 6) === 'vorbis' && packet + 16 <= bytes.length) {
    return view.getUint32(packet + 12, true);
  }
  return null;
}

// The rate in Hz, or null where the format is not one of these (the page
// then decodes at the browser's usual rate and says so).
export function nativeRate(buffer) {
  const bytes = new Uint8Array(buffer);
  const view = new DataView(buffer);
  const magic = text(bytes, 0, 4);
  let rate = null;
  if (magic === 'RIFF' && text(bytes, 8, 4) === 'WAVE') rate = wavRate(view, bytes);
  else if (magic === 'FORM' && ['AIFF', 'AIFC'].includes(text(bytes, 8, 4))) rate = aiffRate(view, bytes);
  else if (magic === 'fLaC') rate = flacRate(bytes);
  else if (magic === 'OggS') rate = oggRate(view, bytes);
  return rate > 0 ? rate : null;
}
