// The page: a sound in, two settings encoded side by side, and what lies
// between the sound and the frames to hear and see. This file wires the
// parts together: reading (sound-input.js), the two sides' encoders
// (compare.js), the waveform view (waveform-view.js), listening (player.js)
// and the panels (result-panels.js).
import { Comparison } from './compare.js';
import { qualityNames, framesName } from './command-line.js';
import { settingNamed, valueProblem } from './setting-values.js';
import { parseKindMarks } from './kind-marks.js';
import { blockSamples } from './format.js';
import { formatDb, worstBlocks } from './measures.js';
import { Player } from './player.js';
import { rateNote, renderDownload, renderSnrRow, renderWorstBlocks, settingsText } from './result-panels.js';
import { decodeAt, fallbackRate, looksLikeMpeg, readSoundFile, resampleTo } from './sound-input.js';
import { predictorColours, WaveformView } from './waveform-view.js';
import { describeFailure, logFailure, setFieldError } from './field-errors.js';

const $ = (id) => document.getElementById(id);
// The rate field takes what the command's --rate takes.
$('rate').min = String(settingNamed('rate').lowest);
$('rate').max = String(settingNamed('rate').highest);
const sideNames = ['a', 'b'];
const sideColours = { a: '#0b4f8a', b: '#8a2b0b' };
const sideLabel = (name) => name.toUpperCase();
const worstCount = 10;
const seamBlocks = 4; // blocks after the jump whose SNR tells how the seam sounds
const repeatHint = 'Set a repeated section above to hear its seam.';

const state = {
  sound: null, // the file: { name, file, header, rate, pcm }, pcm its samples as the command reads them, or null
  decoded: null, // the encoder threads' sound: { rate, channelCount, length }
  results: { a: null, b: null },
  errors: { a: null, b: null },
  failure: null, // the page's own failure, shown until another file is chosen
  downloads: { a: null, b: null }, // what each side's download link holds: { result, outName }
};

const player = new Player(() => showPlayState());
const view = new WaveformView($('view'), { onChoose: (block, how) => blockChosen(block, how) });
view.onViewChange = () => showViewInfo();
const comparison = new Comparison(sideNames, {
  prepare: () => prepareSound(),
  settingsOf: (name) => readSettings(name),
  jobOf: (settings) => jobOf(settings),
  onStart: (name, settings) => sideStarted(name, settings),
  onProgress: (name, fraction) => sideProgress(name, fraction),
  onResult: (name, result, { more } = {}) => sideDone(name, result, more),
  onError: (name, error) => sideFailed(name, error),
  onFailure: (error) => showFailure(error),
});

function setStatus(text) {
  if (state.failure) return;
  $('status').textContent = text;
}

// A failure of the page itself (not of a file or a setting): said in the
// status, which keeps it until another file is chosen, and on the console
// with its stack.
function showFailure(error) {
  console.error(error?.stack ?? String(error));
  const message = String(error?.message ?? error);
  state.failure = message;
  const status = $('status');
  status.textContent = `Something went wrong on the page: ${message}. Choose the file again to start afresh.`;
  status.classList.add('error');
  status.setAttribute('role', 'alert');
  document.body.dataset.state = 'failed';
}

function clearFailure() {
  state.failure = null;
  $('status').classList.remove('error');
  $('status').setAttribute('role', 'status');
}

// ---- Sound in -------------------------------------------------------------

// Everything shown of a sound goes: a new file, or a file that failed.
function clearSound() {
  comparison.forget();
  player.stop();
  for (const name of ['original', 'input', 'repeated', ...sideNames, ...sideNames.map((n) => `${n}-error`)]) player.forget(name);
  state.sound = null;
  state.decoded = null;
  state.inputKey = null;
  state.broughtIntoView = false;
  view.clear();
  fillChannels(1);
  for (const name of sideNames) clearSide(name, '');
  $('results').hidden = true;
  $('downloads').hidden = true;
  $('sound-info').textContent = '';
  $('view-info').textContent = '';
  $('repeat-info').textContent = repeatHint;
  $('encode').disabled = true;
  setStatus('');
}

