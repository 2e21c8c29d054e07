// The panels beside the drawings, for each side: its row of the SNR table
// (with the seam of a repeated section), the stretches that decode worst,
// and the download with its command line, wrapped between options.
import { commandGroups, qualityNames } from './command-line.js';
import { blockSamples } from './format.js';
import { formatDb } from './measures.js';

function button(text, onClick) {
  const element = document.createElement('button');
  element.type = 'button';
  element.textContent = text;
  element.onclick = onClick;
  return element;
}

export const settingsText = (settings) =>
  `${qualityNames[settings.quality]}, mode ${settings.mode}` +
  (settings.marks.length ? `, kinds ${settings.marks.map((m) => `${m.block ?? 'last'}:${m.kind}`).join(' ')}` : '');

// row: the side's <tr>; result null to clear it (text says why).
export function renderSnrRow(row, result, text = '') {
  const cell = (name) => row.querySelector(`.${name}`);
  cell('settings-cell').textContent = result ? settingsText(result.settings) : text;
  cell('snr').textContent = result ? formatDb(result.snr) : '';
  cell('time').textContent = result ? `${result.seconds.toFixed(2)} s` : '';
  const seam = result?.seam;
  cell('seam-first').textContent = seam ? `${formatDb(seam.firstPass)} over ${seam.blocks} blocks` : result ? 'no section' : '';
  cell('seam-after').textContent = seam ? formatDb(seam.afterJump) : '';
}

// worst: from worstBlocks; onChoose(block, seconds) when one is clicked.
export function renderWorstBlocks(list, worst, rate, onChoose) {
  list.replaceChildren();
  for (const { first, last, snr } of worst) {
    const seconds = (first * blockSamples) / rate;
    const blocks = first === last ? `block ${first}` : `blocks ${first} to ${last}`;
    const item = document.createElement('li');
    item.append(button(`${blocks} at ${seconds.toFixed(2)} s: SNR ${formatDb(snr)}`, () => onChoose(first, seconds)));
    list.append(item);
  }
  if (!worst.length) list.append(Object.assign(document.createElement('li'), { textContent: 'No block loud enough to judge has any error.' }));
}

// The frames as a file to save and the command that writes the same bytes;
// result null clears them.
export function renderDownload({ link, command, copy }, result, sound, outName, sideName) {
  if (link.href) URL.revokeObjectURL(link.href);
  command.replaceChildren();
  if (!result) {
    link.removeAttribute('href');
    link.removeAttribute('download');
    link.setAttribute('aria-disabled', 'true');
    link.textContent = `Download the ${sideName} frames`;
    copy.disabled = true;
    return;
  }
  // One copy of the frames for the browser to keep, however many sides show them.
  result.blob ??= new Blob([result.frames], { type: 'application/octet-stream' });
  link.href = URL.createObjectURL(result.blob);
  link.download = outName;
  link.textContent = `Download ${outName} (${result.frames.length} bytes, ${qualityNames[result.settings.quality]})`;
  link.removeAttribute('aria-disabled');
  const groups = commandGroups(sound.name, result.settings, outName);
  groups.forEach((group, i) => {
    if (i) command.append(' ');
    command.append(Object.assign(document.createElement('span'), { className: 'option', textContent: group }));
  });
  copy.disabled = false;
}

export function rateNote(sound, rate) {
  return sound.rate !== rate
    ? `The browser converted the rate to ${rate} Hz with its own resampler; the command resamples with ` +
      'libsoxr, so these frames are not the command\'s. Without a rate conversion they are the same, byte for byte.'
    : sound.pcm
      ? 'No rate conversion: the samples are those the command reads, and so are the frames.'
      : 'The browser\'s decoder read this lossy file; libsndfile, which the command reads it with, may give ' +
        'slightly different samples, and so other frames.';
}
