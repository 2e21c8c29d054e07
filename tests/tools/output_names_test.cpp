// The clash check of a large batch, whose stats are spread over threads: it
// must find the same clashes, at the same places, as one thread does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/output_names.h"

namespace pelorin::tool {
namespace {

TEST(OutputClashes, ThreadsFindEveryClashOneThreadFinds) {
    // Enough names for several threads' shares; the files need not exist,
    // as a batch's outputs mostly do not yet.
    const std::string directory = ::testing::TempDir();
    std::vector<std::string> inputs, outputs;
    for (int n = 0; n < 9000; ++n) {
        inputs.push_back(directory + "/in" + std::to_string(n) + ".wav");
        outputs.push_back(directory + "/out" + std::to_string(n) + ".frames");
    }
    outputs[8999] = directory + "/./in7.wav";  // an input, spelt otherwise
    outputs[4500] = outputs[10];  // two outputs of one name
    outputs[2047] = directory + "/out2048.frames";  // one output given twice, far apart
    const std::vector<std::string> alone = OutputClashes(inputs, outputs, 1);
    const std::vector<std::string> spread = OutputClashes(inputs, outputs, 8);
    EXPECT_EQ(spread, alone);
    std::vector<std::size_t> clashing;
    for (std::size_t i = 0; i < spread.size(); ++i) {
        if (!spread[i].empty()) clashing.push_back(i);
    }
    EXPECT_EQ(clashing, (std::vector<std::size_t>{2048, 4500, 8999}));
    EXPECT_NE(spread[8999].find("is the input file " + inputs[7]), std::string::npos) << spread[8999];
}

}  // namespace
}  // namespace pelorin::tool
