// The bounds a stream's sample rate and channel number are held to wherever
// one is read: the command line (--rate, --channel) and the manifests that
// decode and info read back. Both are far past any real file's, so they
// catch a mistyped or corrupt number rather than limit a recording.
#pragma once

namespace pelorin::pipeline {

inline constexpr long long kHighestRate = 10'000'000;  // in Hz
inline constexpr long long kHighestChannel = 65535;

}  // namespace pelorin::pipeline
