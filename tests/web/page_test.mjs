// Drives the browser page in headless Chromium as a person would. For each
// cell of the doors' table (tests/doors/table.json, its sounds made by
// tests/doors/doors.py), and for the page's own music-like sound, a file goes
// in through the file input, the page encodes
// it at the settings of its sides A and B, and the frames each side
// downloads must be byte for byte those of the command line that side
// shows, run with the pelorin command on the same file; the SNR and the
// sample count it shows must be the command's, and a repeated section's
// seam the one the command reports. Files the command refuses must be
// refused by the page with the command's words, beside the file, and nothing
// of the sound before may stay on the page. Then the waveform view's zoom
// and scroll, the keyboard, and the page offline. Keeps screenshots of the
// first view, a comparison, a deep zoom and an error.
//
// The page's own WAV files are written here, and the refused FLAC by
// libsndfile through Debian's python3-soundfile.
//
// Usage: node page_test.mjs URL PELORIN ARTIFACT-DIR NODE-MODULES-DIR SERVER-PID
// (the server is stopped at the end, to see the page work offline).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { encodeSettings } from '../../web/encode-settings.js';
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
const clip = (value, bits) => Math.max(-(2 ** (bits - 1)), Math.min(2 ** (bits - 1) - 1, Math.round(value)));
const clip16 = (value) => clip(value, 16);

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
  return [left, right];
}

// Floats that land on halves of a 16-bit step, and beyond full scale, so that
// rounding and clipping, and the rounding of the mean, all show.
function floatsOnTies(rate, length) {
  const a = [];
  const b = [];
  for (let n = 0; n < length; n++) {
    const s = 0.5 * Math.sin((2 * Math.PI * 330 * n) / rate) + 0.05 * noise();
    const step = Math.round(s * (n % 560 < 280 ? 32768 : 8));
    a.push(n % 3 === 0 ? (step + 0.5) / 32768 : s);
    b.push(n % 97 === 0 ? 1.25 : n % 89 === 0 ? -1.5 : (Math.round(-s * 20000) + (n % 2 ? 0.5 : 0)) / 32768);
  }
  return [a, b];
}

// A long tone with hiss at 8 kHz: more blocks than one segment at max.
function long(rate, length) {
  return [Array.from({ length }, (_, n) => clip16(14000 * Math.sin((2 * Math.PI * 220 * n) / rate) * Math.sin(n / 9000) + 400 * noise()))];
}

// The samples of a WAV written again by libsndfile (Debian's python3-soundfile),
// as integers for PCM and as floats otherwise, so that nothing is converted.
function convert(from, to, format, subtype) {
  const script = `
import sys, soundfile
data, rate = soundfile.read(sys.argv[1], dtype='float64' if sys.argv[4] in ('FLOAT', 'DOUBLE') else 'int32', always_2d=True)
soundfile.write(sys.argv[2], data, rate, format=sys.argv[3], subtype=sys.argv[4])`;
  const result = spawnSync('/usr/bin/python3', ['-c', script, from, to, format, subtype], { encoding: 'utf8' });
  assert.equal(result.status, 0, `python3-soundfile could not write ${to}: ${result.stderr}`);
  return to;
}

const file = (name) => join(artifacts, name);
function wav(name, rate, bits, channels, options = {}) {
  writeWav(file(name), { rate, bits, channels, ...options });
  return file(name);
}

// Each sound with the page's settings for it; channel null for a mono file.
// a and b are the sides' settings; then, where given, side A
// is changed to the third (re-encoded by itself, no button pressed). The
// first is also the repeat's, the keyboard's and the screenshot's.
const side = (quality, mode = 1, kinds = '', noiseShaping = false) => ({ quality, mode, kinds, noiseShaping });

// The doors' table's cells, one case per stream (a split cell's channels
// each; a repeated section is repeatCase's), after the page's own
// music-like sound, which the repeat, zoom, keyboard and screenshot cases
// use. Side A takes the cell's first quality, B its second
// (or another), a third is encoded after; each with the cell's mode and
// kinds. channel: null for a mono file, 0 for the mix.
function encodeCases() {
  const music = musicLike(22050, 22063);
  const doors = join(dirname(fileURLToPath(import.meta.url)), '..', 'doors');
  const made = spawnSync('/usr/bin/python3', [join(doors, 'doors.py'), 'make', artifacts], { encoding: 'utf8' });
  assert.equal(made.status, 0, `doors.py could not make the table's sounds: ${made.stderr}`);
  const paths = made.stdout.trim().split('\n');
  const { cells } = JSON.parse(readFileSync(join(doors, 'table.json'), 'utf8'));
  const fromTable = cells.filter((cell) => !cell.repeat).flatMap((cell) => {
    const path = paths.find((one) => basename(one).startsWith(`${cell.name}.`));
    const channels = cell.stream === 'split' ? Array.from({ length: cell.channels }, (_, c) => c + 1)
      : [cell.stream === 'mix' ? 0 : cell.stream];
    const [a, b = a === 'reference' ? 'high' : 'reference', then] = cell.qualities;
    const blocks = Math.ceil(cell.length / 28);
    const shaped = Boolean(cell.noise_shaping);  // its box ticked on both sides; reference leaves it out
    return channels.map((channel) => ({
      name: `table: ${cell.name}${cell.stream === 'split' ? `, channel ${channel}` : ''}: ${cell.qualities.join(', ')}`,
      cell: cell.name, path, rate: cell.rate, channel, endFrame: cell.end_frame,
      a: side(a, cell.mode, cell.kinds, shaped), b: side(b, cell.mode, cell.kinds, shaped),
      ...(then ? { then: side(then, cell.mode, cell.kinds, shaped) } : {}),
      segments: a === 'max' && blocks > 16384 ? Math.ceil(blocks / 16384) : 0,
    }));
  });
  return [
    {
      name: 'music, 16-bit stereo WAV, channel 2: high with mode 2 and kinds against max, then reference',
      path: wav('music.wav', 22050, 16, music), rate: 22050, channel: 2, original: Int16Array.from(music[1]),
      a: side('high', 2, '0:1, last:4, 3:2'), b: side('max', 1), then: side('reference', 2, '0:1, last:4, 3:2'),
      endFrame: true,
    },
    ...fromTable,
  ];
}

