// The lane kernel in plain C++: the definition the vector kernels follow, and
// the path for processors without them.
#include <bit>
#include <cstdint>

#include "format/predictor_coefficients.h"
#include "format/reconstruction.h"
#include "kernels.h"
#include "lane_kernel.h"

namespace pelorin::quality {
namespace {

// A vector of one double, for the code search: the same operations as the
// vector kernels, one lane at a time.
struct Scalar {
    using Vector = double;
    static constexpr int kWidth = 1;
    static Vector Load(const double* p) { return *p; }
    static Vector LoadUnaligned(const double* p) { return *p; }
    static void Store(double* p, Vector v) { *p = v; }
    static Vector Broadcast(double x) { return x; }
    static Vector Add(Vector a, Vector b) { return a + b; }
    static Vector Sub(Vector a, Vector b) { return a - b; }
    static Vector Mul(Vector a, Vector b) { return a * b; }
    // As the vector instructions compare: the second operand on equality.
    static Vector Min(Vector a, Vector b) { return a < b ? a : b; }
    static Vector Max(Vector a, Vector b) { return a > b ? a : b; }
    static Vector And(Vector a, Vector b) { return Bits(std::bit_cast<std::uint64_t>(a) & std::bit_cast<std::uint64_t>(b)); }
    static Vector AndNot(Vector a, Vector b) { return Bits(~std::bit_cast<std::uint64_t>(a) & std::bit_cast<std::uint64_t>(b)); }
    static Vector Or(Vector a, Vector b) { return Bits(std::bit_cast<std::uint64_t>(a) | std::bit_cast<std::uint64_t>(b)); }
    // The values truncated or floored here lie within 16 bits.
    static Vector Truncate(Vector a) { return static_cast<double>(static_cast<int>(a)); }
    static Vector Floor(Vector a) {
        const double truncated = Truncate(a);
        return a < truncated ? truncated - 1.0 : truncated;
    }
    static double Lesser(double a, double b) { return a < b ? a : b; }
    static double Greater(double a, double b) { return a > b ? a : b; }
    static Vector Bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }
};

// One lane over samples [first, end): the greedy quantiser against the
// decoder's own reconstruction, scoring the decoded 16-bit samples.
void RunLane(CandidateLanes& lanes, const double* samples, int first, int end, int lane) {
    const int predictor = lane / kLanesPerPredictor;
    const PredictionTaps& taps = PredictorTaps[predictor];
    const int shift = lane % kLanesPerPredictor <= kMaxShift ? lane % kLanesPerPredictor : kMaxShift;
    auto whole = [](double value) { return static_cast<std::int32_t>(value); };
    std::int32_t last = whole(first == 0 ? lanes.startLast : lanes.lastOutput[lane]);
    std::int32_t secondLast = whole(first == 0 ? lanes.startSecondLast : lanes.secondLastOutput[lane]);
    double error = first == 0 ? lanes.initialError[lane] : lanes.squaredError[lane];
    for (int n = first; n < end; ++n) {
        const double input = samples[n];
        // The decoder's prediction, before its step is added and the sum clamped.
        const std::int32_t prediction = (taps.k0 * last + taps.k1 * secondLast + 32) >> 6;
        const double scaled = (input - static_cast<double>(prediction)) * lanes.inverseStep[lane];
        // The nearest code, ties to even; clipping first keeps the biased sum
        // exact and gives the same code as clipping the rounded value.
        double clipped = scaled > -8.0 ? scaled : -8.0;
        clipped = clipped < 7.0 ? clipped : 7.0;
        const double nearest = (clipped + kRoundingBias) - kRoundingBias;
        const std::int32_t output = ReconstructSample(taps, CodeStep(static_cast<int>(nearest), shift), last, secondLast);
        lanes.codes[n][lane] = nearest;
        const double difference = static_cast<double>(output) - input;
        error += difference * difference;
        secondLast = last;
        last = output;
    }
    lanes.lastOutput[lane] = last;
    lanes.secondLastOutput[lane] = secondLast;
    lanes.squaredError[lane] = error;
}

int RunLanes(CandidateLanes& lanes, const double samples[PELORIN_BLOCK_SAMPLES], int first, int end,
             std::uint8_t* groups, int groupCount) {
    int kept = 0;
    for (int i = 0; i < groupCount; ++i) {
        bool contender = false;
        for (int lane = groups[i] * kGroupLanes; lane < (groups[i] + 1) * kGroupLanes; ++lane) {
            RunLane(lanes, samples, first, end, lane);
            const double score = lanes.weight[lane] * lanes.squaredError[lane];
            contender |= score < lanes.bestScore || (score == lanes.bestScore && lanes.tieRank[lane] < lanes.bestRank);
        }
        if (contender) groups[kept++] = groups[i];
    }
    return kept;
}

}  // namespace

extern const Kernel kScalarKernel = {RunLanes, kernel::Peaks<Scalar>, kernel::SearchCodes<Scalar>};

}  // namespace pelorin::quality