function showFileError(file, message) {
  $('file-error').textContent = `${file.name}: ${message}`;
  $('file-error').hidden = false;
  $('file').setAttribute('aria-invalid', 'true');
  $('drop-zone').classList.add('invalid');
  $('start').hidden = false;
  setStatus(`Cannot read ${file.name}: ${message}`);
}

function clearFileError() {
  $('file-error').hidden = true;
  $('file-error').textContent = '';
  $('file').removeAttribute('aria-invalid');
  $('drop-zone').classList.remove('invalid');
}

async function takeFile(file) {
  if (!file) return;
  performance.mark('pelorin: file chosen');
  clearFailure();
  clearSound();
  clearFileError();
  setStatus(`Reading ${file.name}...`);
  try {
    const sound = await readSoundFile(file);
    sound.pcm = await readAsCommand(sound);
    performance.mark('pelorin: file read');
    if (sound.pcm) sound.rate = sound.pcm.rate;
    state.sound = sound;
    await decodedAt(wantedRate() ?? sound.rate ?? fallbackRate);
  } catch (error) {
    logFailure(error);
    clearSound();
    showFileError(file, describeFailure(error));
    return;
  }
  const { rate, channelCount, length } = state.decoded;
  const own = state.sound.rate ? `${state.sound.rate} Hz` : `a rate the page cannot read (decoded at ${rate} Hz)`;
  const reader = state.sound.pcm ? 'read as the command reads it' : 'read by the browser\'s decoder';
  $('sound-info').textContent =
    `${file.name}: ${channelCount} channel${channelCount > 1 ? 's' : ''}, ${own}, ` +
    `${(length / rate).toFixed(2)} s, ${length} samples per channel, ${reader}.`;
  fillChannels(channelCount);
  $('start').hidden = true;
  $('encode').disabled = false;
  setStatus('Ready: encoding both sides...');
  comparison.schedule(0);
}

// The file through the command's reader: its samples, or null for a lossy
// file (or an MP3, which the command's libsndfile reads and the page's
// does not) that the browser's decoder is to read. Throws the command's
// reason for a file it refuses.
async function readAsCommand(sound) {
  try {
    const read = await comparison.read(sound.file);
    return read.lossy ? null : { rate: read.rate, count: read.count, interleaved: read.interleaved };
  } catch (error) {
    if (error.message !== 'cancelled' && looksLikeMpeg(sound.header)) return null;
    throw error;
  }
}

function fillChannels(count) {
  const select = $('channel');
  select.replaceChildren();
  if (count > 1) select.append(new Option('mix: the mean of all channels', '0'));
  for (let c = 1; c <= count; c++) select.append(new Option(`channel ${c}`, String(c)));
  select.disabled = count < 2;
}

// The rate asked for, or null for "as the file"; a rate the command would
// refuse is marked, in the command's words for its --rate.
function wantedRate() {
  const text = $('rate').value.trim();
  const problem = text === '' ? null : valueProblem('rate', text);
  setFieldError($('rate'), $('rate-error'), problem ? `--rate ${text} ${problem}` : null);
  if (problem) throw Object.assign(new Error('the rate field is not a rate'), { field: 'rate' });
  return text === '' ? null : Number(text);
}