// Files the command refuses; the page must give the command's reason.
function refusedCases() {
  const tone = long(16000, 9300);
  const flac = readFileSync(convert(wav('whole.wav', 16000, 16, tone), file('whole.flac'), 'FLAC', 'PCM_16'));
  writeFileSync(file('cut.flac'), flac.subarray(0, flac.length >> 1));
  // A data chunk that says it is empty, with the samples after it.
  const emptyData = readFileSync(wav('empty-data.wav', 16000, 16, tone));
  emptyData.writeUInt32LE(0, 40);
  writeFileSync(file('empty-data.wav'), emptyData);
  writeFileSync(file('empty.wav'), Buffer.alloc(0));
  writeFileSync(file('notes.wav'), 'These are notes, not a sound file.\n'.repeat(20));
  const absurdRate = wav('absurd-rate.wav', 16000, 16, tone);
  const header = readFileSync(absurdRate);
  header.writeUInt32LE(4000000000, 24);
  writeFileSync(absurdRate, header);
  const holed = floatsOnTies(16000, 3000).slice(0, 1);
  holed[0][2345] = NaN;
  return [
    { name: 'a WAV cut short: its header promises 3 minutes, it holds 0.58 s',
      path: wav('cut.wav', 16000, 16, tone, { promisedBytes: 16000 * 2 * 180 }) },
    { name: 'a FLAC file cut short', path: file('cut.flac') },
    { name: 'a header that says it holds no samples, with samples after it', path: file('empty-data.wav') },
    { name: 'an empty file', path: file('empty.wav') },
    { name: 'not a sound file', path: file('notes.wav') },
    { name: 'a header with an absurd rate', path: absurdRate },
    { name: 'a float sample that is not a number', path: wav('nan.wav', 16000, 32, holed, { float: true }) },
  ];
}

// ---- The command ------------------------------------------------------------

// Runs the command line a side shows, on the test's own file, writing to
// out, with any extra options; returns the frames and the command's report
// of them (--json).
function runShownCommand(shown, path, out, extra = []) {
  assert.doesNotMatch(shown, /'/, `the command line needs no quoting here: ${shown}`);
  const words = shown.split(/\s+/);
  assert.deepEqual(words.slice(0, 2), ['pelorin', 'encode'], shown);
  const at = words.indexOf('-o');
  assert.ok(at > 0, `no -o in ${shown}`);
  const args = ['encode', path, ...words.slice(3, at), '-o', out, '--json', '-q', ...extra];
  const run = spawnSync(pelorin, args, { encoding: 'utf8' });
  assert.equal(run.status, 0, `${shown}: ${run.stderr}`);
  return { frames: readFileSync(out), report: JSON.parse(run.stdout.split('\n')[0]) };
}

// Why the command refuses a file: its error line without the file's name.
function commandRefusal(path) {
  const result = spawnSync(pelorin, ['encode', path, '-o', file('refused.frames'), '-q'], { encoding: 'utf8' });
  assert.equal(result.status, 1, `the command takes ${basename(path)}`);
  const prefix = `pelorin: ${path}: `;
  assert.ok(result.stderr.startsWith(prefix), `the command says: ${result.stderr}`);
  return result.stderr.slice(prefix.length).trim();
}

// What the command says of options it refuses for path: its message without
// the command's and the file's names and the pointer to --help.
function commandProblem(options, path) {
  const result = spawnSync(pelorin, ['encode', path, ...options, '-o', file('refused.frames'), '-q'], { encoding: 'utf8' });
  assert.notEqual(result.status, 0, `the command takes ${options.join(' ')}`);
  return result.stderr.trim().replace(/^pelorin: /, '').replace(`${path}: `, '').replace(/ \(see pelorin encode --help\)$/, '');
}

// ---- The page ---------------------------------------------------------------

async function launch() {
  try {
    return await puppeteer.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      // As root, Chromium runs only without its sandbox.
      args: [
        ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
        '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage', '--autoplay-policy=no-user-gesture-required',
      ],
    });
  } catch (error) {
    console.log(`test-web: SKIPPED: Chromium cannot start here: ${error.message.split('\n')[0]}`);
    process.exit(0);
  }
}

const text = (page, selector) => page.$eval(selector, (element) => element.textContent);
const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// Until both sides are encoded (the status says so) at the settings asked,
// or the page says it cannot (unless a refusal from before is to be waited out).
async function waitForBoth(page, expected = {}, stopAtCannot = true) {
  await page.waitForFunction(
    (wanted, stop) => {
      const status = document.getElementById('status').textContent;
      if (status.startsWith('Cannot')) return stop;
      if (!status.startsWith('Encoded')) return false;
      return Object.entries(wanted).every(([name, settings]) =>
        document.querySelector(`#snr-table tr[data-side="${name}"] .settings-cell`).textContent.startsWith(settings));
    },
    { timeout: 120000 },
    expected,
    stopAtCannot,
  );
  const status = await text(page, '#status');
  assert.ok(status.startsWith('Encoded'), `page says: ${status}`);
}

async function openPage(browser, width = 1280, height = 1000) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.setViewport({ width, height });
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

async function setSide(page, name, { quality, mode, kinds, noiseShaping = false }) {
  await page.select(`#${name}-quality`, String(['reference', 'high', 'max'].indexOf(quality)));
  await page.$eval(`#${name}-noise-shaping`, (box, value) => (box.checked = value), noiseShaping);
  await page.select(`#${name}-mode`, String(mode));
  await page.$eval(`#${name}-kinds`, (field, value) => (field.value = value), kinds);
}

// Each side's download against the command line it shows, and its SNR
// against the command's report; with a section, its seam against the
// command's report of the seam.
async function checkSides(page, testCase) {
  const info = await text(page, '#sound-info');
  for (const name of ['a', 'b']) {
    const fromPage = await download(page, `#${name}-download`);
    const shown = await text(page, `#${name}-command`);
    const out = join(artifacts, `${basename(testCase.path)}.${name}.frames`);
    const { frames, report } = runShownCommand(shown, testCase.path, out);
    const differ = fromPage.findIndex((byte, i) => byte !== frames[i]);
    assert.ok(fromPage.equals(frames),
      `${name}: the page's ${fromPage.length} bytes differ from those of "${shown}" (${frames.length})` +
        (differ >= 0 ? ` first at byte ${differ} (block ${Math.floor(differ / 16)})` : ''));
    assert.ok(info.includes(` ${report.samples} samples per channel, read as the command reads it.`), `the page says: ${info}`);
    const row = `#snr-table tr[data-side="${name}"]`;
    const snrShown = await text(page, `${row} td.snr`);
    assert.match(snrShown, /^-?\d+\.\d\d dB$/, `the SNR cell of ${name} reads "${snrShown}"`);
    assert.ok(Math.abs(parseFloat(snrShown) - report.snr_db) <= 0.0101,
      `${name}: the page shows ${snrShown}, the command reports ${report.snr_db} dB`);
    if (testCase.repeat) {
      assert.match(shown, new RegExp(`--repeat ${testCase.repeat.start}s:${testCase.repeat.end}s --repeat-kinds 1,2`), shown);
      const seam = report.seam ?? assert.fail(`the command reports no seam for ${shown}`);
      const first = await text(page, `${row} td.seam-first`);
      const after = await text(page, `${row} td.seam-after`);
      assert.equal(first, `${seam.first_pass_snr_db.toFixed(2)} dB over ${seam.blocks} blocks`, `${name}: first pass`);
      assert.equal(after, `${seam.seam_snr_db.toFixed(2)} dB`, `${name}: after the jump`);
    }
  }
}

