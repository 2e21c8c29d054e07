// Listening: the original file, each side's decoded sound (or its error
// alone) and the channel encoded, switched at the same position, and a
// repeated section played as a player repeats it.
export class Player {
  constructor(onChange) {
    this.context = null;
    this.sources = {}; // name -> { channels: () => Float32Array[], rate }
    this.buffers = {}; // name -> the audio buffer made of them
    this.source = null;
    this.playing = null; // a name, or null
    this.offset = 0; // seconds into the sound where the current play began
    this.startedAt = 0;
    this.loop = null; // while a repeated section plays: { start, length, passes } in seconds
    this.onChange = onChange;
  }

  audioContext() {
    // Created on the first play: browsers start audio only after a gesture.
    this.context ??= new AudioContext();
    return this.context;
  }

  // channels() gives the sound as full-scale Float32Arrays, one per
  // channel. It is called when the sound is first played: for a long sound
  // that takes a moment, better spent on a click than on every new result.
  setSound(name, channels, rate) {
    this.sources[name] = { channels, rate };
    delete this.buffers[name];
  }

  // Int16 samples, the first length of them.
  setSamples(name, samples, rate, length = samples.length, gain = 1) {
    this.setSound(name, () => {
      const data = new Float32Array(Math.max(1, length));
      const scale = gain / 32768;
      for (let i = 0; i < length; i++) data[i] = Math.max(-1, Math.min(1, samples[i] * scale));
      return [data];
    }, rate);
  }

  forget(name) {
    if (this.playing === name) this.stop();
    delete this.sources[name];
    delete this.buffers[name];
  }

  has(name) {
    return name in this.sources;
  }

  buffer(name) {
    if (this.buffers[name] || !this.sources[name]) return this.buffers[name];
    const { channels, rate } = this.sources[name];
    const data = channels();
    const buffer = new AudioBuffer({ numberOfChannels: data.length, length: Math.max(1, data[0].length), sampleRate: rate });
    data.forEach((channel, c) => buffer.copyToChannel(channel, c));
    this.buffers[name] = buffer;
    return buffer;
  }

  // Seconds into the sound now; during a repeated section, where in the
  // sound the section's pass now plays.
  position() {
    if (!this.playing) return this.offset;
    const elapsed = this.context.currentTime - this.startedAt;
    if (this.loop) {
      const { start, length, passes } = this.loop;
      const pass = Math.min(passes - 1, Math.floor(elapsed / length));
      return start + Math.min(length, elapsed - pass * length);
    }
    return Math.min(this.offset + elapsed, this.buffer(this.playing).duration);
  }

  // The pass of a repeated section now playing, from 1.
  pass() {
    if (!this.loop || !this.playing) return 0;
    return Math.min(this.loop.passes, 1 + Math.floor((this.context.currentTime - this.startedAt) / this.loop.length));
  }

  // loop: for a repeated section, { start, length, passes } in seconds.
  play(name, offset = this.position(), loop = null) {
    const buffer = this.buffer(name);
    if (!buffer) return;
    this.stopSource();
    const context = this.audioContext();
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    const start = loop ? 0 : offset >= buffer.duration ? 0 : Math.max(0, offset);
    source.onended = () => {
      if (this.source !== source) return;
      this.offset = loop ? loop.start : buffer.duration;
      this.source = null;
      this.playing = null;
      this.loop = null;
      this.onChange();
    };
    source.start(0, start);
    this.source = source;
    this.playing = name;
    this.loop = loop;
    this.offset = loop ? loop.start : start;
    this.startedAt = context.currentTime;
    this.onChange();
  }

  seek(seconds) {
    const name = this.playing;
    this.offset = Math.max(0, seconds);
    if (name && !this.loop) this.play(name, this.offset);
    else this.onChange();
  }

  stop() {
    this.offset = this.position();
    this.stopSource();
    this.playing = null;
    this.loop = null;
    this.onChange();
  }

  stopSource() {
    if (!this.source) return;
    const source = this.source;
    this.source = null;
    source.stop();
  }
}
