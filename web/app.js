// The page: a sound in, the frames out, and what lies between to hear and see.
import { EncoderThread } from './encode-client.js';
import { qualityNames } from './command-line.js';
import { parseKindMarks } from './kind-marks.js';
import { blockSamples } from './format.js';
import { formatDb, snr, snrOver, wholeSnr, worstBlocks } from './measures.js';
import { Player } from './player.js';
import { renderDownload, renderSnrTable, renderWorstBlocks } from './result-panels.js';
import { decodeAt, fallbackRate, looksLikeMpeg, readSoundFile, resampleTo } from './sound-input.js';
import { detailBlocks, detailStart, drawDetail, drawOverview, predictorColours } from './views.js';

const $ = (id) => document.getElementById(id);
const thread = new EncoderThread();
const player = new Player(() => showPlayState());
const worstCount = 10;
const seamBlocks = 4; // blocks after the jump whose SNR tells how the seam sounds

const state = {
  sound: null, // the file: { name, bytes, rate, pcm }, pcm its samples as the command reads them, or null
  decoded: null, // the encoder thread's sound: { rate, channelCount, length }
  results: new Map(), // settings key -> [result per quality]
  shown: null, // the result on the page
  block: 0, // the chosen block
  busy: false,
};

function setStatus(text) {
  $('status').textContent = text;
}

// ---- Sound in -------------------------------------------------------------

async function takeFile(file) {
  if (!file) return;
  if (state.busy) thread.cancel();
  clearResult();
  state.sound = null;
  state.decoded = null;
  state.results.clear();
  setBusy(false);
  setStatus(`Reading ${file.name}...`);
  $('sound-info').classList.remove('refused');
  $('sound-info').textContent = `Reading ${file.name}...`;
  try {
    const sound = await readSoundFile(file);
    sound.pcm = await readAsCommand(sound);
    if (sound.pcm) sound.rate = sound.pcm.rate;
    state.sound = sound;
    await decodedAt(wantedRate());
  } catch (error) {
    state.sound = null;
    state.decoded = null;
    const reason = error.message || String(error);
    $('sound-info').textContent = `${file.name}: ${reason}`;
    $('sound-info').classList.add('refused');
    setStatus(`Cannot read ${file.name}: ${reason}`);
    setBusy(false);
    return;
  }
  const { rate, channelCount, length } = state.decoded;
  const own = state.sound.rate ? `${state.sound.rate} Hz` : `a rate the page cannot read (decoded at ${rate} Hz)`;
  const reader = state.sound.pcm ? 'read as the command reads it' : 'read by the browser\'s decoder';
  $('sound-info').textContent =
    `${file.name}: ${channelCount} channel${channelCount > 1 ? 's' : ''}, ${own}, ` +
    `${(length / rate).toFixed(2)} s, ${length} samples per channel, ${reader}.`;
  fillChannels(channelCount);
  setBusy(false);
  setStatus('Ready to encode.');
}

// The file through the command's reader: its samples, or null for a lossy
// file (or an MP3, which the command's libsndfile reads and the page's
// does not) that the browser's decoder is to read. Throws the command's
// reason for a file it refuses.
async function readAsCommand(sound) {
  try {
    const read = await thread.read(sound.bytes);
    return read.lossy ? null : { rate: read.rate, count: read.count, interleaved: read.interleaved };
  } catch (error) {
    if (error.message !== 'cancelled' && looksLikeMpeg(sound.bytes)) return null;
    throw error;
  }
}

// Nothing of an earlier sound stays on the page.
function clearResult() {
  player.stop();
  state.shown = null;
  state.block = 0;
  for (const id of ['play-original', 'play-decoded', 'switch', 'stop', 'play-repeat']) $(id).disabled = true;
  $('snr-table').tBodies[0].replaceChildren();
  $('worst').replaceChildren();
  $('detail-info').textContent = '';
  for (const id of ['overview', 'detail']) {
    const canvas = $(id);
    canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
  }
  const link = $('download');
  if (link.href) URL.revokeObjectURL(link.href);
  link.removeAttribute('href');
  link.setAttribute('aria-disabled', 'true');
  link.textContent = 'Download frames';
  $('command').textContent = '';
  $('rate-note').textContent = '';
  $('progress').value = 0;
}