// The sound at rate for both sides' threads and for listening: the file's
// own samples where the rate is the file's, else converted (or decoded) by
// the browser.
async function decodedAt(rate) {
  if (state.decoded?.rate === rate) return;
  const { pcm } = state.sound;
  if (pcm && pcm.rate === rate) {
    comparison.setSamples(pcm.interleaved, pcm.count);
    state.decoded = { rate, channelCount: pcm.count, length: pcm.interleaved.length / pcm.count };
    player.setSound('original', () => {
      const channels = [];
      for (let c = 0; c < pcm.count; c++) {
        channels.push(Float32Array.from({ length: state.decoded.length }, (_, n) => pcm.interleaved[n * pcm.count + c] / 32768));
      }
      return channels;
    }, rate);
    return;
  }
  setStatus(`${pcm ? 'Converting' : 'Decoding'} at ${rate} Hz...`);
  const { channels, length } = pcm ? await resampleTo(pcm, rate) : await decodeAt(state.sound, rate);
  comparison.setSound(channels);
  state.decoded = { rate, channelCount: channels.length, length };
  player.setSound('original', () => channels, rate);
}

async function prepareSound() {
  if (!state.sound) throw new Error('no sound');
  await decodedAt(wantedRate() ?? state.sound.rate ?? fallbackRate);
}

// ---- Settings -------------------------------------------------------------

// The repeated section as typed, checked against the sound: null when both
// fields are empty.
function readRepeat() {
  const startText = $('repeat-start').value.trim();
  const endText = $('repeat-end').value.trim();
  const fields = [$('repeat-start'), $('repeat-end'), $('repeat-kinds')];
  const fail = (message, field) => {
    setFieldError(field, $('repeat-error'), message, fields);
    throw Object.assign(new Error(message), { field: 'repeat' });
  };
  setFieldError(null, $('repeat-error'), null, fields);
  $('repeat-note').hidden = true;
  if (startText === '' && endText === '') return null;
  const { rate, length } = state.decoded;
  const start = Number(startText || '0');
  const end = Number(endText);
  if (endText === '' || !Number.isFinite(end)) fail('give the section\'s end in seconds (To), or empty both fields for no section', $('repeat-end'));
  if (!Number.isFinite(start) || start < 0) fail('the section\'s start (From) must be 0 s or later', $('repeat-start'));
  // In the command's words, with From as START and To as END.
  const named = `--repeat ${start}s:${end}s`;
  if (end <= start) fail(`${named}: END must come after START (START is the first sample repeated, END the one after the last)`, $('repeat-end'));
  const startSample = Math.round(start * rate);
  const endSample = Math.round(end * rate);
  if (endSample <= startSample) {
    fail(`${named} is samples ${startSample}:${endSample} at ${rate} Hz, which holds no samples: END must come after START`, $('repeat-end'));
  }
  if (endSample > length) {
    fail(`${named} ends past the sound's end: it has ${length} samples, and END is the sample after the last one repeated`, $('repeat-end'));
  }
  showMisalignment(startSample, endSample);
  const kinds = /^\s*([0-4])\s*,\s*([0-4])\s*$/.exec($('repeat-kinds').value);
  if (!kinds) {
    fail(`--repeat-kinds ${$('repeat-kinds').value.trim()}: expected FIRST,LAST, two kinds 0 to 4 as --kind takes, for example 1,2`,
      $('repeat-kinds'));
  }
  return {
    start, end, kinds: `${kinds[1]},${kinds[2]}`,
    firstBlock: Math.floor(startSample / blockSamples), endBlock: Math.ceil(endSample / blockSamples),
    firstKind: Number(kinds[1]), lastKind: Number(kinds[2]),
  };
}

// As the command warns: a section that is not whole blocks from a block
// boundary cannot repeat exactly, the player jumping by part of a block.
function showMisalignment(startSample, endSample) {
  const inside = startSample % blockSamples !== 0;
  const partial = (endSample - startSample) % blockSamples !== 0;
  if (!inside && !partial) return;
  const where = [inside && `starts inside block ${Math.floor(startSample / blockSamples)}`,
    partial && `is not a whole number of blocks of ${blockSamples}`].filter(Boolean).join(' and ');
  $('repeat-note').textContent = `The section (samples ${startSample} to ${endSample}) ${where}, so it cannot repeat ` +
    'exactly: the player jumps by part of a block. The command warns the same; its --align-repeat resamples the ' +
    'sound so that the section is whole blocks on a boundary.';
  $('repeat-note').hidden = false;
}

