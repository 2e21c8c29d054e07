// The page's fields and the command line it shows, held to the command's
// table of encode settings: the values of tests/settings/cases.json that
// the command takes and refuses (tests/settings/doors_test.py holds the
// command, batch files and Python to the same cases), and the command line
// as a shell reads it back.
// Run with: node --test tests/web/settings_test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import test from 'node:test';
import { commandGroups, framesName, quoted } from '../../web/command-line.js';
import { encodeSettings } from '../../web/encode-settings.js';
import { settingNamed, valueProblem } from '../../web/setting-values.js';

const cases = JSON.parse(readFileSync(new URL('../settings/cases.json', import.meta.url))).settings;

test('the page takes and refuses what the command does, in its words', () => {
  // The page's number fields; its names are choices of a select (below).
  const fields = encodeSettings.filter((setting) => cases[setting.name] && ['whole', 'decimal'].includes(setting.kind));
  assert.deepEqual(fields.map((setting) => setting.name).sort(), ['channel', 'mode', 'rate']);
  for (const { name } of fields) {
    for (const text of cases[name].accepted) assert.equal(valueProblem(name, text), null, `${name} ${text}`);
    for (const [text, reason] of Object.entries(cases[name].refused)) assert.equal(valueProblem(name, text), reason, `${name} ${text}`);
  }
});

test('the page has a field for each setting the table gives it, with the command\'s values', () => {
  const html = readFileSync(new URL('../../web/index.html', import.meta.url), 'utf8');
  for (const { name, field } of encodeSettings) {
    assert.ok(html.includes(`id="${field}"`) || html.includes(`data-field="${field}"`), `${name}: no field ${field}`);
  }
  // Each side's select of a setting offers exactly the command's values.
  const options = (fieldName) => {
    const select = html.match(new RegExp(`<select[^>]*data-field="${fieldName}"[^>]*>([\\s\\S]*?)</select>`))[1];
    return [...select.matchAll(/<option value="(\d+)"[^>]*>\s*([\w]+)/g)].map((match) => [match[1], match[2]]);
  };
  const mode = settingNamed('mode');
  const modes = Array.from({ length: mode.highest - mode.lowest + 1 }, (_, n) => String(mode.lowest + n));
  assert.deepEqual(options('mode').map(([value]) => value), modes);
  assert.deepEqual(options('quality').map(([, label]) => label), settingNamed('quality').valueName.split('|'));
});

test('frame file names as the command gives them', () => {
  const names = [
    ['door.wav', 'door.frames'],
    ['a.b.wav', 'a.b.frames'],
    ['noextension', 'noextension.frames'],
    // A leading dot starts a name, not an extension.
    ['.wav', '.wav.frames'],
    ['.hidden.wav', '.hidden.frames'],
  ];
  for (const [sound, frames] of names) assert.equal(framesName(sound), frames, sound);
});

// What sh makes of the words: each argument on a line of its own.
const shellReads = (line) => execFileSync('/bin/sh', ['-c', `printf '%s\\n' ${line}`], { encoding: 'utf8' }).split('\n').slice(0, -1);

test('the command shown reads back in a shell as the words it stands for', () => {
  for (const word of ["it's.wav", 'two words.wav', 'dollar$HOME.wav', 'back\\slash.wav', '"quoted".wav', 'plain-name_1.wav', '*.wav']) {
    assert.deepEqual(shellReads(quoted(word)), [word], word);
  }
  const settings = { channel: 2, channelCount: 2, rate: 22050, quality: 1, mode: 3, marks: [], endFrame: false, repeat: { start: 0.5, end: 1.25, kinds: '1,2' } };
  const groups = commandGroups("it's.wav", settings);
  assert.deepEqual(shellReads(groups.join(' ')), [
    'pelorin', 'encode', "it's.wav", '--channel', '2', '--rate', '22050', '--quality', 'high', '--mode', '3',
    '--repeat', '0.5s:1.25s', '--repeat-kinds', '1,2', '--no-end-frame', '-o', "it's.frames",
  ]);
  // The mean of the channels, the file's own rate and the end frame give no option of their own.
  const plain = commandGroups('a.wav', { ...settings, channel: 0, rate: null, endFrame: true, repeat: null });
  assert.deepEqual(plain, ['pelorin encode a.wav', '--downmix', '--quality high', '--mode 3', '-o a.frames']);
});
