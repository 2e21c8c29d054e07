// The ear model's grade: its output variables combined into one distortion
// index, and that index mapped to a difference grade.
#pragma once

#include "ear_model.h"

namespace pelorin::ear {

double DistortionIndex(const Judgement& judged);

// The grade of a distortion index: a logistic from -3.98 to 0.22, as the
// published measures map theirs, with grades above 0 read as 0.
double GradeOf(double distortionIndex);

}  // namespace pelorin::ear