function fillChannels(count) {
  const select = $('channel');
  select.replaceChildren();
  if (count > 1) select.append(new Option('mix: the mean of all channels', '0'));
  for (let c = 1; c <= count; c++) select.append(new Option(`channel ${c}`, String(c)));
  select.disabled = count < 2;
}

// The rate asked for, or the file's own (null for "as the file").
function wantedRate() {
  const text = $('rate').value.trim();
  return text === '' ? null : Number(text);
}

async function decodedAt(rate) {
  const { pcm } = state.sound;
  const target = rate ?? state.sound.rate ?? fallbackRate;
  if (state.decoded?.rate === target) return state.decoded;
  if (pcm && pcm.rate === target) {
    thread.setSamples(pcm.interleaved, pcm.count);
    state.decoded = { rate: target, channelCount: pcm.count, length: pcm.interleaved.length / pcm.count };
    return state.decoded;
  }
  setStatus(`${pcm ? 'Converting' : 'Decoding'} at ${target} Hz...`);
  const { channels, length } = pcm ? await resampleTo(pcm, target) : await decodeAt(state.sound, target);
  thread.setSound(channels);
  state.decoded = { rate: target, channelCount: channels.length, length };
  return state.decoded;
}

// ---- Encoding -------------------------------------------------------------

function readSettings() {
  const rate = wantedRate();
  if (rate !== null && !(Number.isInteger(rate) && rate >= 3000 && rate <= 768000)) {
    throw new Error('the rate must be a whole number of Hz from 3000 to 768000, or empty for the file\'s own');
  }
  return {
    rate,
    channel: Number($('channel').value),
    channelCount: state.decoded?.channelCount ?? 1,
    quality: Number($('quality').value),
    mode: Number($('mode').value),
    marks: parseKindMarks($('kinds').value),
    endFrame: $('end-frame').checked,
  };
}

// Settings that give the same input to the encoder share one row of results.
const keyOf = (s) => JSON.stringify([s.rate, s.channel, s.mode, s.marks, s.endFrame]);

async function encodeAt(settings, quality) {
  await decodedAt(settings.rate);
  const rate = state.decoded.rate;
  const label = `${qualityNames[quality]} at ${rate} Hz`;
  setStatus(`Encoding (${label})...`);
  $('progress').value = 0;
  const result = await thread.encode(
    { channel: settings.channel, quality, mode: settings.mode, kinds: settings.marks, endFrame: settings.endFrame },
    (fraction) => {
      if (fraction === null) {
        $('progress').removeAttribute('value');
        setStatus(`Encoding (${label}) in one call: no progress to show until it is done...`);
        return;
      }
      $('progress').value = fraction;
      setStatus(`Encoding (${label}): ${Math.floor(fraction * 100)}%`);
    },
  );
  $('progress').value = 1;
  Object.assign(result, { rate, quality, settings: { ...settings, quality }, snr: wholeSnr(result) });
  const key = keyOf(settings);
  if (!state.results.has(key)) state.results.set(key, []);
  state.results.get(key)[quality] = result;
  return result;
}

async function runEncodes(qualities) {
  let settings;
  try {
    settings = readSettings();
  } catch (error) {
    setStatus(`Cannot encode: ${error.message}`);
    return;
  }
  setBusy(true);
  try {
    let shown = null;
    for (const quality of qualities) {
      const done = state.results.get(keyOf(settings))?.[quality];
      const result = done ?? (await encodeAt(settings, quality));
      if (quality === settings.quality || !shown) shown = result;
    }
    show(shown);
    const split = shown.segments ? ` (${shown.segments} segments on ${shown.threads} threads)` : '';
    setStatus(`Encoded: ${qualityNames[shown.quality]}, ${formatDb(shown.snr)} SNR${split}.`);
  } catch (error) {
    setStatus(error.message === 'cancelled' ? 'Cancelled.' : `Cannot encode: ${error.message}`);
  } finally {
    setBusy(false);
  }
}

