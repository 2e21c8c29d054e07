// File names taken apart, in one place for every door: a name's directory,
// its last component, its extension and its stem, the name that stands for
// standard input or output, and the frame files' extension. Names are split
// at '/' only, as the command's POSIX file system does; nothing here touches
// the disk.
#pragma once

#include <string>
#include <string_view>

namespace pelorin::pipeline {

// The name that stands for standard input or output.
inline constexpr const char* kStandardStream = "-";

// The extension the command gives frame files, and strips from them.
inline constexpr const char* kFramesExtension = ".frames";

// The directory a file is in, to open or resolve: "." for a name without
// one, "/" for a file at the root.
inline std::string DirectoryOf(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

// The directory part as written, slash included, to put before another
// name: "" for a name without one, so that "x.wav" stays relative.
inline std::string DirectoryPrefixOf(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? "" : std::string(path.substr(0, slash + 1));
}

// The last component: the file's name without its directories.
inline std::string NameOf(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace paths_detail {
// Where the last component's extension starts (its dot), or npos. A name's
// leading dot marks a hidden file, not an extension: ".wav" has none.
inline std::size_t ExtensionDot(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    return dot == std::string_view::npos || dot <= start ? std::string_view::npos : dot;
}
}  // namespace paths_detail

// The last component's extension without its dot, as written ("" for none).
inline std::string ExtensionOf(std::string_view path) {
    const std::size_t dot = paths_detail::ExtensionDot(path);
    return dot == std::string_view::npos ? "" : std::string(path.substr(dot + 1));
}

// The last component without its extension: "a/b.c.wav" gives "b.c".
inline std::string StemOf(std::string_view path) {
    const std::size_t dot = paths_detail::ExtensionDot(path);
    return NameOf(dot == std::string_view::npos ? path : path.substr(0, dot));
}

}  // namespace pelorin::pipeline
