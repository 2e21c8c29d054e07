// Listening: the original and the decoded sound, switched at the same
// position (A/B), and any buffer of samples played once (a repeated section).
export class Player {
  constructor(onChange) {
    this.context = null;
    this.sources = {}; // name -> the samples to play
    this.buffers = {}; // name -> the audio buffer made of them
    this.source = null;
    this.playing = null; // 'original', 'decoded', 'repeated' or null
    this.lastSide = 'decoded'; // of A/B, the one played last
    this.offset = 0; // seconds into the sound where the current play began
    this.startedAt = 0;
    this.onChange = onChange;
  }

  audioContext() {
    // Created on the first play: browsers start audio only after a gesture.
    this.context ??= new AudioContext();
    return this.context;
  }

  // The first length of the Int16 samples at rate, to play under name. They
  // become an audio buffer when first played: for a long sound that takes a
  // moment, better spent on a click than on every new result.
  setSamples(name, samples, rate, length = samples.length) {
    this.sources[name] = { samples, rate, length };
    delete this.buffers[name];
  }

  buffer(name) {
    if (this.buffers[name] || !this.sources[name]) return this.buffers[name];
    const { samples, rate, length } = this.sources[name];
    const buffer = new AudioBuffer({ numberOfChannels: 1, length: Math.max(1, length), sampleRate: rate });
    const data = buffer.getChannelData(0);
    for (let i = 0; i < length; i++) data[i] = samples[i] / 32768;
    this.buffers[name] = buffer;
    return buffer;
  }

  // Seconds into the sound now.
  position() {
    if (!this.playing || this.playing === 'repeated') return this.offset;
    return Math.min(this.offset + this.context.currentTime - this.startedAt, this.buffer(this.playing).duration);
  }

  play(name, offset = this.position()) {
    const buffer = this.buffer(name);
    if (!buffer) return;
    this.stopSource();
    const context = this.audioContext();
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    const start = offset >= buffer.duration ? 0 : Math.max(0, offset);
    source.onended = () => {
      if (this.source !== source) return;
      if (name !== 'repeated') this.offset = buffer.duration;
      this.source = null;
      this.playing = null;
      this.onChange();
    };
    source.start(0, start);
    this.source = source;
    this.playing = name;
    if (name !== 'repeated') {
      this.offset = start;
      this.lastSide = name;
    }
    this.startedAt = context.currentTime;
    this.onChange();
  }

  // A/B: the other of original and decoded, from where this one is (or was,
  // when it stopped).
  switchSides() {
    this.play(this.lastSide === 'original' ? 'decoded' : 'original');
  }

  seek(seconds) {
    const name = this.playing;
    this.offset = Math.max(0, seconds);
    if (name && name !== 'repeated') this.play(name, this.offset);
    else this.onChange();
  }

  stop() {
    this.offset = this.position();
    this.stopSource();
    this.playing = null;
    this.onChange();
  }

  stopSource() {
    if (!this.source) return;
    const source = this.source;
    this.source = null;
    source.stop();
  }
}
