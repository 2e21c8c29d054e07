// Whether a sound format can be written at a sample rate, asked of
// libsndfile before any file is touched.
#pragma once

namespace pelorin::pipeline {

// A SettingError of the rate, naming the format and the rates it takes when
// libsndfile cannot write format (an SF_FORMAT code) at rate. Some codecs
// pass libsndfile's format check and refuse the rate only when they start
// (Vorbis above 200 kHz, on its first samples), so this writes a few samples
// to a writer that keeps nothing.
void CheckWritableRate(int format, int rate);

}  // namespace pelorin::pipeline