function readSettings(name) {
  let marks;
  try {
    marks = parseKindMarks($(`${name}-kinds`).value);
    setFieldError($(`${name}-kinds`), $(`${name}-kinds-error`), null);
  } catch (error) {
    setFieldError($(`${name}-kinds`), $(`${name}-kinds-error`), error.message);
    throw Object.assign(error, { field: 'kinds' });
  }
  return {
    rate: wantedRate(),
    channel: Number($('channel').value),
    channelCount: state.decoded.channelCount,
    quality: Number($(`${name}-quality`).value),
    // At reference there is nothing to shape: the box is then left out.
    noiseShaping: $(`${name}-noise-shaping`).checked && Number($(`${name}-quality`).value) !== 0,
    mode: Number($(`${name}-mode`).value),
    marks,
    endFrame: $('end-frame').checked,
    repeat: readRepeat(),
  };
}

// The fields each side has of its own, and what each holds (a box its tick).
const sideFields = ['quality', 'noise-shaping', 'mode', 'kinds'];
const fieldKey = (field) => (field === 'noise-shaping' ? 'checked' : 'value');

function copySettings(from, to) {
  for (const field of sideFields) $(`${to}-${field}`)[fieldKey(field)] = $(`${from}-${field}`)[fieldKey(field)];
  if (state.sound) comparison.schedule(0);
}

// A's settings to B and B's to A; kept results make it immediate.
function swapSides() {
  for (const field of sideFields) {
    const key = fieldKey(field);
    const a = $(`a-${field}`)[key];
    $(`a-${field}`)[key] = $(`b-${field}`)[key];
    $(`b-${field}`)[key] = a;
  }
  if (state.sound) comparison.schedule(0);
}

// What the encoder thread is asked: the section's kinds are marks of their own.
function jobOf(settings) {
  const kinds = [...settings.marks];
  const { repeat } = settings;
  if (repeat) {
    kinds.push({ block: repeat.firstBlock, kind: repeat.firstKind, label: '--repeat-kinds (the repeated section\'s first block)' });
    kinds.push({ block: repeat.endBlock - 1, kind: repeat.lastKind, label: '--repeat-kinds (the repeated section\'s last block)' });
  }
  return {
    channel: settings.channel, quality: settings.quality, noiseShaping: settings.noiseShaping, mode: settings.mode,
    kinds, endFrame: settings.endFrame,
    repeat: repeat && { firstBlock: repeat.firstBlock, endBlock: repeat.endBlock },
  };
}

// ---- The sides --------------------------------------------------------------

function clearSide(name, text) {
  state.results[name] = null;
  player.forget(name);
  player.forget(`${name}-error`);
  renderSnrRow(document.querySelector(`#snr-table tr[data-side="${name}"]`), null, text);
  $(`${name}-worst`).replaceChildren();
  renderDownload(downloadParts(name), null, null, '', sideLabel(name));
  state.downloads[name] = null;
  $(`${name}-command`).textContent = '';
  $(`${name}-status`).textContent = text;
  $(`${name}-status`).classList.remove('error');
  $(`${name}-status`).removeAttribute('role');
  $(`${name}-status`).setAttribute('role', 'status');
  $(`${name}-progress`).value = 0;
  $(`play-repeat-${name}`).disabled = true;
}

const downloadParts = (name) => ({ link: $(`${name}-download`), command: $(`${name}-command`), copy: $(`${name}-copy`) });

function sideStarted(name, settings) {
  clearSide(name, `Encoding (${qualityNames[settings.quality]})...`);
  state.errors[name] = null;
  $('cancel').disabled = false;
  showResults();
  showSides();
  showOverall();
}

// The section of results is shown once a side starts to encode, so that the
// page is laid out again while the encoder works rather than when the result
// comes, and the view then knows its size and draws at once.
function showResults() {
  if (!$('results').hidden) return;
  // A sound of no samples has frames (the end frame) but nothing to draw.
  const empty = state.decoded.length === 0;
  $('view').hidden = empty;
  $('view-tools').hidden = empty;
  $('empty-note').hidden = !empty;
  $('results').hidden = false;
}

