// Drives the browser page in headless Chromium as a person would: a
// generated WAV goes in through the file input, the page encodes it at the
// settings of its left and right sides, and the frames each side downloads
// must be byte for byte those of the command line that side shows, run with
// the pelorin command; the SNR it shows must be the one of the command's
// frames, and a repeated section's seam the one the command reports. Then
// the waveform view's zoom and scroll, the keyboard, bad files, and the page
// offline. Keeps screenshots of the first view, a comparison, a deep zoom
// and an error.
//
// Usage: node page_test.mjs URL PELORIN ARTIFACT-DIR NODE-MODULES-DIR SERVER-PID
// (the server is stopped at the end, to see the page work offline).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { readWav16, writeWav } from './wav.mjs';

const [url, pelorin, artifacts, modules, serverPid] = process.argv.slice(2);
const puppeteer = createRequire(join(resolve(modules), 'index.js'))('puppeteer-core');
const downloads = join(resolve(artifacts), 'downloads');
rmSync(artifacts, { recursive: true, force: true });
mkdirSync(downloads, { recursive: true });

// ---- The sounds -------------------------------------------------------------

let seed = 12345;
const noise = () => {
  seed = (seed * 1103515245 + 12345) >>> 0;
  return seed / 2 ** 31 - 1;
};
const clip16 = (value) => Math.max(-32768, Math.min(32767, Math.round(value)));
// Halves away from zero, as the command rounds.
const roundAway = (value) => Math.sign(value) * Math.round(Math.abs(value));
const fullScaleTo16 = (value) => Math.max(-32768, Math.min(32767, roundAway(value * 32768)));

// Music-like on channel 2 (decaying notes, hiss, a clipped burst), a chirp
// on channel 1; a length that is not a whole number of blocks.
function musicLike(rate, length) {
  const left = [];
  const right = [];
  for (let n = 0; n < length; n++) {
    const t = n / rate;
    left.push(clip16(12000 * Math.sin(2 * Math.PI * (200 + 2000 * t) * t)));
    const note = Math.floor(t * 4);
    const decay = Math.exp(-6 * (t - note / 4));
    const tone = 9000 * decay * Math.sin(2 * Math.PI * 220 * (1 + note * 0.25) * t);
    const burst = t > 0.6 && t < 0.65 ? 40000 * Math.sign(Math.sin(2 * Math.PI * 500 * t)) : 0;
    right.push(clip16(tone + burst + 300 * noise()));
  }
  return { left, right };
}

// Floats that land on halves of a 16-bit step, and beyond full scale, so that
// rounding and clipping, and the rounding of the mean, all show.
function floatsOnTies(rate, length) {
  const a = [];
  const b = [];
  for (let n = 0; n < length; n++) {
    const s = 0.5 * Math.sin((2 * Math.PI * 330 * n) / rate) + 0.05 * noise();
    const step = Math.round(s * 32768);
    a.push(n % 3 === 0 ? (step + 0.5) / 32768 : s);
    b.push(n % 97 === 0 ? 1.25 : n % 89 === 0 ? -1.5 : (Math.round(-s * 20000) + (n % 2 ? 0.5 : 0)) / 32768);
  }
  return { a, b };
}

const side = (quality, mode = 1, kinds = '') => ({ quality, mode, kinds });

function writeSounds() {
  const sounds = {};
  {
    const rate = 22050;
    const { left, right } = musicLike(rate, rate + 13);
    const path = join(artifacts, 'music.wav');
    writeWav(path, { rate, bits: 16, channels: [left, right] });
    sounds.music = { path, rate, original: Int16Array.from(right) };
  }
  {
    const rate = 16000;
    const { a, b } = floatsOnTies(rate, 9600);
    const path = join(artifacts, 'ties.wav');
    writeWav(path, { rate, bits: 32, float: true, channels: [a, b] });
    const mean = a.map((x, n) => roundAway((fullScaleTo16(Math.fround(x)) + fullScaleTo16(Math.fround(b[n]))) / 2));
    sounds.ties = { path, rate, original: Int16Array.from(mean) };
  }
  {
    const rate = 8000;
    const values = [];
    for (let n = 0; n < 2405; n++) {
      const v = Math.round(3e6 * Math.sin((2 * Math.PI * 440 * n) / rate) + 2e5 * noise());
      values.push(n % 5 === 0 ? (v & ~0xff) | 0x80 : v); // a low byte of 0x80 is half a 16-bit step
    }
    const path = join(artifacts, 'deep.wav');
    writeWav(path, { rate, bits: 24, channels: [values] });
    sounds.deep = { path, rate, original: Int16Array.from(values, (v) => fullScaleTo16(v / 8388608)) };
  }
  return sounds;
}

