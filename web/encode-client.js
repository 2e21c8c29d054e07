// The page's side of the encoder thread: each request is a promise, and a
// request can be cancelled by ending the thread (a long encode at the max
// setting cannot be interrupted from inside).
export class EncoderThread {
  constructor() {
    this.nextJob = 1;
    this.pending = new Map();
    this.sound = null; // the message that gives the thread its sound, for a fresh thread too
    this.soundSent = false; // whether this thread has been given it
    this.start();
  }

  start() {
    this.worker = new Worker(new URL('./encode-worker.js', import.meta.url), { type: 'module' });
    this.worker.onmessage = ({ data }) => this.receive(data);
    this.worker.onerror = (event) => {
      event.preventDefault();
      for (const { reject } of this.pending.values()) reject(new Error(event.message || 'the encoder thread failed'));
      this.pending.clear();
    };
    this.soundSent = false;
  }

  receive(data) {
    const request = this.pending.get(data.job);
    // A message that is no request's (a new sound) failed: no promise waits
    // for it, so it is thrown, for the page's handler of failures.
    if (!request && data.type === 'failed') throw new Error(data.message);
    if (!request) return;
    if (data.type === 'progress') {
      request.onProgress?.(data.fraction);
      return;
    }
    this.pending.delete(data.job);
    // The thread's failures are in words for the page to show as they are.
    if (data.type === 'failed') request.reject(Object.assign(new Error(data.message), { inWords: true }));
    else request.resolve(data);
  }

  ask(message, onProgress) {
    // The sound goes with the first request that may need it: a side that
    // only waits for the other's encode of the same settings never copies it.
    if (this.sound && !this.soundSent) this.worker.postMessage(this.sound);
    this.soundSent = true;
    const job = this.nextJob++;
    return new Promise((resolve, reject) => {
      this.pending.set(job, { resolve, reject, onProgress });
      this.worker.postMessage({ ...message, job });
    });
  }

  // A file (a File, which the thread reads itself: its bytes are not copied
  // on the way) read as the command reads it, the thread's sound from then
  // on: { lossy: false, rate, count, interleaved } with the 16-bit samples of
  // count channels, or { lossy: true } for a file the browser's decoder is to
  // read. Rejects with the command's reason for a file it refuses.
  async read(file) {
    this.sound = null;
    const data = await this.ask({ type: 'read', file });
    if (!data.lossy) this.sound = { type: 'samples', interleaved: data.interleaved, count: data.count };
    return data;
  }

  // Interleaved 16-bit samples of count channels, for the requests after
  // (the thread that read them has them already).
  setSamples(interleaved, count) {
    if (this.sound?.interleaved === interleaved) return;
    this.sound = { type: 'samples', interleaved, count };
    this.soundSent = false;
  }

  // Full-scale channels from the browser's decoder, for the requests after.
  setSound(channels) {
    this.sound = { type: 'sound', channels };
    this.soundSent = false;
  }

  // { channel, quality, mode, kinds, endFrame } -> the frames, the decoded
  // samples and the report per block.
  encode(options, onProgress) {
    return this.ask({ type: 'encode', ...options }, onProgress);
  }

  // Blocks first to last decoded passes times as a player repeats them, and
  // the SNR against input (the sound from the section's start) of its first
  // samples on the first pass and after the jump back: { samples, firstPass,
  // afterJump }.
  repeat(frames, first, last, passes, input) {
    return this.ask({ type: 'repeat', frames, first, last, passes, input });
  }

  version() {
    return this.ask({ type: 'version' }).then((data) => data.version);
  }

  // Ends every request under way, and starts a fresh thread.
  cancel() {
    this.worker.terminate();
    for (const { reject } of this.pending.values()) reject(new Error('cancelled'));
    this.pending.clear();
    this.start();
  }
}