function sideProgress(name, fraction) {
  const label = `Encoding (${qualityNames[comparisonSettings(name)?.quality ?? 1]})`;
  if (fraction === null) {
    $(`${name}-progress`).removeAttribute('value');
    $(`${name}-status`).textContent = `${label} in one call: no progress to show until it is done...`;
    return;
  }
  $(`${name}-progress`).value = fraction;
  $(`${name}-status`).textContent = `${label}: ${Math.floor(fraction * 100)}%`;
}

function comparisonSettings(name) {
  try {
    return readSettings(name);
  } catch {
    return null;
  }
}

// more: the other side's result of the same frames follows at once, and
// the view is drawn then, once for both.
function sideDone(name, result, more = false) {
  // For the page's benchmark (bench/page_speed.mjs), as the marks of the view's drawing.
  performance.mark(`pelorin: ${name} received`, { detail: result.steps });
  state.results[name] = result;
  state.errors[name] = null;
  const { rate } = state.decoded;
  $(`${name}-progress`).value = 1;
  const split = result.segments ? ` (${result.segments} segments on ${result.threads} threads)` : '';
  const shaped = result.settings.noiseShaping ? ' with noise shaping' : '';
  $(`${name}-status`).textContent =
    `Encoded: ${qualityNames[result.settings.quality]}${shaped}, ${formatDb(result.snr)} SNR${split}.`;
  renderSnrRow(document.querySelector(`#snr-table tr[data-side="${name}"]`), result);
  // Found once for a result that both sides show.
  result.worst ??= worstBlocks(result, worstCount);
  renderWorstBlocks($(`${name}-worst`), result.worst, rate, (block, seconds) => {
    view.choose(block, 'list');
    player.seek(Math.max(0, seconds - 0.5));
    $('view').focus();
  });
  // Both, as a side's name depends on the other's settings; a download made
  // already for the same frames and name stays.
  for (const each of sideNames) {
    const shown = state.results[each];
    const outName = shown && outNameOf(each, shown.settings);
    if (!shown || (state.downloads[each]?.result === shown && state.downloads[each].outName === outName)) continue;
    renderDownload(downloadParts(each), shown, state.sound, outName, sideLabel(each));
    state.downloads[each] = { result: shown, outName };
  }
  $('rate-note').textContent = rateNote(state.sound, rate);
  player.setSamples(name, result.decoded, rate, result.original.length);
  const gain = 10 ** (Number($('error-gain').value) / 20);
  const error = () => {
    const values = new Int32Array(result.original.length);
    for (let i = 0; i < values.length; i++) values[i] = result.decoded[i] - result.original[i];
    return values;
  };
  player.setSound(`${name}-error`, () => {
    const values = error();
    return [Float32Array.from(values, (value) => Math.max(-1, Math.min(1, (value * gain) / 32768)))];
  }, rate);
  $(`play-repeat-${name}`).disabled = !result.settings.repeat;
  if (more) {
    showOverall();
    return;
  }
  showResults();
  $('downloads').hidden = false;
  // The first result of a file is brought into view, once: a later change of
  // a setting leaves the page where the person has scrolled it. Before the
  // drawing, so that the page's layout is done when the view is drawn.
  if (!state.broughtIntoView) {
    state.broughtIntoView = true;
    $('results').scrollIntoView({ block: 'start' });
  }
  // Both sides encode the same channel at the same rate: the first result of
  // a channel gives the view and the player its samples.
  const inputKey = JSON.stringify([result.settings.channel, rate]);
  if (state.inputKey !== inputKey) {
    state.inputKey = inputKey;
    view.setSound(result.original, rate, result.extremes?.[0]);
    player.setSamples('input', result.original, rate);
  }
  showSides();
  showOverall();
}