// Each case: a sound, the shared settings, and each side's.
function comparisonCases(sounds) {
  return [
    { name: '16-bit stereo, channel 2: high with mode 2 and kinds against max', sound: sounds.music, channel: 2,
      endFrame: true, left: side('high', 2, '0:1, last:4, 3:2'), right: side('max', 2) },
    { name: 'float stereo on rounding ties, mixed, no end frame: max against reference', sound: sounds.ties, channel: 0,
      endFrame: false, left: side('max'), right: side('reference', 4, 'last:3') },
    { name: '24-bit mono: reference with a block marked twice with one kind against high', sound: sounds.deep,
      channel: null, endFrame: true, left: side('reference', 3, '5:3, 5:3'), right: side('high', 4) },
  ];
}

// ---- The command ---------------------------------------------------------------

// Runs the command line a side shows, on the test's own copy of the file,
// writing to out; returns the frames and the --json record.
function runShownCommand(shown, sound, out) {
  assert.doesNotMatch(shown, /'/, `the command line needs no quoting here: ${shown}`);
  const words = shown.split(/\s+/);
  assert.deepEqual(words.slice(0, 2), ['pelorin', 'encode'], shown);
  const at = words.indexOf('-o');
  assert.ok(at > 0, `no -o in ${shown}`);
  const args = ['encode', sound.path, ...words.slice(3, at), '-o', out, '--json'];
  const run = spawnSync(pelorin, args, { encoding: 'utf8' });
  assert.equal(run.status, 0, `${shown}: ${run.stderr}`);
  return { frames: readFileSync(out), record: JSON.parse(run.stdout.split('\n')[0]) };
}

function commandSnr(sound, frames) {
  const wav = frames.replace(/\.frames$/, '.decoded.wav');
  execFileSync(pelorin, ['decode', frames, '-o', wav, '--rate', String(sound.rate)]);
  const decoded = readWav16(readFileSync(wav));
  let signal = 0;
  let error = 0;
  sound.original.forEach((wanted, n) => {
    signal += wanted * wanted;
    error += (decoded[n] - wanted) ** 2;
  });
  return 10 * Math.log10(signal / error);
}

// The problem the command states for a file it refuses: "pelorin: PATH: PROBLEM".
function commandRefusal(path) {
  const run = spawnSync(pelorin, ['encode', path, '--channel', '1', '-o', join(artifacts, 'refused.frames')], { encoding: 'utf8' });
  assert.notEqual(run.status, 0, `the command encodes ${path}`);
  const line = run.stderr.trim().split('\n').pop();
  return line.slice(line.indexOf(`${path}: `) + path.length + 2);
}

// ---- The page ---------------------------------------------------------------

async function launch() {
  try {
    return await puppeteer.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      // As root, Chromium runs only without its sandbox.
      args: ['--no-sandbox', '--disable-dev-shm-usage', '--autoplay-policy=no-user-gesture-required'],
    });
  } catch (error) {
    console.log(`test-web: SKIPPED: Chromium cannot start here: ${error.message.split('\n')[0]}`);
    process.exit(0);
  }
}

