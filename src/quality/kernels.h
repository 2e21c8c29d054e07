// The kernels and the choice between them. Declarations only: the AVX file
// includes this header (see candidate_lanes.h).
#pragma once

#include "candidate_lanes.h"

// Which kernels this build has. The AVX kernel needs a compiler that can build
// one file for AVX and ask the processor at run time; it is left out on
// Windows, where GCC cannot promise the 32-byte stack alignment AVX spills need.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define PELORIN_QUALITY_SSE2 1
#else
#define PELORIN_QUALITY_SSE2 0
#endif
#if defined(PELORIN_QUALITY_HAVE_AVX)
#define PELORIN_QUALITY_AVX 1
#else
#define PELORIN_QUALITY_AVX 0
#endif

namespace pelorin::quality {

// Plain C++, one lane at a time, through the decoder's own reconstruction.
int RunLanesScalar(CandidateLanes& lanes, const double samples[PELORIN_BLOCK_SAMPLES], int first, int end,
                   std::uint8_t* groups, int groupCount);
void PeaksScalar(const double history[PELORIN_BLOCK_SAMPLES + 2], double peaks[5]);
void SearchCodesScalar(const double samples[PELORIN_BLOCK_SAMPLES], std::int32_t last, std::int32_t secondLast,
                       int predictor, int shift, CodePaths& paths);
#if PELORIN_QUALITY_SSE2
int RunLanesSse2(CandidateLanes& lanes, const double samples[PELORIN_BLOCK_SAMPLES], int first, int end,
                 std::uint8_t* groups, int groupCount);
void PeaksSse2(const double history[PELORIN_BLOCK_SAMPLES + 2], double peaks[5]);
void SearchCodesSse2(const double samples[PELORIN_BLOCK_SAMPLES], std::int32_t last, std::int32_t secondLast,
                     int predictor, int shift, CodePaths& paths);
#endif
#if PELORIN_QUALITY_AVX
int RunLanesAvx(CandidateLanes& lanes, const double samples[PELORIN_BLOCK_SAMPLES], int first, int end,
                std::uint8_t* groups, int groupCount);
void PeaksAvx(const double history[PELORIN_BLOCK_SAMPLES + 2], double peaks[5]);
void SearchCodesAvx(const double samples[PELORIN_BLOCK_SAMPLES], std::int32_t last, std::int32_t secondLast,
                    int predictor, int shift, CodePaths& paths);
#endif

enum class KernelPath { kScalar, kSse2, kAvx };

// The kernel for a path, or nullptr where this build or this processor lacks
// it. Tests use this to run every path.
LaneKernel KernelFor(KernelPath path);

// The fastest kernel this processor runs, chosen once.
LaneKernel FastestKernel();

}  // namespace pelorin::quality
