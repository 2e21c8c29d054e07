// An owner for an open libsndfile handle, so that every path out of a
// function, errors included, closes it exactly once.
#pragma once

#include <sndfile.h>

#include <memory>

namespace pelorin::pipeline {

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
// Writers whose close result matters (the header of most formats is
// completed on close) release it and call sf_close.
using SndFileHandle = std::unique_ptr<SNDFILE, SndFileCloser>;

}  // namespace pelorin::pipeline
