// The pelorin command that writes the same frames as the page's settings.
import { kindOptions } from './kind-marks.js';

export const qualityNames = ['reference', 'high', 'max'];

// The frame file's name for a sound file, as the command names it.
export function framesName(soundName) {
  const dot = soundName.lastIndexOf('.');
  return (dot > 0 ? soundName.slice(0, dot) : soundName) + '.frames';
}

const quoted = (word) => (/^[\w./:=-]+$/.test(word) ? word : `'${word.replaceAll("'", "'\\''")}'`);

// settings: { channel (0 for the mean), channelCount, rate (null for the
// file's own), quality, mode, marks, endFrame }.
export function encodeCommand(soundName, settings) {
  const words = ['pelorin', 'encode', soundName];
  if (settings.channelCount > 1) words.push(...(settings.channel > 0 ? ['--channel', String(settings.channel)] : ['--downmix']));
  if (settings.rate) words.push('--rate', String(settings.rate));
  words.push('--quality', qualityNames[settings.quality], '--mode', String(settings.mode));
  words.push(...kindOptions(settings.marks).flatMap((option) => option.split(' ')));
  if (!settings.endFrame) words.push('--no-end-frame');
  words.push('-o', framesName(soundName));
  return words.map(quoted).join(' ');
}
