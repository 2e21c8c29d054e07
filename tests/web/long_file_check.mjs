// A measurement, not a test: the page on a long sound, a 10-minute stereo
// WAV at 44.1 kHz encoded at a chosen quality (high by default) on both sides. A timer in
// the page ticks every 50 ms, and the longest gap between ticks tells how long
// the page stopped responding at worst: while decoding, while the worker
// encodes, and while the result is drawn. Prints those, the times and the
// progress the page showed; fails only when the encode does not finish.
//
// Usage: node long_file_check.mjs URL ARTIFACT-DIR NODE-MODULES-DIR [QUALITY] [MINUTES]
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { writeLongSound } from './long_sound.mjs';

const [url, artifacts, modules, quality = 'high', minutes = '10'] = process.argv.slice(2);
const puppeteer = createRequire(join(resolve(modules), 'index.js'))('puppeteer-core');
mkdirSync(artifacts, { recursive: true });

const rate = 44100;
const path = join(artifacts, `long-${minutes}min.wav`);
writeLongSound(path, { rate, length: Math.round(Number(minutes) * 60 * rate) });

const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  // As root, Chromium runs only without its sandbox.
  args: [
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
  ],
  protocolTimeout: 900000,
});
try {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: 'load' });
  await page.evaluate(() => {
    // The longest wait between ticks of a 50 ms timer, per phase of the page.
    window.freezes = {};
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      const phase = document.body.dataset.state === 'encoding' ? 'encoding' : document.getElementById('status').textContent.split(/[ .(]/)[0];
      window.freezes[phase] = Math.max(window.freezes[phase] ?? 0, now - last - 50);
      last = now;
    }, 50);
  });
  const started = Date.now();
  await (await page.$('#file')).uploadFile(path);
  await page.waitForFunction(() => document.getElementById('sound-info').textContent !== '', { timeout: 600000 });
  const decoded = Date.now();
  // Both sides at the quality measured; the page starts on its own settings
  // and encodes again once these are set.
  await page.select('#channel', '0');
  for (const side of ['a', 'b']) await page.select(`#${side}-quality`, String(['reference', 'high', 'max'].indexOf(quality)));
  await page.click('#encode');
  const progress = [];
  for (;;) {
    const state = await page.evaluate(() => ({
      status: document.getElementById('status').textContent,
      progress: document.getElementById('a-progress').value,
    }));
    progress.push(state.progress);
    if (state.status.startsWith('Encoded') || state.status.startsWith('Cannot')) {
      assert.ok(state.status.startsWith('Encoded'), state.status);
      break;
    }
    await new Promise((done) => setTimeout(done, 500));
  }
  const encoded = Date.now();
  await page.screenshot({ path: join(artifacts, `long-${minutes}min.png`), fullPage: true });
  const freezes = await page.evaluate(() => window.freezes);
  const shown = await page.$eval('#snr-table tr[data-side="a"] td.snr', (cell) => cell.textContent);
  console.log(`${minutes}-minute stereo WAV at 44.1 kHz, ${quality}: read and decoded in ${((decoded - started) / 1000).toFixed(1)} s, ` +
    `encoded and shown in ${((encoded - decoded) / 1000).toFixed(1)} s, SNR ${shown}`);
  console.log(`progress seen: ${[...new Set(progress.map((p) => p.toFixed(2)))].join(' ')}`);
  console.log('longest freeze of the page per phase (ms):', JSON.stringify(Object.fromEntries(
    Object.entries(freezes).map(([phase, ms]) => [phase, Math.round(ms)]))));
} finally {
  await browser.close();
}
