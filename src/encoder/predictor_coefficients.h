// The five fixed second-order predictors.
#pragma once

namespace pelorin {

struct CoefficientPair {
    double previous;        // c0, applied to the previous sample
    double beforePrevious;  // c1, applied to the sample before that
};

// The residual of a sample is sample + c0 * previous + c1 * beforePrevious.
// Every value is a multiple of 1/64 (in 64ths: 0,0; -60,0; -115,52; -98,55;
// -122,60), so it is exact as a double and products with whole-number
// samples are exact too.
inline constexpr CoefficientPair PredictorCoefficients[5] = {
    {0.0, 0.0},
    {-60.0 / 64, 0.0},
    {-115.0 / 64, 52.0 / 64},
    {-98.0 / 64, 55.0 / 64},
    {-122.0 / 64, 60.0 / 64},
};

inline constexpr int kPredictorCount = 5;
inline constexpr int kMaxShift = 12;

}  // namespace pelorin
