// The encode settings the page has fields for, as the command takes them:
// made from the table in src/settings/encode_settings.cpp by
// `pelorin_settings_print --page-module`; the test settings_files keeps
// the two equal, so change the table, never this file.
export const encodeSettings = [
  { name: 'mode', field: 'mode', kind: 'whole', valueName: '1-4',
    lowest: 1, highest: 4, accepted: 'a weighting mode from 1 to 4' },
  { name: 'quality', field: 'quality', kind: 'name', valueName: 'reference|high|max' },
  { name: 'noise-shaping', field: 'noise-shaping', kind: 'flag', valueName: '' },
  { name: 'kind', field: 'kinds', kind: 'text', valueName: 'BLOCK:KIND' },
  { name: 'repeat', field: 'repeat-start', kind: 'text', valueName: 'START:END' },
  { name: 'repeat-kinds', field: 'repeat-kinds', kind: 'text', valueName: 'FIRST,LAST' },
  { name: 'no-end-frame', field: 'end-frame', kind: 'flag', valueName: '' },
  { name: 'channel', field: 'channel', kind: 'whole', valueName: 'N',
    lowest: 1, highest: 65535, accepted: 'a channel number from 1 to 65535' },
  { name: 'downmix', field: 'channel', kind: 'flag', valueName: '' },
  { name: 'rate', field: 'rate', kind: 'whole', valueName: 'HZ',
    lowest: 3000, highest: 768000, accepted: 'a sample rate in Hz from 3000 to 768000' },
];
