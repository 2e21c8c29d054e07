// One input of `encode` as the command names it: from the command line, a
// tree walk (encode/sound_tree.h) or a batch file.
#pragma once

#include <string>

namespace pelorin::tool {

struct InputFile {
    std::string path;      // as it is opened
    std::string relative;  // below --out-dir: the file's own name, or its path below the directory named
};

}  // namespace pelorin::tool
