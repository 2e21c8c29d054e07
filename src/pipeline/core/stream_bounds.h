// The bounds a stream's sample rate and channel number are held to wherever
// one is read or written: the encode settings (--rate, --channel, the page's
// fields), a source's own rate, and the manifests that decode and info read
// back, so that nothing is written that a reader then refuses. The rates
// are those a browser's audio context takes, which span every real
// recording; the channel number is far past any real file's.
#pragma once

namespace pelorin::pipeline {

inline constexpr long long kLowestRate = 3'000;     // in Hz
inline constexpr long long kHighestRate = 768'000;  // in Hz
inline constexpr long long kHighestChannel = 65535;

// Earlier releases took rates from 1 Hz to 10 MHz and wrote them into their
// manifests; decode and info still read those, so that no stored pair is
// shut out. Nothing is written outside kLowestRate to kHighestRate.
inline constexpr long long kLowestStoredRate = 1;              // in Hz
inline constexpr long long kHighestStoredRate = 10'000'000;    // in Hz

}  // namespace pelorin::pipeline