const text = (page, selector) => page.$eval(selector, (element) => element.textContent);
const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// Until both sides are encoded (the status says so) at the settings asked.
async function waitForBoth(page, expected = {}) {
  await page.waitForFunction(
    (wanted) => {
      const status = document.getElementById('status').textContent;
      if (status.startsWith('Cannot')) return true;
      if (!status.startsWith('Encoded')) return false;
      return Object.entries(wanted).every(([name, settings]) =>
        document.querySelector(`#snr-table tr[data-side="${name}"] .settings-cell`).textContent.startsWith(settings));
    },
    { timeout: 120000 },
    expected,
  );
  const status = await text(page, '#status');
  assert.ok(status.startsWith('Encoded'), `page says: ${status}`);
}

async function openPage(browser, width = 1280) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.setViewport({ width, height: 1000 });
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(url, { waitUntil: 'load' });
  return { page, errors };
}

async function download(page, selector) {
  const name = await page.$eval(selector, (link) => link.download);
  const file = join(downloads, name);
  rmSync(file, { force: true });
  await page.click(selector);
  for (let waited = 0; waited < 10000; waited += 100) {
    if (existsSync(file) && !readdirSync(downloads).some((entry) => entry.endsWith('.crdownload'))) {
      return readFileSync(file);
    }
    await pause(100);
  }
  throw new Error(`no download of ${name}`);
}

async function setSide(page, name, { quality, mode, kinds }) {
  await page.select(`#${name}-quality`, String(['reference', 'high', 'max'].indexOf(quality)));
  await page.select(`#${name}-mode`, String(mode));
  await page.$eval(`#${name}-kinds`, (field, value) => (field.value = value), kinds);
}

// Each side's download against the command line it shows, and its SNR
// against the command's frames; with a section, its seam against the
// command's report.
async function checkSides(page, testCase) {
  for (const name of ['left', 'right']) {
    const fromPage = await download(page, `#${name}-download`);
    const shown = await text(page, `#${name}-command`);
    const out = join(artifacts, `${testCase.sound.path.split('/').pop()}.${name}.frames`);
    const { frames, record } = runShownCommand(shown, testCase.sound, out);
    const differ = fromPage.findIndex((byte, i) => byte !== frames[i]);
    assert.ok(fromPage.equals(frames),
      `${name}: the page's ${fromPage.length} bytes differ from those of "${shown}" (${frames.length})` +
        (differ >= 0 ? ` first at byte ${differ} (block ${Math.floor(differ / 16)})` : ''));
    const expected = commandSnr(testCase.sound, out);
    const row = `#snr-table tr[data-side="${name}"]`;
    const snrShown = await text(page, `${row} td.snr`);
    assert.match(snrShown, /^-?\d+\.\d\d dB$/, `the SNR cell of ${name} reads "${snrShown}"`);
    assert.ok(Math.abs(parseFloat(snrShown) - expected) <= 0.0051,
      `${name}: the page shows ${snrShown}, the command's frames give ${expected.toFixed(4)} dB`);
    if (testCase.repeat) {
      assert.match(shown, new RegExp(`--repeat ${testCase.repeat.start}s:${testCase.repeat.end}s --repeat-kinds 1,2`), shown);
      const seam = record.seam ?? assert.fail(`the command reports no seam for ${shown}`);
      const first = await text(page, `${row} td.seam-first`);
      const after = await text(page, `${row} td.seam-after`);
      assert.equal(first, `${seam.first_pass_snr_db.toFixed(2)} dB over ${seam.blocks} blocks`, `${name}: first pass`);
      assert.equal(after, `${seam.seam_snr_db.toFixed(2)} dB`, `${name}: after the jump`);
    }
  }
}