// The name a side's frames download under: the command's name for the
// file's frames, with the channel encoded where the file has several, then
// the side's quality, or where both sides have one quality the side too.
// It comes from the settings of both sides, never from which finished first.
function outNameOf(name, settings) {
  const stem = framesName(state.sound.name).replace(/\.frames$/, '');
  const channel = settings.channelCount > 1 ? (settings.channel > 0 ? `.channel${settings.channel}` : '.mix') : '';
  const other = comparisonSettings(name === 'a' ? 'b' : 'a');
  const quality = qualityNames[settings.quality];
  const same = !other || other.quality === settings.quality;
  return `${stem}${channel}.${quality}${same ? `-${name}` : ''}.frames`;
}

function sideFailed(name, error) {
  if (error.message === 'cancelled' || error.message === 'no sound') return;
  logFailure(error);
  clearSide(name, '');
  state.errors[name] = error;
  if (error.field === 'kinds' || /kind/.test(error.message)) {
    setFieldError($(`${name}-kinds`), $(`${name}-kinds-error`), error.message);
  }
  const status = $(`${name}-status`);
  status.textContent = `Cannot encode: ${describeFailure(error)}`;
  status.classList.add('error');
  status.setAttribute('role', 'alert');
  showSides();
  showOverall();
}

function showSides() {
  if (!view.length) return;
  view.setSides(sideNames.map((name) => {
    const result = state.results[name];
    const label = result
      ? `${sideLabel(name)}: ${settingsText(result.settings)}, ${formatDb(result.snr)}`
      : sideLabel(name);
    return { label, colour: sideColours[name], result,
      waiting: state.errors[name] ? 'not encoded: see the settings' : 'encoding...' };
  }));
  showViewInfo();
}

function showOverall() {
  if (state.failure) return;
  const busy = comparison.busy;
  $('cancel').disabled = !busy;
  document.body.dataset.state = busy ? 'encoding' : state.results.a || state.results.b ? 'encoded' : 'idle';
  if (busy) {
    setStatus('Encoding...');
    return;
  }
  const done = sideNames.filter((name) => state.results[name]).map((name) => {
    const result = state.results[name];
    return `${sideLabel(name)} ${qualityNames[result.settings.quality]} ${formatDb(result.snr)}`;
  });
  const failed = sideNames.filter((name) => state.errors[name]);
  if (failed.length) {
    const which = failed.length === 2 ? 'either side' : `side ${sideLabel(failed[0])}`;
    setStatus(`Cannot encode ${which}: see the settings marked.${done.length ? ` Encoded: ${done.join(', ')}.` : ''}`);
  } else if (done.length) {
    setStatus(`Encoded: ${done.join(', ')}.`);
  }
}

// ---- The view -----------------------------------------------------------------

function blockChosen(block, how) {
  showViewInfo();
  if (how === 'click' || how === 'key') player.seek((block * blockSamples) / state.decoded.rate);
}

function showViewInfo() {
  if (!view.length || !state.decoded) {
    $('view-info').textContent = '';
    return;
  }
  const rate = state.decoded.rate;
  const { block } = view;
  const seconds = (block * blockSamples) / rate;
  const sides = sideNames
    .filter((name) => state.results[name])
    .map((name) => {
      const result = state.results[name];
      return `${sideLabel(name)}: predictor ${result.predictors[block]}, shift ${result.shifts[block]}, ` +
        `SNR ${formatDb(result.blockSnr[block])}`;
    });
  const shown = view.visible();
  const text = `Block ${block} at ${seconds.toFixed(4)} s${sides.length ? ` (${sides.join('; ')})` : ''}. ` +
    `Showing ${(shown.from / rate).toFixed(4)} s to ${(shown.to / rate).toFixed(4)} s, blocks ${shown.firstBlock} to ${shown.lastBlock}.`;
  $('view-info').textContent = text;
  $('view').setAttribute('aria-valuemax', String(Math.max(0, view.blockCount - 1)));
  $('view').setAttribute('aria-valuenow', String(block));
  $('view').setAttribute('aria-valuetext', `block ${block}, ${seconds.toFixed(3)} s`);
}

