// The progress line's words from given counts and a given time, so that
// what it says is checked without depending on how fast the machine runs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "output/progress.h"

namespace pelorin::tool {
namespace {

TEST(ProgressLine, SaysWhatIsKnownAndTheTimeLeftAtThePaceSoFar) {
    using Seconds = std::chrono::duration<double>;
    struct Case {
        std::size_t filesDone, files;
        std::int64_t done, total;
        double elapsed;
        const char* line;
    };
    const Case cases[] = {
        {1, 3, 50, 100, 2.0, "pelorin: encoding: 1 of 3 files, 50 of 100 blocks (50%), about 2 s left"},
        {0, 1, 25, 100, 30.0, "pelorin: encoding: 25 of 100 blocks (25%), about 1 min 30 s left"},
        {0, 1, 1, 1000, 10.0, "pelorin: encoding: 1 of 1000 blocks (0%), about 2 h 46 min left"},
        // Too soon to guess, nothing done yet, or all done: no time left.
        {0, 1, 50, 100, 0.5, "pelorin: encoding: 50 of 100 blocks (50%)"},
        {0, 1, 0, 100, 5.0, "pelorin: encoding: 0 of 100 blocks (0%)"},
        {2, 2, 120, 100, 5.0, "pelorin: encoding: 2 of 2 files, 120 of 100 blocks (100%)"},
        // No total known yet (a pipe): the blocks alone.
        {0, 1, 70, 0, 5.0, "pelorin: encoding: 70 blocks"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressLine("encoding", c.filesDone, c.files, c.done, c.total, Seconds(c.elapsed)), c.line);
    }
}

}  // namespace
}  // namespace pelorin::tool
