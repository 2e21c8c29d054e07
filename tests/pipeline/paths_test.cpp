// File names taken apart: the two forms of a name's directory (one to open,
// one to put before another name), and extensions, where a hidden file's
// leading dot and a dot in a directory are not one.
#include <gtest/gtest.h>

#include <string>

#include "pipeline/core/paths.h"

namespace pelorin::pipeline {
namespace {

TEST(Paths, SplitEveryKindOfName) {
    struct Case {
        const char* path;
        const char* directory;
        const char* prefix;
        const char* name;
        const char* extension;
        const char* stem;
    };
    for (const Case& c : {
             Case{"x.wav", ".", "", "x.wav", "wav", "x"},
             Case{"a/b/x.tar.gz", "a/b", "a/b/", "x.tar.gz", "gz", "x.tar"},
             Case{"/x.wav", "/", "/", "x.wav", "wav", "x"},
             Case{"/a/x", "/a", "/a/", "x", "", "x"},
             Case{".wav", ".", "", ".wav", "", ".wav"},
             Case{"a/.hidden", "a", "a/", ".hidden", "", ".hidden"},
             Case{"a.d/x", "a.d", "a.d/", "x", "", "x"},
             Case{"a/x.", "a", "a/", "x.", "", "x"},
             Case{"a/", "a", "a/", "", "", ""},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DirectoryOf(c.path), c.directory);
        EXPECT_EQ(DirectoryPrefixOf(c.path), c.prefix);
        EXPECT_EQ(NameOf(c.path), c.name);
        EXPECT_EQ(ExtensionOf(c.path), c.extension);
        EXPECT_EQ(StemOf(c.path), c.stem);
    }
}

}  // namespace
}  // namespace pelorin::pipeline
