// Drives the browser page in headless Chromium: for each case a generated
// WAV goes in through the file input, the page encodes it, and the frames it
// downloads must be byte for byte those of `pelorin encode` with the same
// options; the SNR it shows must be the one this test computes from the
// command's decoded output. Keeps a screenshot of the page.
//
// Usage: node page_test.mjs URL PELORIN ARTIFACT-DIR NODE-MODULES-DIR SERVER-PID
// (the server is stopped at the end, to see the page work offline).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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

function writeCases() {
  const cases = [];
  {
    const rate = 22050;
    const { left, right } = musicLike(rate, rate + 13);
    const path = join(artifacts, 'music.wav');
    writeWav(path, { rate, bits: 16, channels: [left, right] });
    cases.push({
      name: '16-bit stereo, channel 2, every quality, mode 2, kinds',
      path, rate, channel: 2, qualities: ['high', 'reference', 'max'], mode: 2, kinds: '0:1, last:4, 3:2',
      endFrame: true, original: Int16Array.from(right),
    });
  }
  {
    const rate = 16000;
    const { a, b } = floatsOnTies(rate, 9600);
    const path = join(artifacts, 'ties.wav');
    writeWav(path, { rate, bits: 32, float: true, channels: [a, b] });
    const mean = a.map((x, n) => roundAway((fullScaleTo16(Math.fround(x)) + fullScaleTo16(Math.fround(b[n]))) / 2));
    cases.push({
      name: 'float stereo on rounding ties, mixed, max, no end frame',
      path, rate, channel: 0, qualities: ['max'], mode: 1, kinds: '', endFrame: false, original: Int16Array.from(mean),
    });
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
    cases.push({
      name: '24-bit mono, reference, mode 3, a block marked twice with one kind',
      path, rate, channel: null, qualities: ['reference'], mode: 3, kinds: '5:3, 5:3', endFrame: true,
      original: Int16Array.from(values, (v) => fullScaleTo16(v / 8388608)),
    });
  }
  return cases;
}

// ---- The command's frames and SNR ------------------------------------------

function commandFrames(testCase, quality, out) {
  const args = ['encode', testCase.path, '--quality', quality, '--mode', String(testCase.mode), '-o', out];
  if (testCase.channel !== null) args.push(...(testCase.channel > 0 ? ['--channel', String(testCase.channel)] : ['--downmix']));
  for (const mark of testCase.kinds.split(/[\s,]+/).filter(Boolean)) args.push('--kind', mark);
  if (!testCase.endFrame) args.push('--no-end-frame');
  execFileSync(pelorin, args);
  return readFileSync(out);
}

function commandSnr(testCase, frames) {
  const wav = frames.replace(/\.frames$/, '.decoded.wav');
  execFileSync(pelorin, ['decode', frames, '-o', wav, '--rate', String(testCase.rate)]);
  const decoded = readWav16(readFileSync(wav));
  let signal = 0;
  let error = 0;
  testCase.original.forEach((wanted, n) => {
    signal += wanted * wanted;
    error += (decoded[n] - wanted) ** 2;
  });
  return 10 * Math.log10(signal / error);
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

const statusText = (page) => page.$eval('#status', (element) => element.textContent);

async function waitForStatus(page, prefix, timeout = 120000) {
  await page.waitForFunction(
    (wanted) => {
      const text = document.getElementById('status').textContent;
      return text.startsWith(wanted) || text.startsWith('Cannot');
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

async function browserCase(browser, testCase, index) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.setViewport({ width: 1280, height: 1000 });
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(url, { waitUntil: 'load' });
  const input = await page.waitForSelector('#file');
  await input.uploadFile(testCase.path);
  await waitForStatus(page, 'Ready to encode.');
  if (testCase.channel !== null) await page.select('#channel', String(testCase.channel));
  await page.select('#quality', String(['reference', 'high', 'max'].indexOf(testCase.qualities[0])));
  await page.select('#mode', String(testCase.mode));
  if (testCase.kinds) await page.type('#kinds', testCase.kinds);
  if (!testCase.endFrame) await page.click('#end-frame');
  await page.click(testCase.qualities.length > 1 ? '#compare' : '#encode');
  await waitForStatus(page, 'Encoded');

  // Every quality encoded is shown in turn, downloaded and held against the
  // command; its SNR in the table against the one of the command's frames.
  const stem = testCase.path.replace(/\.wav$/, '');
  const name = stem.split('/').pop() + '.frames';
  for (const [index, quality] of testCase.qualities.entries()) {
    if (index > 0) await page.click(`#snr-table tr[data-quality="${quality}"] button`);
    const fromPage = await download(page, name);
    const frames = `${stem}.${quality}.frames`;
    const fromCommand = commandFrames(testCase, quality, frames);
    const differ = fromPage.findIndex((byte, i) => byte !== fromCommand[i]);
    assert.ok(fromPage.equals(fromCommand),
      `at ${quality}, the page's ${fromPage.length} bytes differ from the command's ${fromCommand.length}` +
        (differ >= 0 ? ` first at byte ${differ} (block ${Math.floor(differ / 16)})` : ''));
    const expected = commandSnr(testCase, frames);
    const shown = await page.$eval(`#snr-table tr[data-quality="${quality}"] td.snr`, (cell) => cell.textContent);
    assert.match(shown, /^-?\d+\.\d\d dB$/, `the SNR cell at ${quality} reads "${shown}"`);
    assert.ok(Math.abs(parseFloat(shown) - expected) <= 0.0051,
      `the page shows ${shown} at ${quality}, the command's frames give ${expected.toFixed(4)} dB`);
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

// Once loaded, the page works with its server gone: it reloads from its
// offline copy and still encodes.
async function offlineCase(browser, testCase) {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 10000 });
  process.kill(Number(serverPid));
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('version').textContent !== '', { timeout: 10000 });
  await (await page.$('#file')).uploadFile(testCase.path);
  await waitForStatus(page, 'Ready to encode.');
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
  await (await page.$('#file')).uploadFile(testCase.path);
  await waitForStatus(page, 'Ready to encode.');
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
const cases = writeCases();
const checks = [
  ...cases.map((testCase, index) => [testCase.name, () => browserCase(browser, testCase, index)]),
  ['keyboard: choose, encode, listen, jump and move without a mouse', () => keyboardCase(browser, cases[0])],
  ['offline: the server stopped, the page reloads and encodes', () => offlineCase(browser, cases[2])],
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
