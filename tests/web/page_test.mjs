// Drives the browser page in headless Chromium. For each cell of the doors'
// table (tests/doors/table.json, whose sounds tests/doors/doors.py makes) and
// for the page's own music-like sound, a file goes in through the file input,
// the page encodes it, and the frames it downloads must be byte for byte
// those of `pelorin encode` of the same file with the same options; the SNR
// and the sample count it shows must be the command's. Files the command
// refuses must be refused by the page with the command's words, and nothing
// of the sound before may stay on the page. Keeps a screenshot of the page.
//
// The page's own WAV files are written here; refused FLAC files are written by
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

// The doors' table's cells, one case per stream (a split cell's channels
// each; a repeated section is the command's alone), with the page's own
// music-like sound first: the repeat's, the keyboard's and the screenshot's.
// channel: null for a mono file, 0 for the mix.
function encodeCases() {
  const music = musicLike(22050, 22063);
  const doors = join(dirname(fileURLToPath(import.meta.url)), '..', 'doors');
  const made = spawnSync('/usr/bin/python3', [join(doors, 'doors.py'), 'make', artifacts], { encoding: 'utf8' });
  assert.equal(made.status, 0, `doors.py could not make the table's sounds: ${made.stderr}`);
  const paths = made.stdout.trim().split('\n');
  const { cells } = JSON.parse(readFileSync(join(doors, 'table.json'), 'utf8'));
  const fromTable = cells.flatMap((cell) => {
    if (cell.repeat) return [];
    const path = paths.find((made) => basename(made).startsWith(`${cell.name}.`));
    const channels = cell.stream === 'split' ? Array.from({ length: cell.channels }, (_, c) => c + 1)
      : [cell.stream === 'mix' ? 0 : cell.stream];
    const blocks = Math.ceil(cell.length / 28);
    return channels.map((channel) => ({
      name: `table: ${cell.name}${cell.stream === 'split' ? `, channel ${channel}` : ''}`,
      cell: cell.name, path, rate: cell.rate, channel, qualities: cell.qualities, mode: cell.mode,
      kinds: cell.kinds, endFrame: cell.end_frame,
      segments: cell.qualities.length === 1 && cell.qualities[0] === 'max' && blocks > 16384 ? Math.ceil(blocks / 16384) : 0,
    }));
  });
  return [
    {
      name: 'music, 16-bit stereo WAV, channel 2, every quality, mode 2, block kinds',
      path: wav('music.wav', 22050, 16, music), rate: 22050, channel: 2, original: Int16Array.from(music[1]),
      qualities: ['high', 'reference', 'max'], mode: 2, kinds: '0:1, last:4, 3:2', endFrame: true,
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
  const holed = floatsOnTies(16000, 3000).slice(0, 1);
  holed[0][2345] = NaN;
  return [
    { name: 'a WAV cut short: its header promises 3 minutes, it holds 0.58 s',
      path: wav('cut.wav', 16000, 16, tone, { promisedBytes: 16000 * 2 * 180 }) },
    { name: 'a FLAC file cut short', path: file('cut.flac') },
    { name: 'a header that says it holds no samples, with samples after it', path: file('empty-data.wav') },
    { name: 'an empty file', path: file('empty.wav') },
    { name: 'not a sound file', path: file('notes.wav') },
    { name: 'a float sample that is not a number', path: wav('nan.wav', 16000, 32, holed, { float: true }) },
  ];
}

// ---- The command ------------------------------------------------------------

// The command's frames and its report of them (--json): SNR, samples.
function commandEncode(testCase, quality, out, jobs = []) {
  const args = ['encode', testCase.path, '--quality', quality, '--mode', String(testCase.mode), '-o', out, '--json', '-q', ...jobs];
  if (testCase.channel !== null) args.push(...(testCase.channel > 0 ? ['--channel', String(testCase.channel)] : ['--downmix']));
  for (const mark of testCase.kinds.split(/[\s,]+/).filter(Boolean)) args.push('--kind', mark);
  if (!testCase.endFrame) args.push('--no-end-frame');
  const report = JSON.parse(execFileSync(pelorin, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
  return { frames: readFileSync(out), report };
}

// Why the command refuses a file: its error line without the file's name.
function commandRefusal(path) {
  const result = spawnSync(pelorin, ['encode', path, '-o', file('refused.frames'), '-q'], { encoding: 'utf8' });
  assert.equal(result.status, 1, `the command takes ${basename(path)}`);
  const prefix = `pelorin: ${path}: `;
  assert.ok(result.stderr.startsWith(prefix), `the command says: ${result.stderr}`);
  return result.stderr.slice(prefix.length).trim();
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

const statusText = (page) => page.$eval('#status', (element) => element.textContent);

// Waits for the page to stop at wanted or at any other state it stops in.
async function waitForStatus(page, prefix, timeout = 120000) {
  await page.waitForFunction(
    (wanted) => {
      const text = document.getElementById('status').textContent;
      return [wanted, 'Ready to encode.', 'Encoded', 'Cannot'].some((end) => text.startsWith(end));
    },
    { timeout },
    prefix,
  );
  const text = await statusText(page);
  assert.ok(text.startsWith(prefix), `page says: ${text}`);
}

async function download(page, name) {
  const file = join(downloads, name);
  rmSync(file, { force: true });
  await page.click('#download');
  for (let waited = 0; waited < 10000; waited += 100) {
    if (existsSync(file) && !readdirSync(downloads).some((entry) => entry.endsWith('.crdownload'))) {
      return readFileSync(file);
    }
    await new Promise((done) => setTimeout(done, 100));
  }
  throw new Error(`no download of ${name}`);
}

// A repeated section as the page plays it must be what the command's decoder
// gives for the frames up to the section's end followed by the section again:
// a player that jumps back keeps its decoder history, as a decoder does from
// one frame to the next.
async function checkRepeat(page, testCase, framesPath) {
  await page.$eval('#repeat-start', (element) => (element.value = '0.3'));
  await page.$eval('#repeat-end', (element) => (element.value = '0.55'));
  await page.$eval('#repeat-passes', (element) => (element.value = '2'));
  await page.click('#play-repeat');
  await page.waitForFunction(() => document.getElementById('repeat-info').textContent.startsWith('Blocks'));
  const info = await page.$eval('#repeat-info', (element) => element.textContent);
  const [, first, last, measured, firstPass, afterJump] =
    /^Blocks (\d+) to (\d+), 2 passes\. Over the first (\d+) blocks: (-?[\d.]+) dB SNR on the first pass, (-?[\d.]+) dB after the jump back\.$/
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

async function openPage(browser) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.setViewport({ width: 1280, height: 1000 });
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(url, { waitUntil: 'load' });
  return { page, errors };
}

async function chooseFile(page, path, status = 'Ready to encode.') {
  // The state the page stopped in before is not taken for the new file's.
  await page.$eval('#status', (element) => (element.textContent = ''));
  await (await page.waitForSelector('#file')).uploadFile(path);
  await waitForStatus(page, status);
}

async function browserCase(browser, testCase, index) {
  const { page, errors } = await openPage(browser);
  await chooseFile(page, testCase.path);
  const info = await page.$eval('#sound-info', (element) => element.textContent);
  if (testCase.channel !== null) await page.select('#channel', String(testCase.channel));
  await page.select('#quality', String(['reference', 'high', 'max'].indexOf(testCase.qualities[0])));
  await page.select('#mode', String(testCase.mode));
  if (testCase.kinds) await page.type('#kinds', testCase.kinds);
  if (!testCase.endFrame) await page.click('#end-frame');
  await page.click(testCase.qualities.length > 1 ? '#compare' : '#encode');
  await waitForStatus(page, 'Encoded');

  // Every quality encoded is shown in turn, downloaded and held against the
  // command; its SNR in the table against the command's report of its frames.
  const stem = testCase.path.replace(/\.[a-z0-9]+$/, '');
  const name = basename(stem) + '.frames';
  for (const [index, quality] of testCase.qualities.entries()) {
    if (index > 0) await page.click(`#snr-table tr[data-quality="${quality}"] button`);
    const fromPage = await download(page, name);
    const { frames: fromCommand, report } = commandEncode(testCase, quality, `${stem}.${quality}.frames`);
    const differ = fromPage.findIndex((byte, i) => byte !== fromCommand[i]);
    assert.ok(fromPage.equals(fromCommand),
      `at ${quality}, the page's ${fromPage.length} bytes differ from the command's ${fromCommand.length}` +
        (differ >= 0 ? ` first at byte ${differ} (block ${Math.floor(differ / 16)})` : ''));
    if (index === 0) assert.ok(info.includes(` ${report.samples} samples per channel, read as the command reads it.`), `the page says: ${info}`);
    const shown = await page.$eval(`#snr-table tr[data-quality="${quality}"] td.snr`, (cell) => cell.textContent);
    assert.match(shown, /^-?\d+\.\d\d dB$/, `the SNR cell at ${quality} reads "${shown}"`);
    assert.ok(Math.abs(parseFloat(shown) - report.snr_db) <= 0.0101,
      `the page shows ${shown} at ${quality}, the command reports ${report.snr_db} dB`);
  }
  if (testCase.segments) {
    // The command's segments are the same on one thread as on every core.
    const { frames: serial } = commandEncode(testCase, 'max', `${stem}.j1.frames`, ['-j', '1']);
    assert.ok(serial.equals(await download(page, name)), 'the command on one thread writes other frames');
    const threads = Math.min(8, testCase.segments, await page.evaluate(() => navigator.hardwareConcurrency || 1));
    assert.match(await statusText(page), new RegExp(`\\(${testCase.segments} segments on ${threads} threads\\)\\.$`));
  }
  assert.deepEqual(errors, [], 'errors on the page');
  if (index === 0) {
    await page.click('#snr-table tr[data-quality="high"] button');
    await checkRepeat(page, testCase, `${stem}.high.frames`);
    // The music-like case with all three qualities side by side, at a block
    // that decodes badly.
    await page.click('#worst li:first-child button');
    await page.screenshot({ path: join(artifacts, 'page.png'), fullPage: true });
  }
  await page.close();
}

// A refused file, chosen after a sound that was encoded: the page says the
// command's reason, and shows nothing of the sound before.
async function refusedCase(browser, testCase, good) {
  const reason = commandRefusal(testCase.path);
  const { page, errors } = await openPage(browser);
  await chooseFile(page, good.path);
  await page.click('#encode');
  await waitForStatus(page, 'Encoded');
  await chooseFile(page, testCase.path, 'Cannot read');
  assert.equal(await statusText(page), `Cannot read ${basename(testCase.path)}: ${reason}`);
  assert.equal(await page.$eval('#sound-info', (element) => element.textContent), `${basename(testCase.path)}: ${reason}`);
  const left = await page.evaluate(() => ({
    download: document.getElementById('download').hasAttribute('href'),
    rows: document.querySelectorAll('#snr-table tbody tr').length,
    worst: document.querySelectorAll('#worst li').length,
    command: document.getElementById('command').textContent,
    playable: [...document.querySelectorAll('#play-original, #play-decoded, #encode, #compare')].some((b) => !b.disabled),
    markedRefused: document.getElementById('sound-info').classList.contains('refused'),
  }));
  assert.deepEqual(left, { download: false, rows: 0, worst: 0, command: '', playable: false, markedRefused: true },
    'the sound before is still on the page, or the reason does not stand out');
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// Another rate than the file's goes through the browser's resampler, not
// the command's libsoxr: not the command's bytes, and the page says so, but
// as many frames as the command writes at that rate.
async function rateCase(browser, testCase, rate) {
  const { page, errors } = await openPage(browser);
  await chooseFile(page, testCase.path);
  await page.type('#rate', String(rate));
  await page.select('#quality', '0');
  await page.click('#encode');
  await waitForStatus(page, 'Encoded');
  const fromPage = await download(page, basename(testCase.path).replace(/\.wav$/, '.frames'));
  const out = file('rate.frames');
  execFileSync(pelorin, ['encode', testCase.path, '--rate', String(rate), '-o', out, '-q', '--channel', String(testCase.channel)]);
  assert.equal(fromPage.length, readFileSync(out).length, 'the page and the command write different numbers of frames');
  assert.match(await page.$eval('#rate-note', (element) => element.textContent), new RegExp(`converted the rate to ${rate} Hz`));
  assert.deepEqual(errors, [], 'errors on the page');
  await page.close();
}

// Once loaded, the page works with its server gone: it reloads from its
// offline copy and still encodes.
async function offlineCase(browser, testCase) {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 10000 });
  process.kill(Number(serverPid));
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('version').textContent !== '', { timeout: 10000 });
  await chooseFile(page, testCase.path);
  await page.click('#encode');
  await waitForStatus(page, 'Encoded');
  await page.close();
}

// Everything after the file choice works from the keyboard: a quality chosen
// with the arrow keys, Encode pressed with Enter, a worst block taken with
// Space, A/B listening with A, S and Escape, the waveform's position moved
// with End and Home.
async function keyboardCase(browser, testCase) {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: 'load' });
  await chooseFile(page, testCase.path);
  await page.focus('#quality');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowDown');
  await page.focus('#encode');
  await page.keyboard.press('Enter');
  await waitForStatus(page, 'Encoded: high');
  const worst = await page.$eval('#worst li:first-child button', (element) => element.textContent);
  await page.focus('#worst li:first-child button');
  await page.keyboard.press('Space');
  const chosen = await page.$eval('#detail-info', (element) => element.textContent);
  assert.equal(chosen.split(' at ')[0], worst.split(' at ')[0].replace('block', 'Block'), 'the worst block is not shown');
  const position = () => page.$eval('#overview', (element) => element.getAttribute('aria-valuenow'));
  // A plays the original; S switches to the decoded sound where it was.
  await page.keyboard.press('a');
  await page.waitForFunction(() => parseFloat(document.getElementById('position').textContent) > 0.1, { timeout: 10000 });
  const before = parseFloat(await page.$eval('#position', (element) => element.textContent));
  await page.keyboard.press('s');
  const after = await page.$eval('#position', (element) => element.textContent);
  assert.match(after, /\(decoded\)$/, 'S did not switch to the decoded sound');
  assert.ok(parseFloat(after) >= before, `S went back from ${before} s to ${after}`);
  await page.keyboard.press('Escape');
  assert.doesNotMatch(await page.$eval('#position', (element) => element.textContent), /\(/, 'Escape did not stop');
  const last = await page.$eval('#overview', (element) => element.getAttribute('aria-valuemax'));
  // From wherever the worst block is, each key moves at least once.
  for (const [key, block] of [['Home', '0'], ['End', last], ['Home', '0']]) {
    await page.keyboard.press(key);
    assert.equal(await position(), block, `after ${key}`);
  }
  await page.close();
}

const browser = await launch();
let failed = 0;
const cases = encodeCases();
const tableCase = (cell) => cases.find((testCase) => testCase.cell === cell);
const refused = refusedCases();
const checks = [
  ...cases.map((testCase, index) => [testCase.name, () => browserCase(browser, testCase, index)]),
  ...refused.map((testCase) => [`refused: ${testCase.name}`, () => refusedCase(browser, testCase, tableCase('eight-bit'))]),
  ['another rate: the browser resamples, as many frames as the command writes', () => rateCase(browser, cases[0], 11025)],
  ['keyboard: choose, encode, listen, jump and move without a mouse', () => keyboardCase(browser, cases[0])],
  ['offline: the server stopped, the page reloads and encodes', () => offlineCase(browser, tableCase('deep-24'))],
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
console.log(failed ? `test-web: ${failed} case(s) failed` : `test-web: all cases pass; screenshot in ${join(artifacts, 'page.png')}`);
process.exit(failed ? 1 : 0);
