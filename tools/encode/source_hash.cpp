/*
 * Builds one running hash over a file's bytes in order from its start, though reads may overlap or
 * leave gaps. Observe adds what joins on to the part already hashed, and Digest reads the rest
 * from the file.
 */
#include "encode/source_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "encode/up_to_date.h"
#include "pipeline/core/pipeline_error.h"
#include "pipeline/core/unique_fd.h"

namespace pelorin::tool {

void SourceHash::Observe(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    observed_ = true;
    const std::uint64_t end = offset + bytes.size();
    if (offset > hashed_ || end <= hashed_) return;  // past a gap, or hashed already
    // With 100 bytes hashed, a read of 80 at offset 60 ends at 140: its first 40 are skipped and
    // the other 40 hashed.
    hash_.Update(bytes.subspan(static_cast<std::size_t>(hashed_ - offset)));
    hashed_ = end;
}

std::uint64_t SourceHash::Digest(const std::string& path) {
    // A file the reader did not read through the observer (a pipe) is read whole.
    if (!observed_) return HashOfFile(path);
    pipeline::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        throw pipeline::FileError(path, "cannot read the file to hash it: " + pipeline::SystemProblem(errno));
    std::uint8_t buffer[1 << 16];
    for (;;) {
        // Starts at the first byte not yet hashed, so what Observe passed over beyond a gap is
        // picked up here.
        const ssize_t got = pread(fd.Get(), buffer, sizeof buffer, static_cast<off_t>(hashed_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw pipeline::FileError(path, "cannot read the file to hash it: " + pipeline::SystemProblem(errno));
        if (got == 0) break;
        hash_.Update({buffer, static_cast<std::size_t>(got)});
        hashed_ += static_cast<std::uint64_t>(got);
    }
    return hash_.Digest();
}

}  // namespace pelorin::tool
