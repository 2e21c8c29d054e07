// Errors shown as errors: a message beside the field or file that caused
// it, the field marked invalid, and the message announced to screen
// readers; and the browser's own failures put in words a person can act on.

// Shows message beside field (null clears it). fields: every field the
// message may be about, unmarked first.
export function setFieldError(field, messageElement, message, fields = [field]) {
  for (const each of fields) each?.removeAttribute('aria-invalid');
  if (!message) {
    messageElement.hidden = true;
    messageElement.textContent = '';
    messageElement.removeAttribute('role');
    return;
  }
  field?.setAttribute('aria-invalid', 'true');
  messageElement.setAttribute('role', 'alert');
  messageElement.textContent = message;
  messageElement.hidden = false;
}

// The browser's decoder fails in its own words ("Failed to execute
// 'decodeAudioData' on 'BaseAudioContext': Unable to decode audio data"),
// which name its insides, not the file.
const browserInternals = /OfflineAudioContext|BaseAudioContext|AudioContext|decodeAudioData|Unable to decode audio data|Failed to (construct|execute)|DOMException/;

export function describeFailure(error) {
  const message = String(error?.message ?? error);
  if (error?.name === 'EncodingError' || browserInternals.test(message)) {
    return 'not a sound file the browser\'s decoder can read';
  }
  return message;
}

// A failure the page shows, also on the console with its stack where it is
// not one of the encoder thread's messages in words (a refused file, a
// setting the command would refuse) but the page's own.
export function logFailure(error) {
  if (error?.inWords || error?.field || error?.name === 'EncodingError') return;
  console.error(error?.stack ?? String(error));
}