const settingsText = (s) => `${s.quality}, mode ${s.mode}`;

async function comparisonCase(browser, testCase, index) {
  const { page, errors } = await openPage(browser);
  if (index === 0) {
    // The first view says what to do, and draws nothing yet.
    assert.deepEqual(await page.evaluate(() => [document.getElementById('start').hidden, document.getElementById('results').hidden]),
      [false, true], 'the first view');
    await page.screenshot({ path: join(artifacts, 'page-first-view.png') });
  }
  await (await page.waitForSelector('#file')).uploadFile(testCase.path);
  await waitForBoth(page);
  if (testCase.channel !== null) await page.select('#channel', String(testCase.channel));
  if (!testCase.endFrame) await page.click('#end-frame');
  await setSide(page, 'a', testCase.a);
  await setSide(page, 'b', testCase.b);
  await page.click('#encode');
  await waitForBoth(page, { a: settingsText(testCase.a), b: settingsText(testCase.b) });
  if (testCase.segments) {
    const threads = Math.min(8, testCase.segments, await page.evaluate(() => navigator.hardwareConcurrency || 1));
    assert.match(await text(page, '#a-status'), new RegExp(`\\(${testCase.segments} segments on ${threads} threads\\)\\.$`));
  }
  await checkSides(page, testCase);
  if (testCase.segments) {
    // The command's segments are the same on one thread as on every core.
    const { frames: serial } = runShownCommand(await text(page, '#a-command'), testCase.path,
      join(artifacts, `${basename(testCase.path)}.j1.frames`), ['-j', '1']);
    assert.ok(serial.equals(await download(page, '#a-download')), 'the command on one thread writes other frames');
    if (!testCase.a.noiseShaping) {
      // The whole sound has many blocks to a pixel: the strip shows each
      // column's mix of predictors, so most columns hold several colours
      // (split, each column shows one side; the unshaped long sound's blocks
      // mix predictors, the shaped one's mostly keep one).
      const mixed = await page.evaluate((colours) => {
        const canvas = document.getElementById('view');
        const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        const wanted = colours.map((hex) => [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16)));
        let columns = 0;
        for (let x = 0; x < width; x++) {
          const seen = new Set();
          for (let y = 0; y < height; y++) {
            const at = (y * width + x) * 4;
            wanted.forEach(([r, g, b], p) => {
              if (data[at] === r && data[at + 1] === g && data[at + 2] === b) seen.add(p);
            });
          }
          if (seen.size > 1) columns++;
        }
        return columns / width;
      }, ['#0072b2', '#d55e00', '#009e73', '#997700', '#aa3377']);
      assert.ok(mixed > 0.5, `only ${(mixed * 100).toFixed(0)}% of the columns show more than one predictor`);
    }
  }
  if (index === 0) {
    await page.screenshot({ path: join(artifacts, 'page-compare.png'), fullPage: true });
    // No choice of a setting is cut off at this width: each option's text fits its field.
    const cut = await page.evaluate(() => {
      const measure = document.createElement('canvas').getContext('2d');
      return [...document.querySelectorAll('select')].flatMap((select) => {
        const style = getComputedStyle(select);
        measure.font = `${style.fontSize} ${style.fontFamily}`;
        // Room for the padding and the arrow of the field.
        const room = select.clientWidth - 28;
        return [...select.options].filter((option) => measure.measureText(option.text).width > room).map((option) => option.text);
      });
    });
    assert.deepEqual(cut, [], 'choices cut off at 1280 px');
    // The copy button puts the command line on the clipboard.
    await browser.defaultBrowserContext().overridePermissions(url, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    await page.click('#a-copy');
    await page.waitForFunction(() => document.getElementById('a-copy').textContent !== 'Copy the command', { timeout: 5000 });
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await text(page, '#a-command'), 'the copied command');
  }
  if (testCase.then) {
    // A change of setting alone encodes that side again.
    await setSide(page, 'a', testCase.then);
    await page.$eval('#a-kinds', (field) => field.dispatchEvent(new Event('input', { bubbles: true })));
    await waitForBoth(page, { a: settingsText(testCase.then), b: settingsText(testCase.b) });
    await checkSides(page, testCase);
  }
  if (index === 0) {
    // A worst stretch chosen from the list is the view's block.
    const worst = await text(page, '#a-worst li:first-child button');
    await page.click('#a-worst li:first-child button');
    const block = /^blocks? (\d+)/.exec(worst)[1];
    assert.ok((await text(page, '#view-info')).startsWith(`Block ${block} at`), 'the worst block is not the one shown');
  }
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// A section typed in re-encodes both sides (high and reference) by itself,
// no button pressed; their downloads are those of the command line with
// --repeat, and the seam the page shows is the command's. The loop then
// plays, its position moving within the section.
async function repeatCase(browser, music) {
  const { page, errors } = await openPage(browser);
  await (await page.$('#file')).uploadFile(music.path);
  await waitForBoth(page);
  await page.select('#channel', '2');
  // At reference the frames do not change for the section, so the jump back
  // lands on a history they were not chosen for: the seam then differs from
  // the first pass, and shows which history the page measures from.
  await page.select('#b-quality', '0');
  await page.type('#repeat-start', '0.3');
  await page.type('#repeat-end', '0.55');
  await page.waitForFunction(() => document.querySelector('#snr-table tr[data-side="b"] .seam-first').textContent.includes('dB'),
    { timeout: 60000 });
  await waitForBoth(page);
  const testCase = { path: music.path, repeat: { start: '0.3', end: '0.55' } };
  assert.match(await text(page, '#repeat-note'), /^The section \(samples 6615 to 12128\) starts inside block 236 and is not a whole number of blocks of 28/);
  await checkSides(page, testCase);
  // The section's edges are drawn on the view while its loop plays, and only then.
  const sectionEdges = () => page.$eval('#view', (canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let count = 0;
    for (let at = 0; at < data.length; at += 4) if (data[at] === 0 && data[at + 1] === 0x70 && data[at + 2] === 0x4e) count++;
    return count;
  });
  assert.equal(await sectionEdges(), 0, 'the section is marked before its loop plays');
  await page.click('#play-repeat-a');
  await page.waitForFunction(() => /loop, pass 2 of 4/.test(document.getElementById('position').textContent), { timeout: 10000 });
  assert.ok(await sectionEdges() > 500, 'the section is not marked while its loop plays');
  const position = parseFloat(await text(page, '#position'));
  assert.ok(position >= 0.3 && position <= 0.56, `the loop's position reads ${position} s, outside the section`);
  await page.click('#stop');
  // Both sides' loops as they play: B is reference, whose seam is poor.
  await page.$eval('#repeat-passes', (element) => (element.value = '2'));
  for (const name of ['a', 'b']) {
    await page.$eval('#repeat-info', (element) => (element.textContent = ''));
    await page.click(`#play-repeat-${name}`);
    await checkRepeat(page, music, join(artifacts, `${basename(music.path)}.${name}.frames`));
    await page.click('#stop');
  }

  // A section past the sound's end is said beside the field, not clamped,
  // and nothing is encoded for it.
  await page.$eval('#repeat-end', (field) => (field.value = ''));
  await page.type('#repeat-end', '5');
  await page.waitForFunction(() => !document.getElementById('repeat-error').hidden, { timeout: 5000 });
  assert.equal(await text(page, '#repeat-error'), commandProblem(['--channel', '2', '--repeat', '0.3s:5s', '--repeat-kinds', '1,2'], music.path));
  assert.equal(await page.$eval('#repeat-end', (field) => field.getAttribute('aria-invalid')), 'true');
  assert.equal(await page.$eval('#repeat-end', (field) => field.value), '5', 'the end was changed');
  assert.equal(await page.$eval('#a-download', (link) => link.getAttribute('aria-disabled')), 'true');
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// A repeated section as the page plays it must be what the command's decoder
// gives for the frames up to the section's end followed by the section again:
// a player that jumps back keeps its decoder history, as a decoder does from
// one frame to the next.
async function checkRepeat(page, testCase, framesPath) {
  await page.waitForFunction(() => document.getElementById('repeat-info').textContent.startsWith('Blocks'));
  const info = await text(page, '#repeat-info');
  const [, first, last, measured, firstPass, afterJump] =
    /^Blocks (\d+) to (\d+) of the \w+ frames, 2 passes\. Over the first (\d+) blocks as played: (-?[\d.]+) dB SNR on the first pass, (-?[\d.]+) dB after the jump back\.$/
      .exec(info) ?? assert.fail(`the repeat reads "${info}"`);
  const frames = readFileSync(framesPath);
  const played = Buffer.concat([frames.subarray(0, (Number(last) + 1) * 16), frames.subarray(Number(first) * 16, (Number(last) + 1) * 16)]);
  const repeated = framesPath.replace(/\.frames$/, '.repeated.frames');
  writeFileSync(repeated, played);
  const wav = repeated.replace(/\.frames$/, '.wav');
  execFileSync(pelorin, ['decode', repeated, '-o', wav, '--rate', String(testCase.rate)]);
  const decoded = readWav16(readFileSync(wav));
  const snrFrom = (start) => {
    let signal = 0;
    let error = 0;
    for (let i = 0; i < Number(measured) * 28; i++) {
      const wanted = testCase.original[Number(first) * 28 + i];
      signal += wanted * wanted;
      error += (decoded[start + i] - wanted) ** 2;
    }
    return 10 * Math.log10(signal / error);
  };
  const sectionEnd = (Number(last) + 1) * 28;
  for (const [name, shown, expected] of [['first pass', firstPass, snrFrom(Number(first) * 28)], ['after the jump', afterJump, snrFrom(sectionEnd)]]) {
    assert.ok(Math.abs(Number(shown) - expected) <= 0.0051, `repeat ${name}: the page shows ${shown} dB, the command's decoder gives ${expected.toFixed(4)}`);
  }
}

// The wheel zooms down to single samples; a drag scrolls; the ruler then
// shows the time and the number of the block in view, and a click chooses
// the block under the pointer.
async function zoomCase(browser, music) {
  const { page, errors } = await openPage(browser);
  await (await page.$('#file')).uploadFile(music.path);
  await waitForBoth(page);
  const rate = music.rate;
  await page.$eval('#view', (canvas) => canvas.scrollIntoView({ block: 'center' }));
  const box = await (await page.$('#view')).boundingBox();
  const view = async () => (await page.$eval('#view', (canvas) => canvas.dataset.view)).split(':').map(Number);
  const [, whole] = await view();
  assert.ok(Math.abs(whole - music.original.length) < 1, `the first view shows samples to ${whole}`);
  // Two fingers spread from 100 px apart to 400 zoom in four times.
  const session = await page.createCDPSession();
  const y = box.y + 200;
  const middle = box.x + box.width / 2;
  const touch = (type, spread) => session.send('Input.dispatchTouchEvent', {
    type, touchPoints: type === 'touchEnd' ? [] : [{ x: middle - spread, y, id: 1 }, { x: middle + spread, y, id: 2 }],
  });
  await touch('touchStart', 50);
  for (const spread of [80, 120, 160, 200]) await touch('touchMove', spread);
  await touch('touchEnd');
  const [pinchFrom, pinchTo] = await view();
  assert.ok(Math.abs((pinchTo - pinchFrom) * 4 - whole) < whole * 0.05, `a pinch to four times shows ${pinchFrom} to ${pinchTo}`);
  await page.click('#zoom-all');
  await page.mouse.move(box.x + box.width * 0.6, box.y + 200);
  for (let i = 0; i < 12; i++) await page.mouse.wheel({ deltaY: -500 });
  const [from, to] = await view();
  assert.ok(to - from <= 2 * 28, `zoomed in as far as it goes, the view still spans ${to - from} samples`);
  // The line below the view speaks of a block in view, not of one the zoom left behind.
  const chosen = Number(/^Block (\d+) at/.exec(await text(page, '#view-info'))?.[1]);
  assert.ok(chosen * 28 + 28 > from && chosen * 28 < to, `after the zoom to ${from} to ${to} the page speaks of block ${chosen}`);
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
  // The clip is in the page's coordinates, the box in the window's.
  const top = box.y + (await page.evaluate(() => window.scrollY));
  await page.screenshot({ path: join(artifacts, 'page-zoom.png'), clip: { x: 0, y: top - 60, width: 1280, height: box.height + 110 } });
  // The spectrogram draws over the same view, its lanes dark where the
  // waveform's are white.
  const dark = () => page.$eval('#view', (canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let count = 0;
    for (let at = 0; at < data.length; at += 4) if (data[at] + data[at + 1] + data[at + 2] < 400 && data[at + 2] > data[at + 1] + 30) count++;
    return count / (data.length / 4);
  });
  await page.click('#spectrogram');
  assert.deepEqual(await view(), [dragFrom, dragTo], 'the spectrogram moved the view');
  await page.click('#zoom-all');
  const spectrogram = await dark();
  // Its frequency axis: white labels and ticks at the left edge of the
  // spectra, whose colours are never white.
  const axis = await page.$eval('#view', (canvas) => {
    const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const white = (x, y) => data[(y * width + x) * 4] === 255 && data[(y * width + x) * 4 + 1] === 255 && data[(y * width + x) * 4 + 2] === 255;
    const dark = (x, y) => data[(y * width + x) * 4] + data[(y * width + x) * 4 + 1] + data[(y * width + x) * 4 + 2] < 400;
    let count = 0;
    for (let y = 0; y < height; y++) {
      // Rows of spectra only: dark a little way in from the edge.
      if (!dark(100, y) || !dark(60, y)) continue;
      for (let x = 0; x < 50; x++) if (white(x, y)) count++;
    }
    return count;
  });
  assert.ok(axis > 100, `the spectra have ${axis} white pixels of a frequency axis`);
  await page.click('#spectrogram');
  const waveform = await dark();
  assert.ok(waveform < 0.15 && spectrogram > 0.4,
    `dark blue pixels: ${(waveform * 100).toFixed(0)}% as a waveform, ${(spectrogram * 100).toFixed(0)}% as a spectrogram`);
  // Every label the ruler draws ends inside the view, deep and whole.
  for (const steps of [0, 9]) {
    for (let i = 0; i < steps; i++) await page.click('#zoom-in');
    const [end, width] = await page.$eval('#view', (canvas) => [Number(canvas.dataset.rulerEnd), canvas.clientWidth]);
    assert.ok(end <= width, `zoomed in ${steps} times, a ruler label runs to ${end} px of ${width}`);
  }
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// The comparison as seen: split, A's decoded line left of the slider and B's
// right of it; the slider moves the split; stacked, both lines everywhere;
// the A − B lane shows where they differ, and goes flat once B takes A's
// settings; a swap trades the sides' settings, and the downloads are named
// by the settings, one name per side and channel.
async function comparisonViewCase(browser, music) {
  const { page, errors } = await openPage(browser, 1280, 800);
  await (await page.$('#file')).uploadFile(music.path);
  await waitForBoth(page);
  await page.select('#channel', '2');
  await page.waitForFunction(() => [...document.querySelectorAll('#a-download, #b-download')]
    .every((link) => link.download.includes('.channel2.')), { timeout: 60000 });
  await waitForBoth(page, { a: 'high', b: 'max' });
  const box = await page.$eval('#view', (canvas) => { const r = canvas.getBoundingClientRect(); return [r.top, r.bottom]; });
  assert.ok(box[0] >= 0 && box[1] <= 800, `the view is not in the window when ready: from ${box[0]} to ${box[1]} px`);
  // Pixels of a colour (within near of it in each component), in vertical
  // strips of the view's width, from the row below on.
  const counts = (colour, strips = 10, near = 0, below = 0) => page.$eval('#view', (canvas, hex, n, within, from) => {
    const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const [r, g, b] = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
    const found = new Array(n).fill(0);
    for (let y = Math.max(0, height - from); y < height; y++) {
      for (let x = 0; x < width; x++) {
        const at = (y * width + x) * 4;
        if (Math.abs(data[at] - r) <= within && Math.abs(data[at + 1] - g) <= within && Math.abs(data[at + 2] - b) <= within) {
          found[Math.floor((x * n) / width)]++;
        }
      }
    }
    return found;
  }, colour, strips, near, below || Infinity);
  const [colourA, colourB, colourDifference] = ['#0b4f8a', '#8a2b0b', '#5b2a86'];
  const sum = (values) => values.reduce((a, b) => a + b, 0);
  let a = await counts(colourA);
  let b = await counts(colourB);
  assert.ok(sum(a.slice(0, 5)) > 200 && sum(a.slice(5)) === 0, `A's pixels by tenths of the view: ${a}`);
  assert.ok(sum(b.slice(5)) > 200 && sum(b.slice(0, 5)) === 0, `B's pixels by tenths of the view: ${b}`);
  await page.$eval('#split', (slider) => {
    slider.value = '20';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  });
  a = await counts(colourA);
  b = await counts(colourB);
  assert.ok(sum(a.slice(2)) === 0 && sum(b.slice(2, 5)) > 100, `after the slider to 20%: A ${a}, B ${b}`);
  await page.select('#compare', 'stacked');
  a = await counts(colourA);
  b = await counts(colourB);
  assert.ok(a.every((count) => count > 0) && b.every((count) => count > 0), `stacked: A ${a}, B ${b}`);
  const names = () => page.$$eval('#a-download, #b-download', (links) => links.map((link) => link.download));
  assert.deepEqual(await names(), ['music.channel2.high.frames', 'music.channel2.max.frames']);
  // The A − B lane is the view's last 64 px, below its title.
  const differing = sum(await counts(colourDifference, 1, 40, 64));

  // B takes A's settings: one encode, and no difference left.
  await page.$eval('#a-kinds', (field) => (field.value = '0:1'));
  await page.click('#copy-a-to-b');
  await waitForBoth(page, { a: 'high, mode 1, kinds 0:1', b: 'high, mode 1, kinds 0:1' });
  const agreeing = sum(await counts(colourDifference, 1, 40, 64));
  assert.ok(agreeing < differing / 5, `the A − B lane has ${agreeing} pixels of its colour with the sides alike, ${differing} apart`);
  assert.deepEqual(await names(), ['music.channel2.high-a.frames', 'music.channel2.high-b.frames']);

  // A swap: each side's settings and result go to the other, at once.
  await page.select('#b-quality', '0');
  await waitForBoth(page, { a: 'high', b: 'reference' });
  await page.click('#swap');
  await waitForBoth(page, { a: 'reference', b: 'high' });
  assert.deepEqual(await names(), ['music.channel2.reference.frames', 'music.channel2.high.frames']);
  await page.select('#compare', 'split');
  await page.$eval('#results', (section) => section.scrollIntoView({ block: 'start' }));
  await page.screenshot({ path: join(artifacts, 'page-split.png') });
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// No failure is lost. A side whose settings are wrong before a file is
// chosen leaves the other side to encode, draw and play, and the page says
// which side it cannot encode (it once stayed at "Encoding..." for good, the
// first result's drawing failing out of sight); a failure of the page's own
// (here its drawing) is said in the status and left on the console.
async function failuresCase(browser, music) {
  const { page, errors } = await openPage(browser);
  const consoleErrors = [];
  page.on('console', (message) => message.type() === 'error' && consoleErrors.push(message.text()));
  await page.$eval('#a-kinds', (field) => (field.value = '0:9'));
  await (await page.$('#file')).uploadFile(music.path);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Cannot encode'), { timeout: 60000 });
  assert.match(await text(page, '#status'), /^Cannot encode side A: see the settings marked\. Encoded: B max /);
  assert.match(await text(page, '#a-kinds-error'), /KIND must be 0 to 4/);
  await page.click('#play-input');
  await page.waitForFunction(() => /\(input\)$/.test(document.getElementById('position').textContent), { timeout: 5000 });
  await page.click('#stop');
  assert.deepEqual([errors, consoleErrors], [[], []], 'failures on the page');

  await page.evaluate(() => {
    CanvasRenderingContext2D.prototype.drawImage = () => {
      throw new Error('the canvas cannot draw');
    };
  });
  await page.$eval('#a-kinds', (field) => {
    field.value = '';
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForFunction(() => document.body.dataset.state === 'failed', { timeout: 60000 });
  assert.deepEqual(await page.$eval('#status', (status) => [status.textContent, status.getAttribute('role')]),
    ['Something went wrong on the page: the canvas cannot draw. Choose the file again to start afresh.', 'alert']);
  assert.ok([...errors, ...consoleErrors].some((message) => message.includes('the canvas cannot draw')),
    'the failure is not on the console');
  await page.close();
}

// Keyboard only: Tab reaches every control once a result is shown; the
// view's keys step one block, ten with Shift, a screen with Page Down; A, B
// and B switch between original, side A and side B at the same position.
async function keyboardCase(browser, music) {
  const { page } = await openPage(browser);
  await (await page.$('#file')).uploadFile(music.path);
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
  for (const [key, name] of [['a', 'A'], ['b', 'B'], ['o', 'original']]) {
    const before = parseFloat(await position());
    await page.keyboard.press(key);
    const after = await position();
    assert.match(after, new RegExp(`\\(${name}\\)$`), `${key} did not play ${name}`);
    assert.ok(parseFloat(after) >= before, `${key} went back from ${before} s to ${after}`);
  }
  // With the error alone, B and C play each side's error.
  await page.click('#error-only');
  await page.focus('#view');
  for (const [key, name] of [['a', 'A\'s error'], ['b', 'B\'s error']]) {
    await page.keyboard.press(key);
    assert.match(await position(), new RegExp(`\\(${name}\\)$`), `${key} with the error alone`);
  }
  await page.keyboard.press('Escape');
  assert.doesNotMatch(await position(), /\(/, 'Escape did not stop');
  await page.close();
}

// A field the command would refuse is marked, its reason beside it in the
// command's words (the rate's range is the page's own), and that side has
// nothing to download until the field is right again.
async function fieldCase(browser, music) {
  const { page, errors } = await openPage(browser);
  await (await page.$('#file')).uploadFile(music.path);
  await waitForBoth(page);
  await page.select('#channel', '2');
  const setField = (selector, value) => page.$eval(selector, (field, wanted) => {
    field.value = wanted;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
  const section = ['--repeat', '0.3s:0.55s', '--repeat-kinds', '1,2'];
  const cases = [
    ['a kind out of range', { '#a-kinds': '0:9' }, '#a-kinds', '#a-kinds-error', 'a', ['--kind', '0:9']],
    ['a block that is not a number', { '#b-kinds': 'x:1' }, '#b-kinds', '#b-kinds-error', 'b', ['--kind', 'x:1']],
    ['a block past the sound', { '#a-kinds': '900:1' }, '#a-kinds', '#a-kinds-error', 'a', ['--kind', '900:1']],
    ['a kind that clashes with the section\'s', { '#repeat-start': '0.3', '#repeat-end': '0.55', '#a-kinds': '236:3' },
      '#a-kinds', '#a-kinds-error', 'a', ['--kind', '236:3', ...section]],
    ['a section that ends before it starts', { '#repeat-start': '0.5', '#repeat-end': '0.3' }, '#repeat-end', '#repeat-error', 'a',
      ['--repeat', '0.5s:0.3s', '--repeat-kinds', '1,2']],
    ['section kinds that are not two kinds', { '#repeat-start': '0.3', '#repeat-end': '0.55', '#repeat-kinds': '1,7' },
      '#repeat-kinds', '#repeat-error', 'b', ['--repeat', '0.3s:0.55s', '--repeat-kinds', '1,7']],
    ['a rate out of the command\'s range', { '#rate': '12' }, '#rate', '#rate-error', 'a', ['--rate', '12']],
  ];
  const reset = { '#a-kinds': '', '#b-kinds': '', '#repeat-start': '', '#repeat-end': '', '#repeat-kinds': '1,2', '#rate': '' };
  for (const [name, fields, field, message, side, options] of cases) {
    await fieldCheck(page, name, fields, field, message, side, options, setField, reset, music);
  }
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

async function fieldCheck(page, name, fields, field, message, side, options, setField, reset, music) {
  try {
    for (const [selector, value] of Object.entries(fields)) await setField(selector, value);
    await page.waitForFunction((selector) => !document.querySelector(selector).hidden, { timeout: 60000 }, message);
    const shown = await text(page, message);
    assert.equal(shown, commandProblem(['--channel', '2', ...options], music.path), name);
    assert.deepEqual(await page.evaluate((f, m, d) => [document.querySelector(f).getAttribute('aria-invalid'),
      document.querySelector(m).getAttribute('role'), document.querySelector(d).getAttribute('aria-disabled')],
    field, message, `#${side}-download`), ['true', 'alert', 'true'], `${name}: marked, announced, nothing to download`);
    for (const [selector, value] of Object.entries(reset)) await setField(selector, value);
    await waitForBoth(page, { a: 'high', b: 'max' }, false);
    assert.equal(await page.$eval(field, (element) => element.getAttribute('aria-invalid')), null, `${name}: still marked`);
  } catch (error) {
    error.message = `${name}: ${error.message} (the page says: ${await text(page, '#status')})`;
    throw error;
  }
}

// On a phone's narrow screen nothing runs off the side, and every control
// is a target of 44 px or more (a check box by its label).
async function narrowCase(browser, music) {
  const { page, errors } = await openPage(browser, 390, 844);
  await (await page.$('#file')).uploadFile(music.path);
  await waitForBoth(page);
  // The comparison is brought into view when ready: the view's top in the
  // window, and most of it.
  const [top, bottom] = await page.$eval('#view', (canvas) => { const r = canvas.getBoundingClientRect(); return [r.top, r.bottom]; });
  assert.ok(top >= 0 && Math.min(bottom, 844) - top >= 300, `at 390 px the view is at ${top} to ${bottom} px of 844`);
  const layout = await page.evaluate(() => ({
    overflow: document.documentElement.scrollWidth - window.innerWidth,
    small: [...document.querySelectorAll('button, select, input, a.button')]
      .map((element) => (element.type === 'checkbox' ? element.closest('label') : element))
      .filter((element) => element.offsetParent !== null)
      .map((element) => [element.id || element.textContent.trim(), element.getBoundingClientRect().height])
      .filter(([, height]) => height < 44),
  }));
  assert.deepEqual(layout, { overflow: 0, small: [] }, 'at 390 px');
  // The command line wraps between options, never inside one.
  const broken = await page.$$eval('pre.command .option', (options) => options.filter((option) => option.getClientRects().length > 1)
    .map((option) => option.textContent));
  assert.deepEqual(broken, [], 'options broken over two lines');
  assert.ok(await page.$eval('#a-command', (pre) => pre.getClientRects()[0].height > 40), 'the command line does not wrap at all');
  await page.screenshot({ path: join(artifacts, 'page-narrow.png'), fullPage: true });
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// A refused file, chosen after a sound that was encoded: the page says the
// command's reason beside the file, announced, and shows nothing of the
// sound before: no drawing, no download, no command, Encode disabled.
async function refusedCase(browser, testCase, good, screenshot) {
  const reason = commandRefusal(testCase.path);
  const { page, errors } = await openPage(browser);
  await (await page.$('#file')).uploadFile(good.path);
  await waitForBoth(page);
  const name = basename(testCase.path);
  await (await page.$('#file')).uploadFile(testCase.path);
  // Until the page refuses the file, or takes it.
  await page.waitForFunction((prefix) => {
    const message = document.getElementById('file-error');
    return (!message.hidden && message.textContent.startsWith(prefix)) ||
      document.getElementById('sound-info').textContent.startsWith(prefix);
  }, { timeout: 10000 }, `${name}: `);
  assert.equal(await text(page, '#file-error'), `${name}: ${reason}`, 'the page\'s message');
  assert.equal(await text(page, '#status'), `Cannot read ${name}: ${reason}`);
  const left = await page.evaluate(() => ({
    role: document.getElementById('file-error').getAttribute('role'),
    hidden: document.getElementById('file-error').hidden,
    invalid: document.getElementById('file').getAttribute('aria-invalid'),
    results: document.getElementById('results').hidden,
    downloads: ['a-download', 'b-download'].map((id) => document.getElementById(id).hasAttribute('href')),
    encode: document.getElementById('encode').disabled,
    commands: document.getElementById('a-command').textContent + document.getElementById('b-command').textContent,
    worst: document.querySelectorAll('.worst li').length,
    channel: [document.getElementById('channel').disabled, document.getElementById('channel').options.length],
  }));
  assert.deepEqual(left, { role: 'alert', hidden: false, invalid: 'true', results: true, downloads: [false, false], encode: true,
    commands: '', worst: 0, channel: [true, 1] }, 'the sound before is still on the page');
  if (screenshot) await page.screenshot({ path: join(artifacts, 'page-error.png') });
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// A WAV of no samples, after a sound: the command writes its end frame
// alone, and so does the page, saying so instead of drawing an empty view,
// with nothing left of the sound before (its line, its view's line, its loop).
async function emptyCase(browser, music) {
  const path = wav('no-samples.wav', 16000, 16, [[], []]);
  const { page, errors } = await openPage(browser);
  await (await page.$('#file')).uploadFile(music.path);
  await waitForBoth(page);
  await (await page.$('#file')).uploadFile(path);
  await page.waitForFunction(() => document.getElementById('sound-info').textContent.startsWith('no-samples.wav: '), { timeout: 10000 });
  await waitForBoth(page);
  assert.equal(await text(page, '#sound-info'),
    'no-samples.wav: 2 channels, 16000 Hz, 0.00 s, 0 samples per channel, read as the command reads it.');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('view').offsetParent === null,
    document.getElementById('empty-note').hidden, document.getElementById('view-info').textContent,
    document.getElementById('channel').disabled]), [true, false, '', false], 'the view of no samples');
  const { frames } = runShownCommand(await text(page, '#a-command'), path, file('no-samples.frames'));
  assert.ok((await download(page, '#a-download')).equals(frames), 'the page\'s frames of no samples');
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// A file only the browser's decoder would read (an MP3 by its tag) that it
// cannot: refused as the command refuses what libsndfile cannot read, never
// in the browser's own words, and nothing of the sound before is left.
async function undecodableCase(browser, good) {
  const path = file('junk.mp3');
  let seed = 99;
  writeFileSync(path, Buffer.concat([Buffer.from('ID3\x04\x00\x00\x00\x00\x00\x00', 'latin1'),
    Buffer.from(Array.from({ length: 3000 }, () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24))]));
  const { page, errors } = await openPage(browser);
  await (await page.$('#file')).uploadFile(good.path);
  await waitForBoth(page);
  await (await page.$('#file')).uploadFile(path);
  await page.waitForFunction(() => document.getElementById('file-error').textContent.startsWith('junk.mp3: '), { timeout: 10000 });
  assert.equal(await text(page, '#file-error'), 'junk.mp3: not a sound file the browser\'s decoder can read');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('results').hidden, document.getElementById('a-download').hasAttribute('href')]),
    [true, false], 'the sound before is still on the page');
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// Another rate than the file's goes through the browser's resampler, not
// the command's libsoxr: not the command's bytes, and the page says so, but
// as many frames as the command writes at that rate.
async function rateCase(browser, testCase, rate) {
  const { page, errors } = await openPage(browser);
  await (await page.$('#file')).uploadFile(testCase.path);
  await waitForBoth(page);
  await page.type('#rate', String(rate));
  await page.select('#a-quality', '0');
  await page.select('#b-quality', '0');
  await waitForBoth(page, { a: 'reference', b: 'reference' });
  const fromPage = await download(page, '#a-download');
  const out = file('rate.frames');
  const run = spawnSync(pelorin, ['encode', testCase.path, '--rate', String(rate), '-o', out, '-q', '--channel', String(testCase.channel)]);
  assert.equal(run.status, 0, String(run.stderr));
  assert.equal(fromPage.length, readFileSync(out).length, 'the page and the command write different numbers of frames');
  assert.match(await text(page, '#rate-note'), new RegExp(`converted the rate to ${rate} Hz`));
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// The settings table's values (tests/settings/cases.json), held at the page
// as tests/settings/doors_test.py holds the command line, a batch file and
// Python: for every value the command takes of a setting the page has a
// field for, the page given that value must download the very bytes of
// `pelorin encode` given the same text. The command line the page shows is
// not used: a page that read a value otherwise than the command (a rate of
// 044100 as octal, a mode of 04 as another) would show its own reading and
// agree with itself. Each value on a short sound; side A at high, B at max
// (quality's values on both sides). A rate is given on a sound recorded at
// it, where the page converts nothing; at any other rate its frames are the
// browser resampler's, not the command's, and rateCase checks what holds there.
const tableValues = JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'settings', 'cases.json'), 'utf8')).settings;
// The settings of the table that have no field on the page, and why.
const withoutField = {
  jobs: 'the page chooses its own number of workers, and its frames do not depend on it',
  gain: 'the page has no gain field (its gain is the listening one, on the error it plays)',
};

async function tableValuesCase(browser) {
  // Each setting with values in the table is one of the page's fields or
  // one it is known not to have: a field added to the page joins this check.
  const fields = [...new Set(encodeSettings.map((setting) => setting.name).filter((name) => tableValues[name]))].sort();
  assert.deepEqual([...fields, ...Object.keys(withoutField)].sort(), Object.keys(tableValues).sort(),
    'a setting of cases.json is neither a field of the page nor one it is known to lack');
  const length = 2000;
  const sound = (name, rate, channels) => {
    const [left, right] = musicLike(rate, length);
    return wav(name, rate, 16, channels === 2 ? [left, right] : [right]);
  };
  // How the page is given each setting's text: the rate typed as it is; a
  // select's option is the one the page offers for the value (a channel or
  // mode by its number, a quality by its name, in any case as the command reads it).
  const bySide = { a: 'high', b: 'max' };
  const cases = fields.flatMap((name) => tableValues[name].accepted.map((text) => ({
    name, text,
    // A file of its own: the same file chosen again is no change to the file input.
    path: sound(`values-${name}-${text}.wav`, name === 'rate' ? Number(text) : 22050, name === 'channel' ? 2 : 1),
    quality: (side) => (name === 'quality' ? text : bySide[side]),
  })));
  const { page, errors } = await openPage(browser);
  const choose = (selector, text, by) => page.$eval(selector, (select, wanted, how) => {
    const matching = [...select.options].filter((option) => (how === 'name'
      ? option.text.split(':')[0].trim() === wanted.toLowerCase() : Number(option.value) === Number(wanted)));
    if (matching.length !== 1) throw new Error(`${select.id} offers ${matching.length} options for ${wanted}`);
    select.value = matching[0].value;
    return select.value;
  }, text, by);
  const encoded = async (work) => {
    await page.$eval('#status', (status) => (status.textContent = ''));
    await work();
    await waitForBoth(page);
  };
  for (const testCase of cases) {
    const label = `${testCase.name} ${testCase.text}`;
    try {
      // The side fields and the rate before the file, so that it is encoded once at them.
      await page.$eval('#rate', (field, value) => (field.value = value), testCase.name === 'rate' ? testCase.text : '');
      for (const name of ['a', 'b']) {
        await choose(`#${name}-quality`, testCase.quality(name), 'name');
        await choose(`#${name}-mode`, testCase.name === 'mode' ? testCase.text : '1', 'number');
      }
      await encoded(() => page.$('#file').then((input) => input.uploadFile(testCase.path)));
      if (testCase.name === 'channel') {
        await encoded(async () => {
          await choose('#channel', testCase.text, 'number');
          await page.$eval('#channel', (select) => select.dispatchEvent(new Event('change', { bubbles: true })));
        });
      }
      for (const name of ['a', 'b']) {
        const fromPage = await download(page, `#${name}-download`);
        const out = file(`values.${testCase.name}.${name}.frames`);
        const options = [`--${testCase.name}`, testCase.text, ...(testCase.name === 'quality' ? [] : ['--quality', testCase.quality(name)])];
        const run = spawnSync(pelorin, ['encode', testCase.path, ...options, '-o', out, '-q', '--no-manifest'], { encoding: 'utf8' });
        assert.equal(run.status, 0, `pelorin encode ${options.join(' ')}: ${run.stderr}`);
        const frames = readFileSync(out);
        const differ = fromPage.findIndex((byte, i) => byte !== frames[i]);
        assert.ok(fromPage.equals(frames), `side ${name.toUpperCase()}: the page's ${fromPage.length} bytes are not those of ` +
          `pelorin encode ${options.join(' ')} (${frames.length})${differ >= 0 ? `, first at block ${Math.floor(differ / 16)}` : ''}`);
      }
    } catch (error) {
      error.message = `${label}: ${error.message} (the page says: ${await text(page, '#status')})`;
      throw error;
    }
  }
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// Once loaded, the page works with its server gone: it says it is ready
// offline, reloads from its offline copy and still encodes.
async function offlineCase(browser, testCase) {
  const { page } = await openPage(browser);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 10000 });
  await page.waitForFunction(() => document.getElementById('offline').textContent.startsWith('Ready to work offline'), { timeout: 10000 });
  process.kill(Number(serverPid));
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('version').textContent !== '', { timeout: 10000 });
  await (await page.$('#file')).uploadFile(testCase.path);
  await waitForBoth(page);
  await page.close();
}

const browser = await launch();
let failed = 0;
const cases = encodeCases();
const tableCase = (cell) => cases.find((testCase) => testCase.cell === cell);
const refused = refusedCases();
const checks = [
  ...cases.map((testCase, index) => [testCase.name, () => comparisonCase(browser, testCase, index)]),
  ['a repeated section: encoded as the command\'s --repeat, its seam, its loop, and an end past the sound', () => repeatCase(browser, cases[0])],
  ['zoom and scroll down to a block, the ruler and a click', () => zoomCase(browser, cases[0])],
  ['keyboard: every control, the view\'s keys, O/A/B listening', () => keyboardCase(browser, cases[0])],
  ['the comparison: split by the slider, stacked, A − B, copy across, swap, download names', () => comparisonViewCase(browser, cases[0])],
  ['failures: a side refused before the file leaves the other to encode; the page\'s own failure is said', () => failuresCase(browser, cases[0])],
  ['a 390 px screen: no overflow, 44 px targets', () => narrowCase(browser, cases[0])],
  ['fields the command would refuse: marked, in its words, nothing to download', () => fieldCase(browser, cases[0])],
  [`the settings table's values: the page's frames are the command's for each (${Object.keys(withoutField).join(' and ')} have no field)`,
    () => tableValuesCase(browser)],
  ['another rate: the browser resamples, as many frames as the command writes', () => rateCase(browser, cases[0], 11025)],
  ['a WAV of no samples: its end frame, said, nothing drawn', () => emptyCase(browser, cases[0])],
  ['an MP3 the browser cannot decode: said in words, not the browser\'s', () => undecodableCase(browser, tableCase('eight-bit'))],
  ...refused.map((testCase, index) => [`refused: ${testCase.name}`, () => refusedCase(browser, testCase, cases[0], index === 0)]),
  ['offline: the server stopped, the page reloads and encodes', () => offlineCase(browser, tableCase('deep-24'))],
];
// PAGE_TEST_ONLY=REGEX runs only the cases whose names match, while working on one.
const only = process.env.PAGE_TEST_ONLY ? new RegExp(process.env.PAGE_TEST_ONLY) : null;
try {
  for (const [name, check] of checks.filter(([name]) => !only || only.test(name))) {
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
