// The pelorin command that writes the same frames as the page's settings.
import { kindOptions } from './kind-marks.js';

export const qualityNames = ['reference', 'high', 'max'];

// The frame file's name for a sound file, as the command names it.
export function framesName(soundName) {
  const dot = soundName.lastIndexOf('.');
  return (dot > 0 ? soundName.slice(0, dot) : soundName) + '.frames';
}

const quoted = (word) => (/^[\w./:=,-]+$/.test(word) ? word : `'${word.replaceAll("'", "'\\''")}'`);

// settings: { channel (0 for the mean), channelCount, rate (null for the
// file's own), quality, mode, marks, endFrame, repeat (null, or { start,
// end, kinds } as typed: seconds and "FIRST,LAST") }. The command as its
// words grouped by option (an option with its value), so that a display can
// wrap between options and never inside one.
export function commandGroups(soundName, settings, outName = framesName(soundName)) {
  const groups = [['pelorin', 'encode', soundName]];
  if (settings.channelCount > 1) groups.push(settings.channel > 0 ? ['--channel', String(settings.channel)] : ['--downmix']);
  if (settings.rate) groups.push(['--rate', String(settings.rate)]);
  groups.push(['--quality', qualityNames[settings.quality]], ['--mode', String(settings.mode)]);
  groups.push(...kindOptions(settings.marks).map((option) => option.split(' ')));
  if (settings.repeat) {
    groups.push(['--repeat', `${settings.repeat.start}s:${settings.repeat.end}s`], ['--repeat-kinds', settings.repeat.kinds]);
  }
  if (!settings.endFrame) groups.push(['--no-end-frame']);
  groups.push(['-o', outName]);
  return groups.map((words) => words.map(quoted).join(' '));
}