function setBusy(busy) {
  state.busy = busy;
  $('encode').disabled = busy || !state.sound;
  $('compare').disabled = busy || !state.sound;
  $('cancel').disabled = !busy;
  document.body.dataset.state = busy ? 'encoding' : state.shown ? 'encoded' : 'idle';
}

// ---- Showing a result -----------------------------------------------------

function show(result) {
  player.stop();
  state.shown = result;
  player.setSamples('original', result.original, result.rate);
  player.setSamples('decoded', result.decoded, result.rate, result.original.length);
  for (const id of ['play-original', 'play-decoded', 'switch', 'stop', 'play-repeat']) $(id).disabled = false;
  const seconds = result.original.length / result.rate;
  if (!$('repeat-end').value || Number($('repeat-end').value) > seconds) $('repeat-end').value = seconds.toFixed(2);
  $('overview').setAttribute('aria-valuemax', String(result.blockCount - 1));
  chooseBlock(Math.min(state.block, Math.max(0, result.blockCount - 1)));
  showSnrTable();
  showWorstBlocks(result);
  showDownload(result);
}

function chooseBlock(block) {
  const result = state.shown;
  if (!result) return;
  state.block = Math.max(0, Math.min(block, result.blockCount - 1));
  const seconds = (state.block * blockSamples) / result.rate;
  $('overview').setAttribute('aria-valuenow', String(state.block));
  $('overview').setAttribute('aria-valuetext', `block ${state.block}, ${seconds.toFixed(2)} s`);
  const p = result.predictors[state.block];
  const s = result.shifts[state.block];
  const blockSnr = formatDb(snr(result.signal[state.block], result.error[state.block]));
  $('detail-info').textContent =
    `Block ${state.block} at ${seconds.toFixed(3)} s: predictor ${p}, shift ${s}, SNR ${blockSnr}. ` +
    `Close view: blocks ${detailStart(result, state.block)} to ` +
    `${Math.min(result.blockCount, detailStart(result, state.block) + detailBlocks) - 1}.`;
  draw();
}

function draw() {
  if (!state.shown) return;
  drawOverview($('overview'), state.shown, state.block);
  drawDetail($('detail'), state.shown, state.block);
}

function showSnrTable() {
  const row = state.results.get(keyOf(state.shown.settings)) ?? [];
  renderSnrTable($('snr-table').tBodies[0], row, state.shown, show, (quality) => {
    $('quality').value = String(quality);
    runEncodes([quality]);
  });
}

function showWorstBlocks(result) {
  renderWorstBlocks($('worst'), worstBlocks(result, worstCount), result.rate, (block, seconds) => {
    chooseBlock(block);
    player.seek(Math.max(0, seconds - 0.5));
    $('overview').focus();
  });
}

function showDownload(result) {
  renderDownload({ link: $('download'), command: $('command'), note: $('rate-note') }, result, state.sound);
}

// ---- Listening ------------------------------------------------------------

function showPlayState() {
  const playing = player.playing;
  $('play-original').setAttribute('aria-pressed', String(playing === 'original'));
  $('play-decoded').setAttribute('aria-pressed', String(playing === 'decoded'));
  updatePosition();
  if (playing && playing !== 'repeated') requestAnimationFrame(followPlayback);
}

function updatePosition() {
  $('position').textContent = `${player.position().toFixed(2)} s${player.playing ? ` (${player.playing})` : ''}`;
}

function followPlayback() {
  if (!player.playing || player.playing === 'repeated' || !state.shown) return;
  updatePosition();
  const block = Math.floor((player.position() * state.shown.rate) / blockSamples);
  if (block !== state.block) chooseBlock(block);
  requestAnimationFrame(followPlayback);
}

