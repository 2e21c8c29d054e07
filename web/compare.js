// Two settings compared: each side has its own encoder thread, and a change
// of settings re-encodes, after a short pause, only the sides whose settings
// changed, ending a side's encode that a newer setting has made stale. Done
// encodes are kept by their settings, so going back to one is immediate.
import { EncoderThread } from './encode-client.js';

const keptResults = 6;

export class Comparison {
  // names: the sides; hooks: { prepare() (awaits the sound at the wanted
  // rate; throws to stop), settingsOf(name) (the side's settings, throwing
  // for a bad field), jobOf(settings), onStart(name, settings),
  // onProgress(name, fraction), onResult(name, result, { more }) (more: another
  // side's result of the same frames follows at once), onError(name, error)
  // (the side cannot be encoded), onFailure(error) (a hook itself failed) }
  constructor(names, hooks, delay = 350) {
    this.hooks = hooks;
    this.delay = delay;
    this.sides = new Map(names.map((name) => [name, { thread: new EncoderThread(), key: null, running: null }]));
    this.done = new Map(); // settings key -> result
    this.underWay = new Map(); // settings key -> the promise of its frames, while one side encodes them
    this.timer = null;
    this.generation = 0;
  }

  thread(name) {
    return this.sides.get(name).thread;
  }

  // A file read as the command reads it (as EncoderThread.read) by the first
  // side's thread, whose samples the page is given; the other threads get a
  // copy of them, which they take while the first encodes, rather than read
  // the file too beside it.
  async read(file) {
    const [first, ...others] = [...this.sides.values()].map((side) => side.thread);
    const read = await first.read(file);
    if (!read.lossy) for (const thread of others) thread.setSamples(read.interleaved, read.count);
    return read;
  }

  // A new sound for every side: what was encoded of the old one is dropped.
  setSound(channels) {
    this.dropAll();
    for (const side of this.sides.values()) {
      side.thread.setSound(channels);
      side.key = null;
    }
  }

  // The same for a sound as the command reads it: interleaved 16-bit
  // samples of count channels.
  setSamples(interleaved, count) {
    this.dropAll();
    for (const side of this.sides.values()) {
      side.thread.setSamples(interleaved, count);
      side.key = null;
    }
  }

  // Ends what is under way and forgets what was done, but leaves an update
  // that is asking for the new sound to go on with it.
  dropAll() {
    for (const side of this.sides.values()) this.stop(side);
    this.done.clear();
  }

  forget() {
    this.cancel();
    this.done.clear();
    for (const side of this.sides.values()) side.key = null;
  }

  // Re-encodes the sides whose settings changed, after the pause (or now).
  schedule(delay = this.delay) {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.start(this.update()), delay);
  }

  // Every chain of work the comparison starts ends here: a failure of the
  // page's hooks is never lost with a promise no one waits for.
  start(work) {
    work.catch((error) => this.hooks.onFailure(error));
  }

  get busy() {
    return [...this.sides.values()].some((side) => side.running);
  }

  async update() {
    clearTimeout(this.timer);
    const generation = ++this.generation;
    try {
      await this.hooks.prepare();
    } catch (error) {
      // Nothing shown stands for the settings now: each side encodes again
      // once they are right.
      for (const [name, side] of this.sides) {
        this.stop(side);
        side.key = null;
        this.hooks.onError(name, error);
      }
      return;
    }
    if (generation !== this.generation) return;
    for (const [name, side] of this.sides) {
      let settings;
      try {
        settings = this.hooks.settingsOf(name);
      } catch (error) {
        this.stop(side);
        side.key = null;
        this.hooks.onError(name, error);
        continue;
      }
      const key = JSON.stringify(settings);
      if (key === side.key) continue;
      this.stop(side);
      side.key = key;
      const kept = this.done.get(key);
      if (kept) {
        this.hooks.onResult(name, kept, { more: false });
        continue;
      }
      this.start(this.run(name, side, settings, key));
    }
  }

  async run(name, side, settings, key) {
    const job = {};
    side.running = job;
    this.hooks.onStart(name, settings);
    let result;
    try {
      result = await this.encoded(name, side, settings, key, job);
    } catch (error) {
      // An encode that newer settings ended is expected to fail.
      if (side.running !== job) return;
      side.running = null;
      side.key = null;
      this.hooks.onError(name, error);
      return;
    }
    if (side.running !== job) return;
    result.settings = settings;
    this.done.set(key, result);
    if (this.done.size > keptResults) this.done.delete(this.done.keys().next().value);
    side.running = null;
    // Another side waiting for these same frames gets them a moment later:
    // the page can then show both at once.
    const more = [...this.sides.values()].some((other) => other.running && other.key === key);
    // Outside the try: a failure to show the result is the page's own, not
    // the encoder's, and goes on to onFailure.
    this.hooks.onResult(name, result, { more });
  }

  // The frames of settings: when the other side is encoding the same
  // settings, its encode is waited for rather than done twice (and done
  // here after all if that one is ended).
  encoded(name, side, settings, key, job) {
    const shared = this.underWay.get(key);
    if (shared) {
      return shared.catch((error) => {
        if (error.message !== 'cancelled' || side.running !== job) throw error;
        return this.encoded(name, side, settings, key, job);
      });
    }
    const frames = side.thread.encode(this.hooks.jobOf(settings), (fraction) => {
      if (side.running === job) this.hooks.onProgress(name, fraction);
    });
    this.underWay.set(key, frames);
    const forget = () => this.underWay.get(key) === frames && this.underWay.delete(key);
    frames.then(forget, forget);
    return frames;
  }

  stop(side) {
    if (!side.running) return;
    side.running = null;
    side.thread.cancel();
  }

  cancel() {
    clearTimeout(this.timer);
    this.generation++;
    for (const side of this.sides.values()) {
      if (side.running) side.key = null;
      this.stop(side);
    }
  }
}
