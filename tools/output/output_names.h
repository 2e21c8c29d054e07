// The names of outputs: the names encode and decode give them, and the
// checks made before any file is written (a name the file system cannot
// hold, and outputs of a batch that land on one of its inputs or on each
// other).
#pragma once

#include <string>
#include <vector>

namespace pelorin::tool {

// The frame file encode writes for input: NAME.frames beside it or, with an
// outputDir, below it at the input's place in its tree (relative: its path
// below the directory named on the command line, or its name). A relative
// path that is absolute or climbs with ".." is taken by its name alone, so
// that no name made from a source leaves outputDir.
std::string FramesNameFor(const std::string& input, const std::string& relative, const std::string& outputDir);

// One channel's frame file of a split input: NAME.frames becomes
// NAME.N.frames; a name without the extension gets .N.
std::string ChannelFramesName(const std::string& output, int channel);

// The sound decode writes for the frame file input: NAME.decoded.TYPE for
// NAME.frames (never the NAME.wav it was likely encoded from), beside it or
// in outputDir.
std::string DecodedNameFor(const std::string& input, const std::string& type, const std::string& outputDir);

// Why no file can have this name (empty, a component longer than the file
// system allows, a path longer than the system takes), or "" when it can.
std::string OutputNameProblem(const std::string& name);

// For each output (outputs[i] is written from inputs[i]), why it may not be
// written, or "": it is one of the inputs, or an earlier input has the same
// output. Names are compared as the files they reach: through ".", "..",
// symbolic links and hard links. Each name is resolved once and the
// comparison sorts, so a batch of thousands costs no more than reading its
// names, its stats spread over up to threads threads. "-" (standard input
// or output) is no file and clashes with nothing.
std::vector<std::string> OutputClashes(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                                       unsigned threads = 1);

}  // namespace pelorin::tool