async function playRepeated() {
  const result = state.shown;
  const rate = result.rate;
  const from = Number($('repeat-start').value);
  const to = Number($('repeat-end').value);
  const passes = Math.max(2, Math.min(16, Math.round(Number($('repeat-passes').value)) || 4));
  const first = Math.max(0, Math.floor((from * rate) / blockSamples));
  const last = Math.min(result.blockCount - 1, Math.ceil((to * rate) / blockSamples) - 1);
  if (!(last >= first)) {
    $('repeat-info').textContent = 'The section must end after it starts, within the sound.';
    return;
  }
  const { samples } = await thread.repeat(result.frames, first, last, passes);
  player.setSamples('repeated', samples, rate);
  player.play('repeated', 0);
  const sectionSamples = (last - first + 1) * blockSamples;
  const start = first * blockSamples;
  const measured = Math.min(seamBlocks * blockSamples, sectionSamples, result.original.length - start);
  const firstPass = snrOver(result.original, start, samples, 0, measured);
  const seam = snrOver(result.original, start, samples, sectionSamples, measured);
  $('repeat-info').textContent =
    `Blocks ${first} to ${last}, ${passes} passes. Over the first ${Math.ceil(measured / blockSamples)} blocks: ` +
    `${formatDb(firstPass)} SNR on the first pass, ${formatDb(seam)} after the jump back.`;
}

// ---- Wiring ---------------------------------------------------------------

function wire() {
  $('legend').append(
    ...predictorColours.map((colour, p) => {
      const item = document.createElement('span');
      item.className = 'swatch';
      item.style.setProperty('--swatch', colour);
      item.textContent = String(p);
      return item;
    }),
  );
  $('file').addEventListener('change', (event) => takeFile(event.target.files[0]));
  const zone = $('drop-zone');
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    takeFile(event.dataTransfer.files[0]);
  });
  $('settings').addEventListener('submit', (event) => {
    event.preventDefault();
    runEncodes([Number($('quality').value)]);
  });
  $('compare').addEventListener('click', () => runEncodes([0, 1, 2]));
  $('cancel').addEventListener('click', () => thread.cancel());
  $('play-original').addEventListener('click', () => player.play('original'));
  $('play-decoded').addEventListener('click', () => player.play('decoded'));
  $('switch').addEventListener('click', () => player.switchSides());
  $('stop').addEventListener('click', () => player.stop());
  $('play-repeat').addEventListener('click', () => playRepeated());
  const overview = $('overview');
  const seekToBlock = (block) => {
    chooseBlock(block);
    player.seek((state.block * blockSamples) / state.shown.rate);
  };
  overview.addEventListener('click', (event) => {
    if (!state.shown) return;
    const box = overview.getBoundingClientRect();
    seekToBlock(Math.floor(((event.clientX - box.left) / box.width) * state.shown.blockCount));
  });
  overview.addEventListener('keydown', (event) => {
    if (!state.shown) return;
    const count = state.shown.blockCount;
    const step = Math.max(1, Math.round(count / 200));
    const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowDown: -1, ArrowUp: 1, PageDown: -10 * step, PageUp: 10 * step };
    if (event.key in moves) seekToBlock(state.block + (Math.abs(moves[event.key]) === 1 ? moves[event.key] * step : moves[event.key]));
    else if (event.key === 'Home') seekToBlock(0);
    else if (event.key === 'End') seekToBlock(count - 1);
    else return;
    event.preventDefault();
  });
  // One-key listening, except while typing in a field.
  document.addEventListener('keydown', (event) => {
    if (!state.shown || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.target.closest('input, select, textarea')) return;
    const keys = { s: () => player.switchSides(), a: () => player.play('original'), b: () => player.play('decoded'), Escape: () => player.stop() };
    const action = keys[event.key];
    if (action) {
      action();
      event.preventDefault();
    }
  });
  new ResizeObserver(() => draw()).observe(overview);
  thread.version().then((version) => ($('version').textContent = version));
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('service-worker.js').catch(() => {});
  setBusy(false);
}

wire();