async function comparisonCase(browser, testCase, index) {
  const { page, errors } = await openPage(browser);
  if (index === 0) await page.screenshot({ path: join(artifacts, 'page-first-view.png') });
  await (await page.waitForSelector('#file')).uploadFile(testCase.sound.path);
  await waitForBoth(page);
  if (testCase.channel !== null) await page.select('#channel', String(testCase.channel));
  if (!testCase.endFrame) await page.click('#end-frame');
  await setSide(page, 'left', testCase.left);
  await setSide(page, 'right', testCase.right);
  await page.click('#encode');
  const settings = (s) => `${s.quality}, mode ${s.mode}`;
  await waitForBoth(page, { left: settings(testCase.left), right: settings(testCase.right) });
  await checkSides(page, testCase);
  if (index === 0) {
    // A worst stretch chosen from the list is the view's block.
    const worst = await text(page, '#left-worst li:first-child button');
    await page.click('#left-worst li:first-child button');
    const block = /^blocks? (\d+)/.exec(worst)[1];
    assert.ok((await text(page, '#view-info')).startsWith(`Block ${block} at`), 'the worst block is not the one shown');
    await page.screenshot({ path: join(artifacts, 'page-compare.png'), fullPage: true });
  }
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// A section typed in re-encodes both sides by itself (no button pressed),
// their downloads are those of the command line with --repeat, and the seam
// the page shows is the command's. The loop then plays, its position moving.
async function repeatCase(browser, sounds) {
  const { page, errors } = await openPage(browser);
  await (await page.$('#file')).uploadFile(sounds.music.path);
  await waitForBoth(page);
  await page.select('#channel', '2');
  await page.type('#repeat-start', '0.3');
  await page.type('#repeat-end', '0.55');
  await page.waitForFunction(() => document.querySelector('#snr-table tr[data-side="right"] .seam-first').textContent.includes('dB'),
    { timeout: 60000 });
  await waitForBoth(page);
  const testCase = { sound: sounds.music, repeat: { start: '0.3', end: '0.55' } };
  await checkSides(page, testCase);
  await page.click('#play-repeat-left');
  await page.waitForFunction(() => /loop, pass 2 of 4/.test(document.getElementById('position').textContent), { timeout: 10000 });
  const position = parseFloat(await text(page, '#position'));
  assert.ok(position >= 0.3 && position <= 0.56, `the loop's position reads ${position} s, outside the section`);
  await page.click('#stop');

  // A section past the sound's end is said beside the field, not clamped,
  // and nothing is encoded for it.
  await page.$eval('#repeat-end', (field) => (field.value = ''));
  await page.type('#repeat-end', '5');
  await page.waitForFunction(() => !document.getElementById('repeat-error').hidden, { timeout: 5000 });
  assert.match(await text(page, '#repeat-error'), /ends past the sound's end: it has 22063 samples/);
  assert.equal(await page.$eval('#repeat-end', (field) => field.getAttribute('aria-invalid')), 'true');
  assert.equal(await page.$eval('#repeat-end', (field) => field.value), '5', 'the end was changed');
  assert.equal(await page.$eval('#left-download', (link) => link.getAttribute('aria-disabled')), 'true');
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// The wheel zooms down to single samples; a drag scrolls; the ruler then
// shows the time and the number of the block in view, and a click chooses
// the block under the pointer.
async function zoomCase(browser, sounds) {
  const { page, errors } = await openPage(browser);
  await (await page.$('#file')).uploadFile(sounds.music.path);
  await waitForBoth(page);
  const rate = sounds.music.rate;
  await page.$eval('#view', (canvas) => canvas.scrollIntoView({ block: 'center' }));
  const box = await (await page.$('#view')).boundingBox();
  const view = async () => (await page.$eval('#view', (canvas) => canvas.dataset.view)).split(':').map(Number);
  const [, whole] = await view();
  assert.ok(Math.abs(whole - sounds.music.original.length) < 1, `the first view shows samples to ${whole}`);
  await page.mouse.move(box.x + box.width * 0.6, box.y + 200);
  for (let i = 0; i < 12; i++) await page.mouse.wheel({ deltaY: -500 });
  const [from, to] = await view();
  assert.ok(to - from <= 2 * 28, `zoomed in as far as it goes, the view still spans ${to - from} samples`);
  assert.ok(Math.abs((from + to) / 2 - 0.6 * whole) < 60, `the zoom did not stay at the pointer: ${from} to ${to}`);
  // Dragging to the left moves later into the sound.
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.6 - 240, box.y + 200, { steps: 6 });
  await page.mouse.up();
  const [dragFrom, dragTo] = await view();
  assert.ok(dragFrom > from + 5, `a drag to the left moved the view from ${from} to ${dragFrom}`);
  const labels = (await page.$eval('#view', (canvas) => canvas.dataset.ruler)).split('|');
  const times = labels.filter((label) => label.endsWith(' s')).map(parseFloat);
  const blocks = labels.filter((label) => label.startsWith('block ')).map((label) => Number(label.slice(6)));
  assert.ok(times.length && times.every((t) => t * rate >= dragFrom - 1 && t * rate <= dragTo + 1), `times ${times} outside the view`);
  assert.ok(blocks.length && blocks.every((b) => b * 28 >= dragFrom - 1 && b * 28 <= dragTo), `blocks ${blocks} outside the view`);
  await page.mouse.click(box.x + box.width / 2, box.y + 200);
  const block = Math.floor((dragFrom + (dragTo - dragFrom) / 2) / 28);
  const info = await text(page, '#view-info');
  assert.ok(info.startsWith(`Block ${block} at ${((block * 28) / rate).toFixed(4)} s`), `a click chose: ${info}`);
  await page.screenshot({ path: join(artifacts, 'page-zoom.png'), clip: { x: 0, y: Math.max(0, box.y - 60), width: 1280, height: Math.min(1000, box.height + 150) } });
  // The spectrogram draws over the same view.
  await page.click('#spectrogram');
  assert.deepEqual(await view(), [dragFrom, dragTo], 'the spectrogram moved the view');
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// Keyboard only: Tab reaches every control once a result is shown; the
// view's keys step one block, ten with Shift, a screen with Page Down; A, B
// and C switch between original, left and right at the same position.
async function keyboardCase(browser, sounds) {
  const { page } = await openPage(browser);
  await (await page.$('#file')).uploadFile(sounds.music.path);
  await waitForBoth(page);
  const controls = await page.$$eval('button:not(:disabled), select:not(:disabled), input:not(:disabled), a[href], [tabindex="0"]',
    (elements) => elements.filter((element) => element.offsetParent !== null).map((element) => element.id));
  const reached = new Set();
  await page.focus('#file');
  for (let i = 0; i < 3 * controls.length; i++) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => document.activeElement.id));
  }
  assert.deepEqual(controls.filter((id) => !reached.has(id)), [], 'controls Tab does not reach');

  await page.focus('#view');
  const block = async () => Number(await page.$eval('#view', (canvas) => canvas.getAttribute('aria-valuenow')));
  await page.keyboard.press('Home');
  await page.keyboard.press('+');
  await page.keyboard.press('+');
  const [from, to] = (await page.$eval('#view', (canvas) => canvas.dataset.view)).split(':').map(Number);
  const screen = Math.floor((to - from) / 28);
  const steps = [
    [['ArrowRight'], 1], [['ArrowRight'], 2], [['ArrowLeft'], 1], [['Shift', 'ArrowRight'], 11],
    [['PageDown'], 11 + screen], [['PageUp'], 11], [['End'], 787], [['Home'], 0],
  ];
  for (const [keys, expected] of steps) {
    for (const key of keys) await page.keyboard.down(key);
    for (const key of [...keys].reverse()) await page.keyboard.up(key);
    assert.equal(await block(), expected, `after ${keys.join('+')}`);
  }
  const position = async () => await text(page, '#position');
  await page.keyboard.press('a');
  await page.waitForFunction(() => parseFloat(document.getElementById('position').textContent) > 0.1, { timeout: 10000 });
  for (const [key, name] of [['b', 'left'], ['c', 'right'], ['a', 'original']]) {
    const before = parseFloat(await position());
    await page.keyboard.press(key);
    const after = await position();
    assert.match(after, new RegExp(`\\(${name}\\)$`), `${key} did not play ${name}`);
    assert.ok(parseFloat(after) >= before, `${key} went back from ${before} s to ${after}`);
  }
  await page.keyboard.press('Escape');
  assert.doesNotMatch(await position(), /\(/, 'Escape did not stop');
  await page.close();
}

// Each bad file from a trial: the message beside the file is the command's,
// announced, and nothing of the sound before it is left: no drawing, no
// download, Encode disabled.
async function badFileCase(browser, sounds) {
  const bad = (name, bytes) => {
    const path = join(artifacts, name);
    writeFileSync(path, bytes);
    return path;
  };
  const music = readFileSync(sounds.music.path);
  const absurd = Buffer.from(music);
  absurd.writeUInt32LE(4000000000, 24);
  const cases = [
    ['a file of 0 bytes', bad('empty.wav', Buffer.alloc(0))],
    ['text renamed .wav', bad('words.wav', Buffer.from('These are words, not samples.\n'))],
    ['a header promising more than the file holds', bad('short.wav', music.subarray(0, 3000))],
    ['a header with an absurd rate', bad('rate.wav', absurd)],
  ];
  const { page } = await openPage(browser);
  await (await page.$('#file')).uploadFile(sounds.music.path);
  await waitForBoth(page);
  let failed = [];
  for (const [name, path] of cases) {
    const file = path.split('/').pop();
    await (await page.$('#file')).uploadFile(path);
    // Until the page refuses the file, or takes it.
    await page.waitForFunction((prefix) => {
      const message = document.getElementById('file-error');
      return (!message.hidden && message.textContent.startsWith(prefix)) ||
        document.getElementById('sound-info').textContent.startsWith(prefix);
    }, { timeout: 10000 }, `${file}: `);
    const shown = await text(page, '#file-error');
    const state = await page.evaluate(() => ({
      role: document.getElementById('file-error').getAttribute('role'),
      invalid: document.getElementById('file').getAttribute('aria-invalid'),
      results: document.getElementById('results').hidden,
      downloads: ['left-download', 'right-download'].map((id) => document.getElementById(id).hasAttribute('href')),
      encode: document.getElementById('encode').disabled,
      commands: document.getElementById('left-command').textContent + document.getElementById('right-command').textContent,
    }));
    for (const check of [
      () => assert.deepEqual(state, { role: 'alert', invalid: 'true', results: true, downloads: [false, false], encode: true, commands: '' },
        `${name}: what is left on the page`),
      () => assert.equal(shown, `${file}: ${commandRefusal(path)}`, `${name}: the page's message`),
    ]) {
      try {
        check();
      } catch (error) {
        failed.push(error.message);
      }
    }
    if (name === 'a header promising more than the file holds') await page.screenshot({ path: join(artifacts, 'page-error.png') });
  }
  await page.close();
  assert.deepEqual(failed, []);
}

// Once loaded, the page works with its server gone: it says it is ready
// offline, reloads from its offline copy and still encodes.
async function offlineCase(browser, sounds) {
  const { page } = await openPage(browser);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 10000 });
  await page.waitForFunction(() => document.getElementById('offline').textContent.startsWith('Ready to work offline'), { timeout: 10000 });
  process.kill(Number(serverPid));
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('version').textContent !== '', { timeout: 10000 });
  await (await page.$('#file')).uploadFile(sounds.deep.path);
  await waitForBoth(page);
  await page.close();
}

const browser = await launch();
let failed = 0;
const sounds = writeSounds();
const checks = [
  ...comparisonCases(sounds).map((testCase, index) => [testCase.name, () => comparisonCase(browser, testCase, index)]),
  ['a repeated section: encoded as the command\'s --repeat, its seam, its loop, and an end past the sound', () => repeatCase(browser, sounds)],
  ['zoom and scroll down to a block, the ruler and a click', () => zoomCase(browser, sounds)],
  ['keyboard: every control, the view\'s keys, A/B/C listening', () => keyboardCase(browser, sounds)],
  ['bad files: the command\'s message, and nothing left of the sound before', () => badFileCase(browser, sounds)],
  ['offline: the server stopped, the page reloads and encodes', () => offlineCase(browser, sounds)],
];
try {
  for (const [name, check] of checks) {
    try {
      await check();
      console.log(`ok: ${name}`);
    } catch (error) {
      failed++;
      console.log(`FAILED: ${name}: ${error.message}`);
    }
  }
} finally {
  await browser.close();
}
console.log(failed ? `test-web: ${failed} case(s) failed` : `test-web: all cases pass; screenshots in ${artifacts}`);
process.exit(failed ? 1 : 0);
