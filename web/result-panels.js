// The panels beside the drawings: the SNR of each quality side by side, the
// blocks that decode worst, and the download with its command line.
import { encodeCommand, framesName, qualityNames } from './command-line.js';
import { blockSamples } from './format.js';
import { formatDb } from './measures.js';

function button(text, onClick) {
  const element = document.createElement('button');
  element.type = 'button';
  element.textContent = text;
  element.onclick = onClick;
  return element;
}

// One row per quality: its SNR and encode time where it was encoded with the
// settings of the shown result, and a button to show it or to encode it.
export function renderSnrTable(body, results, shown, onShow, onEncode) {
  body.replaceChildren();
  qualityNames.forEach((name, quality) => {
    const result = results[quality];
    const row = body.insertRow();
    row.dataset.quality = name;
    if (result === shown) row.className = 'shown';
    row.insertCell().textContent = name;
    const snrCell = row.insertCell();
    snrCell.className = 'snr';
    snrCell.textContent = result ? formatDb(result.snr) : 'not encoded yet';
    row.insertCell().textContent = result ? `${result.seconds.toFixed(2)} s` : '';
    const action = result
      ? button(result === shown ? 'shown' : 'show', () => onShow(result))
      : button('encode', () => onEncode(quality));
    action.disabled = result === shown;
    row.insertCell().append(action);
  });
}

// worst: from worstBlocks; onChoose(block, seconds) when one is clicked.
export function renderWorstBlocks(list, worst, rate, onChoose) {
  list.replaceChildren();
  for (const { block, snr, rmsError } of worst) {
    const seconds = (block * blockSamples) / rate;
    const item = document.createElement('li');
    item.append(button(`block ${block} at ${seconds.toFixed(2)} s: SNR ${formatDb(snr)}, RMS error ${rmsError.toFixed(0)}`,
      () => onChoose(block, seconds)));
    list.append(item);
  }
  if (!worst.length) list.append(Object.assign(document.createElement('li'), { textContent: 'No block has any error.' }));
}

// The frames as a file to save, the command that writes the same bytes, and
// whether they are the same bytes: not after a rate conversion.
export function renderDownload({ link, command, note }, result, sound) {
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([result.frames], { type: 'application/octet-stream' }));
  link.download = framesName(sound.name);
  link.textContent = `Download ${link.download} (${result.frames.length} bytes, ${qualityNames[result.quality]})`;
  link.removeAttribute('aria-disabled');
  command.textContent = encodeCommand(sound.name, result.settings);
  note.textContent = sound.rate !== result.rate
    ? `The browser converted the rate to ${result.rate} Hz with its own resampler; the command resamples with ` +
      'libsoxr, so these frames are not the command\'s. Without a rate conversion they are the same, byte for byte.'
    : sound.pcm
      ? 'No rate conversion: the samples are those the command reads, and so are the frames.'
      : 'The browser\'s decoder read this lossy file; libsndfile, which the command reads it with, may give ' +
        'slightly different samples, and so other frames.';
}
