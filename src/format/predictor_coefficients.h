// The five fixed second-order predictors.
#pragma once

namespace pelorin {

struct CoefficientPair {
    double previous;        // c0, applied to the previous sample
    double beforePrevious;  // c1, applied to the sample before that
};

// The reference encoder's residual of a sample is
// sample + c0 * previous + c1 * beforePrevious. Every value is a multiple of
// 1/64 (in 64ths: 0,0; -60,0; -115,52; -98,55; -122,60), so it is exact as a
// double and products with whole-number samples are exact too.
inline constexpr CoefficientPair PredictorCoefficients[5] = {
    {0.0, 0.0},
    {-60.0 / 64, 0.0},
    {-115.0 / 64, 52.0 / 64},
    {-98.0 / 64, 55.0 / 64},
    {-122.0 / 64, 60.0 / 64},
};

// The same coefficients in whole 64ths with the sign of a prediction, as the
// decoder uses them: prediction = (k0 * y1 + k1 * y2 + 32) >> 6. Each is
// minus 64 times the pair above.
struct PredictionTaps {
    int k0;  // applied to the previous output
    int k1;  // applied to the output before that
};
inline constexpr PredictionTaps PredictorTaps[5] = {
    {0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60},
};

inline constexpr int kPredictorCount = 5;
inline constexpr int kMaxShift = 12;

}  // namespace pelorin
