// The page's fields checked as the command checks its options, from the
// table of encode settings (encode-settings.js, made from the command's own
// table): the same values accepted, the others refused in the command's
// words.
import { encodeSettings } from './encode-settings.js';

// The setting of the command's long option name ("rate").
export function settingNamed(name) {
  const setting = encodeSettings.find((each) => each.name === name);
  if (!setting) throw new Error(`the table of encode settings has no ${name}`);
  return setting;
}

// Why text is no value of the number setting, as the command's message
// says it after "--rate 200": "is out of range; give a sample rate in Hz
// from 3000 to 768000". null for a value the command takes.
export function valueProblem(name, text) {
  const setting = settingNamed(name);
  const readable = setting.kind === 'decimal' ? /^[+-]?([0-9]+(\.[0-9]+)?|\.[0-9]+)$/.test(text) : /^[0-9]+$/.test(text);
  if (!readable) return `is not a decimal number; give ${setting.accepted}`;
  const value = Number(text);
  if (!(value >= setting.lowest && value <= setting.highest)) return `is out of range; give ${setting.accepted}`;
  return null;
}
