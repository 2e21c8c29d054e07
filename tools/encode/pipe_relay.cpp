#include "encode/pipe_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

namespace pelorin::tool {
namespace {

// How far past the samples the relay reads for a loop's chunk: trailers of
// chunks are small, and a pipe that goes on is not waited for beyond this.
constexpr std::uint64_t kFarthestTrailer = 64 << 20;

// The chunks of a RIFF, RF64 or AIFF file as its bytes pass, a piece at a
// time: where its samples end, and whether a loop's chunk follows them.
// Anything else (another format, a sample chunk whose size a streaming
// writer left open) is passed on whole and searched for nothing.
class ChunkWalk {
public:
    // Of the next count bytes, how many belong to the file up to the end of
    // its samples.
    std::size_t Feed(const std::uint8_t* bytes, std::size_t count) {
        std::size_t at = 0, passed = 0;
        while (at < count && !loopFound_) {
            if (form_ == Form::kPlain) return count;
            if (skip_ > 0) {
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, count - at));
                if (capture_) ds64_.append(reinterpret_cast<const char*>(bytes + at), std::min<std::size_t>(take, 16));
                at += take;
                skip_ -= take;
                if (!pastSamples_) passed = at;
                if (skip_ == 0 && inSamples_) pastSamples_ = true;
                continue;
            }
            const std::size_t need = form_ == Form::kUnknown ? 12 : 8;
            const std::size_t take = std::min(need - head_.size(), count - at);
            head_.append(reinterpret_cast<const char*>(bytes + at), take);
            at += take;
            if (!pastSamples_) passed = at;
            if (head_.size() == need) Header();
        }
        return form_ == Form::kPlain ? count : passed;
    }
    bool PastSamples() const { return pastSamples_; }
    bool LoopFound() const { return loopFound_; }

private:
    enum class Form { kUnknown, kRiff, kAiff, kPlain };

    // A size of count bytes from at, in the file's byte order: RIFF's little
    // end first, AIFF's big.
    std::uint64_t Size(const std::string& bytes, std::size_t at, std::size_t count) const {
        std::uint64_t size = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const auto byte = static_cast<std::uint8_t>(form_ == Form::kAiff ? bytes[at + i] : bytes[at + count - 1 - i]);
            size = size << 8 | byte;
        }
        return size;
    }

    void Header() {
        const std::string id = head_.substr(0, 4);
        if (form_ == Form::kUnknown) {
            const std::string kind = head_.substr(8, 4);
            rf64_ = id == "RF64";
            if ((id == "RIFF" || rf64_) && kind == "WAVE") form_ = Form::kRiff;
            else if (id == "FORM" && (kind == "AIFF" || kind == "AIFC")) form_ = Form::kAiff;
            else form_ = Form::kPlain;
            head_.clear();
            return;
        }
        std::uint64_t size = Size(head_, 4, 4);
        head_.clear();
        capture_ = false;
        if (pastSamples_) {
            loopFound_ = id == (form_ == Form::kAiff ? "INST" : "smpl");
        } else if (id == (form_ == Form::kAiff ? "SSND" : "data")) {
            // RF64 gives the sample chunk's size in its ds64 chunk.
            if (rf64_ && size == 0xFFFFFFFF && ds64_.size() >= 16) size = Size(ds64_, 8, 8);
            // A size left open, or none: the samples run to the end.
            if (size == 0xFFFFFFFF || size == 0x7FFFFFFF || size == 0) {
                form_ = Form::kPlain;
                return;
            }
            inSamples_ = true;
        } else if (id == "ds64") {
            capture_ = true;
        }
        skip_ = size + (size & 1);
        if (skip_ == 0 && inSamples_) pastSamples_ = true;
    }

    Form form_ = Form::kUnknown;
    std::string head_;        // the header being gathered: the file's 12 bytes, a chunk's 8
    std::uint64_t skip_ = 0;  // bytes left of the chunk at hand, its pad byte too
    bool rf64_ = false;
    bool capture_ = false;  // of the ds64 chunk's first bytes
    std::string ds64_;
    bool inSamples_ = false;
    bool pastSamples_ = false;
    bool loopFound_ = false;
};

}  // namespace

PipeRelay::PipeRelay(pipeline::UniqueFd source) : source_(std::move(source)) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    readerEnd_ = pipeline::UniqueFd(ends[0]);
    writerEnd_ = pipeline::UniqueFd(ends[1]);
    // Written a piece at a time as the reader takes it, so that a stop is
    // never held up by a full pipe.
    fcntl(writerEnd_.Get(), F_SETFL, O_NONBLOCK);
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    stopRead_ = pipeline::UniqueFd(ends[0]);
    stopWrite_ = pipeline::UniqueFd(ends[1]);
    thread_ = std::thread([this] { Run(); });
}

PipeRelay::~PipeRelay() {
    if (!thread_.joinable()) return;
    const char stop = 0;
    [[maybe_unused]] const ssize_t told = write(stopWrite_.Get(), &stop, 1);
    thread_.join();
}

bool PipeRelay::LoopFollows() {
    if (thread_.joinable()) thread_.join();
    return loopFollows_.load();
}

bool PipeRelay::Wait(int fd, short events) const {
    pollfd waits[2] = {{fd, events, 0}, {stopRead_.Get(), POLLIN, 0}};
    for (;;) {
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        return (waits[1].revents & POLLIN) == 0;
    }
}

bool PipeRelay::Forward(const char* bytes, std::size_t count) {
    while (count > 0) {
        if (!Wait(writerEnd_.Get(), POLLOUT)) return false;
        const ssize_t written = write(writerEnd_.Get(), bytes, count);
        if (written < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (written <= 0) return false;  // the reader has gone
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

void PipeRelay::Run() {
    // A reader that has gone is told by EPIPE here, not by a signal to the
    // whole command.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    ChunkWalk walk;
    std::uint64_t trailer = 0;
    char block[1 << 16];
    while (Wait(source_.Get(), POLLIN)) {
        const ssize_t got = read(source_.Get(), block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const auto count = static_cast<std::size_t>(got);
        const std::size_t passed = walk.Feed(reinterpret_cast<const std::uint8_t*>(block), count);
        if (writerEnd_.Valid() && passed > 0 && !Forward(block, passed)) break;
        // The samples are all the reader needs: its pipe ends with them.
        if (walk.PastSamples()) writerEnd_ = pipeline::UniqueFd();
        if (walk.LoopFound()) {
            loopFollows_ = true;
            break;
        }
        if (walk.PastSamples() && (trailer += count - passed) > kFarthestTrailer) break;
    }
    writerEnd_ = pipeline::UniqueFd();
}

}  // namespace pelorin::tool