// ---- Listening ------------------------------------------------------------

// B and C play a side's decoded sound, or its error alone.
function playSide(name) {
  const source = name === 'original' || name === 'input' || !$('error-only').checked ? name : `${name}-error`;
  if (!player.has(source)) return;
  player.play(source, player.position());
}

function showPlayState() {
  const playing = player.playing?.replace(/-error$/, '');
  for (const button of document.querySelectorAll('[data-play]')) {
    button.setAttribute('aria-pressed', String(button.dataset.play === playing));
  }
  updatePosition();
  // The repeated section is marked while its loop plays.
  const { loop } = player;
  view.setSection(loop && player.playing ? { from: loop.start * state.decoded.rate, to: (loop.start + loop.length) * state.decoded.rate } : null);
  if (player.playing) requestAnimationFrame(followPlayback);
  else view.setPlayhead(null);
}

// What plays, as the position says it: a side by its letter.
function playingLabel(name) {
  if (!name) return null;
  const side = /^(a|b)(-error)?$/.exec(name);
  if (!side) return name;
  return side[2] ? `${sideLabel(side[1])}'s error` : sideLabel(side[1]);
}

function updatePosition() {
  const position = player.position();
  const what = player.loop ? `loop, pass ${player.pass()} of ${player.loop.passes}` : playingLabel(player.playing);
  $('position').textContent = `${position.toFixed(2)} s${what ? ` (${what})` : ''}`;
}

function followPlayback() {
  if (!player.playing || !state.decoded) return;
  updatePosition();
  view.setPlayhead(player.position());
  requestAnimationFrame(followPlayback);
}

async function playRepeated(name) {
  const result = state.results[name];
  const repeat = result?.settings.repeat;
  if (!repeat) return;
  const rate = state.decoded.rate;
  const passes = Math.max(2, Math.min(16, Math.round(Number($('repeat-passes').value)) || 4));
  const first = repeat.firstBlock;
  const last = repeat.endBlock - 1;
  // Measured on the samples as they play, against the input.
  const sectionSamples = (last - first + 1) * blockSamples;
  const start = first * blockSamples;
  const measured = Math.min(seamBlocks * blockSamples, sectionSamples, result.original.length - start);
  const input = result.original.slice(start, start + measured);
  const { samples, firstPass, afterJump } = await comparison.thread(name).repeat(result.frames, first, last, passes, input);
  player.setSamples('repeated', samples, rate);
  const length = ((last - first + 1) * blockSamples) / rate;
  player.play('repeated', 0, { start: (first * blockSamples) / rate, length, passes });
  $('repeat-info').textContent =
    `Blocks ${first} to ${last} of the ${sideLabel(name)} frames, ${passes} passes. Over the first ${Math.ceil(measured / blockSamples)} ` +
    `blocks as played: ${formatDb(firstPass)} SNR on the first pass, ${formatDb(afterJump)} after the jump back.`;
}

// ---- Wiring ---------------------------------------------------------------

