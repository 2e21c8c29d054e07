// What the vector code searches share: a few searches run side by side, a
// sample of each in turn, because their chains of dependent steps are
// independent and so overlap; and the single and paired searches, which are
// batches of one and two. Each instruction set's file instantiates these
// with its own search, a type of its anonymous namespace, so what they
// compile to stays inside that file; they are in an anonymous namespace
// for the same reason, so that no instance compiled for one instruction set
// can stand in for another's at link time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "candidate_lanes.h"

namespace pelorin::quality {
namespace {

// How a step of a vector search ended: still going, out of the running
// (its best path already costs more than the bound allows), or past what its
// narrow keys hold exactly, so that the wide search must answer instead.
enum class SearchStep { kGoing, kGaveUp, kInexact };

// Runs count searches, together at a time. Search is built from a start and
// has Advance(n) and Finish(paths); wide(samples, start, paths) searches a
// block again on keys that are exact for any block. The steps of the
// searches are written out one after another (the loop over them unrolled,
// a slot past the batch's end left given up), so that the processor or the
// engine sees the independent chains side by side. Each search ends as it
// would alone.
template <class Search, int together, class Wide>
inline void RunSearchesTogether(const std::int32_t samples[PELORIN_BLOCK_SAMPLES], const CodeSearchStart* starts,
                                int count, CodePaths* const* out, Wide wide) {
    constexpr auto slots = static_cast<std::size_t>(together);
    for (int first = 0; first < count; first += together) {
        const int running = count - first < together ? count - first : together;
        alignas(Search) unsigned char storage[slots][sizeof(Search)];
        Search* searches[slots];
        SearchStep steps[slots];
        for (int i = 0; i < together; ++i) steps[i] = SearchStep::kGaveUp;
        for (int i = 0; i < running; ++i) {
            const CodeSearchStart& start = starts[first + i];
            searches[i] = new (storage[i]) Search(samples, start.last, start.secondLast, start.request.predictor,
                                                  start.request.shift, start.request.bound);
            steps[i] = SearchStep::kGoing;
        }
        for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) {
            bool any = false;
#if defined(__clang__)
#pragma clang loop unroll(full)
#endif
            for (int i = 0; i < together; ++i) {
                if (steps[i] == SearchStep::kGoing) steps[i] = searches[i]->Advance(n);
                any |= steps[i] == SearchStep::kGoing;
            }
            if (!any) break;
        }
        for (int i = 0; i < running; ++i) {
            switch (steps[i]) {
                case SearchStep::kGoing: searches[i]->Finish(*out[first + i]); break;
                case SearchStep::kGaveUp: out[first + i]->count = 0; break;
                case SearchStep::kInexact: wide(samples, starts[first + i], *out[first + i]); break;
            }
        }
    }
}

// One search from a decoder history, as a batch of one.
template <class Batch>
inline void SearchOneAsBatch(Batch batch, const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last,
                             std::int32_t secondLast, int predictor, int shift, const CostBound& bound,
                             CodePaths& out) {
    const CodeSearchStart start = {last, secondLast, {predictor, shift, bound}};
    CodePaths* const paths[1] = {&out};
    batch(samples, &start, 1, paths);
}

// Two searches from one decoder history, as a batch of two.
template <class Batch>
inline void SearchPairAsBatch(Batch batch, const std::int32_t samples[PELORIN_BLOCK_SAMPLES], std::int32_t last,
                              std::int32_t secondLast, const CodeSearchRequest requests[2], CodePaths* out[2]) {
    const CodeSearchStart starts[2] = {{last, secondLast, requests[0]}, {last, secondLast, requests[1]}};
    batch(samples, starts, 2, out);
}

}  // namespace
}  // namespace pelorin::quality
