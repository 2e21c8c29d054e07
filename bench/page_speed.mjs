// The page against the command on one sound: a 60-second stereo WAV at
// 44.1 kHz (decaying notes over hiss, the long-file check's signal), at each
// quality asked for. For each round the command encodes the file's mix at
// its default -j (`pelorin encode FILE --downmix --quality Q`, timed from its
// start to its exit, reading and writing included), then a fresh page in
// headless Chromium is given the file with both sides at Q, and is timed
// from the file input's change to the view drawn with the result (the page's
// own marks, performance.mark 'pelorin: ...'), with the steps between: the
// read of the file, and in the encoder thread the channel, the encode and the
// analysis. The rounds alternate, so that both meet the same load; the best
// of each is printed, since a run is only ever slowed by what else the
// machine does. Both sides at one setting encode once (the comparison waits
// for the other side's encode of the same settings).
//
// Usage: node page_speed.mjs URL PELORIN WAV NODE-MODULES-DIR [ROUNDS] [QUALITIES]
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

const [url, pelorin, wav, modules, rounds = '5', qualities = 'reference,max'] = process.argv.slice(2);
const puppeteer = createRequire(join(resolve(modules), 'index.js'))('puppeteer-core');
const qualityIndex = { reference: 0, high: 1, max: 2 };

function commandSeconds(quality, out) {
  const started = process.hrtime.bigint();
  const run = spawnSync(pelorin, ['encode', wav, '--downmix', '--quality', quality, '-o', out, '-q']);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (run.status !== 0) throw new Error(`the command failed: ${run.stderr}`);
  return seconds;
}

// One encode on a fresh page: { total, read, channel, encode, analyse, window } in seconds.
async function pageSeconds(browser, quality) {
  const page = await browser.newPage();
  try {
    await page.setViewport({ width: 1280, height: 800 });
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForFunction(() => document.getElementById('version').textContent !== '');
    for (const side of ['a', 'b']) await page.select(`#${side}-quality`, String(qualityIndex[quality]));
    await (await page.$('#file')).uploadFile(wav);
    await page.waitForFunction(() => performance.getEntriesByName('pelorin: view drawn')
      .some((mark) => mark.detail.sides === 2), { timeout: 600000, polling: 50 });
    const status = await page.$eval('#status', (element) => element.textContent);
    if (!status.startsWith('Encoded')) throw new Error(`the page says: ${status}`);
    const marks = await page.evaluate(() => performance.getEntriesByType('mark')
      .filter((mark) => mark.name.startsWith('pelorin: ')).map(({ name, startTime, detail }) => ({ name, startTime, detail })));
    const at = (name) => marks.find((mark) => mark.name === `pelorin: ${name}`) ?? assertMark(name);
    const chosen = at('file chosen').startTime;
    const drawn = marks.find((mark) => mark.name === 'pelorin: view drawn' && mark.detail.sides === 2).startTime;
    const received = at('a received');
    const steps = received.detail;
    return {
      total: (drawn - chosen) / 1000, read: (at('file read').startTime - chosen) / 1000,
      channel: steps.channel / 1000, encode: steps.encode / 1000, analyse: steps.analyse / 1000,
      window: (drawn - received.startTime) / 1000,
    };
  } finally {
    await page.close();
  }
}

function assertMark(name) {
  throw new Error(`the page set no mark "pelorin: ${name}"`);
}

const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--headless', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-dev-shm-usage'],
  protocolTimeout: 900000,
});
try {
  const cores = await (await browser.newPage()).evaluate(() => navigator.hardwareConcurrency);
  console.log(`60-second stereo WAV at 44.1 kHz, the mix; best of ${rounds} rounds; the browser sees ${cores} cores`);
  for (const quality of qualities.split(',')) {
    const command = [];
    const page = [];
    for (let round = 0; round < Number(rounds); round++) {
      command.push(commandSeconds(quality, `${wav}.${quality}.frames`));
      page.push(await pageSeconds(browser, quality));
    }
    const best = Math.min(...command);
    const fastest = page.reduce((a, b) => (b.total < a.total ? b : a));
    const ms = (seconds) => `${Math.round(seconds * 1000)} ms`;
    console.log(`${quality}: command ${ms(best)}, page ${ms(fastest.total)} (${(fastest.total / best).toFixed(1)}x): ` +
      `read ${ms(fastest.read)}, channel ${ms(fastest.channel)}, encode ${ms(fastest.encode)}, ` +
      `analysis ${ms(fastest.analyse)}, from the result's arrival to the view drawn ${ms(fastest.window)}`);
  }
} finally {
  await browser.close();
}