function wire() {
  // What no handler of the page's own catches still reaches the status.
  window.addEventListener('error', (event) => showFailure(event.error ?? event.message));
  window.addEventListener('unhandledrejection', (event) => showFailure(event.reason));
  $('legend').append(
    ...predictorColours.map((colour, p) => {
      const item = document.createElement('span');
      item.className = 'swatch';
      item.style.setProperty('--swatch', colour);
      item.textContent = String(p);
      return item;
    }),
  );
  $('file').addEventListener('change', (event) => takeFile(event.target.files[0]).catch(showFailure));
  const zone = $('drop-zone');
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    takeFile(event.dataTransfer.files[0]).catch(showFailure);
  });
  // Any change of a setting re-encodes the sides it changes, by itself.
  const settings = $('settings');
  const changed = (event) => {
    if (!state.sound || event.target.id === 'file') return;
    comparison.schedule();
  };
  settings.addEventListener('input', changed);
  settings.addEventListener('change', changed);
  settings.addEventListener('submit', (event) => {
    event.preventDefault();
    if (state.sound) comparison.start(comparison.update());
  });
  $('cancel').addEventListener('click', () => {
    comparison.cancel();
    for (const name of sideNames) if (!state.results[name]) clearSide(name, 'Cancelled.');
    setStatus('Cancelled.');
    showOverall();
    setStatus('Cancelled.');
  });
  for (const button of document.querySelectorAll('[data-play]')) {
    button.addEventListener('click', () => playSide(button.dataset.play));
  }
  $('error-only').addEventListener('change', () => {
    if (player.playing && !player.loop && player.playing !== 'original' && player.playing !== 'input') {
      playSide(player.playing.replace(/-error$/, ''));
    }
  });
  $('error-gain').addEventListener('change', () => {
    for (const name of sideNames) if (state.results[name]) sideDone(name, state.results[name]);
  });
  $('stop').addEventListener('click', () => player.stop());
  for (const name of sideNames) {
    $(`play-repeat-${name}`).addEventListener('click', () => playRepeated(name).catch(showFailure));
    $(`${name}-copy`).addEventListener('click', async () => {
      const text = $(`${name}-command`).textContent;
      try {
        await navigator.clipboard.writeText(text);
        $(`${name}-copy`).textContent = 'Copied';
      } catch {
        // Without clipboard access, the command is selected for the user to copy.
        getSelection().selectAllChildren($(`${name}-command`));
        $(`${name}-copy`).textContent = 'Selected: press Ctrl+C';
      }
      setTimeout(() => ($(`${name}-copy`).textContent = 'Copy the command'), 2000);
    });
  }
  $('zoom-in').addEventListener('click', () => view.zoom(0.5));
  $('zoom-out').addEventListener('click', () => view.zoom(2));
  $('zoom-block').addEventListener('click', () => view.zoomToBlock());
  $('zoom-all').addEventListener('click', () => view.showAll());
  $('spectrogram').addEventListener('change', (event) => view.setSpectrogram(event.target.checked));
  const showSplit = () => {
    const split = $('compare').value === 'split';
    $('split').disabled = !split;
    view.setSplit(split ? Number($('split').value) / 100 : null);
  };
  $('compare').addEventListener('change', showSplit);
  $('split').addEventListener('input', showSplit);
  $('copy-a-to-b').addEventListener('click', () => copySettings('a', 'b'));
  $('copy-b-to-a').addEventListener('click', () => copySettings('b', 'a'));
  $('swap').addEventListener('click', () => swapSides());
  // One-key listening, except while typing in a field.
  document.addEventListener('keydown', (event) => {
    if (!view.length || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.target.closest('input, select, textarea')) return;
    const keys = {
      o: () => playSide('original'), a: () => playSide('a'), b: () => playSide('b'), m: () => playSide('input'),
      Escape: () => player.stop(),
    };
    const action = keys[event.key.length === 1 ? event.key.toLowerCase() : event.key];
    if (action) {
      action();
      event.preventDefault();
    }
  });
  new ResizeObserver(([entry]) => view.resized(entry.contentRect.width, entry.contentRect.height)).observe($('view'));
  comparison.thread('a').version().then((version) => ($('version').textContent = version)).catch(showFailure);
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('service-worker.js')
      .then(() => navigator.serviceWorker.ready)
      .then(() => ($('offline').textContent = 'Ready to work offline: this page and its encoder are stored in the browser.'))
      .catch(() => ($('offline').textContent = 'This browser cannot keep the page for offline use.'));
  } else {
    $('offline').textContent = 'This browser cannot keep the page for offline use.';
  }
  for (const name of sideNames) clearSide(name, '');
}

wire();
