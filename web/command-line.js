// The pelorin command that writes the same frames as the page's settings,
// spelled with the command's own option names from the table of encode
// settings.
import { kindOptions } from './kind-marks.js';
import { settingNamed } from './setting-values.js';

export const qualityNames = settingNamed('quality').valueName.split('|');

// The frame file's name for a sound file, as the command names it: a name
// whose only dot is its first character (".wav") has no extension.
export function framesName(soundName) {
  const dot = soundName.lastIndexOf('.');
  return (dot > 0 ? soundName.slice(0, dot) : soundName) + '.frames';
}

// A word as a POSIX shell reads it back: as it is when it holds nothing the
// shell treats specially, else in single quotes, a quote inside written as
// '\'' (close, an escaped quote, open again).
export const quoted = (word) => (/^[\w./:=,-]+$/.test(word) ? word : `'${word.replaceAll("'", "'\\''")}'`);

const option = (name) => `--${settingNamed(name).name}`;

// settings: { channel (0 for the mean), channelCount, rate (null for the
// file's own), quality, noiseShaping, mode, marks, endFrame, repeat (null, or { start,
// end, kinds } as typed: seconds and "FIRST,LAST") }. The command as its
// words grouped by option (an option with its value), so that a display can
// wrap between options and never inside one.
export function commandGroups(soundName, settings, outName = framesName(soundName)) {
  const groups = [['pelorin', 'encode', soundName]];
  if (settings.channelCount > 1) groups.push(settings.channel > 0 ? [option('channel'), String(settings.channel)] : [option('downmix')]);
  if (settings.rate) groups.push([option('rate'), String(settings.rate)]);
  groups.push([option('quality'), qualityNames[settings.quality]]);
  if (settings.noiseShaping) groups.push([option('noise-shaping')]);
  groups.push([option('mode'), String(settings.mode)]);
  groups.push(...kindOptions(settings.marks).map((words) => words.split(' ')));
  if (settings.repeat) {
    groups.push([option('repeat'), `${settings.repeat.start}s:${settings.repeat.end}s`], [option('repeat-kinds'), settings.repeat.kinds]);
  }
  if (!settings.endFrame) groups.push([option('no-end-frame')]);
  groups.push(['-o', outName]);
  return groups.map((words) => words.map(quoted).join(' '));
}
