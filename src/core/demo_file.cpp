// Writing demo files a whole block at a time, cutting them back after a failed write, and ending
// the recorded slots' files.
#include "core/demo_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/event_log.hpp"
#include "core/proxy.hpp"

namespace varrow {

namespace {

// Writes the least significant byte first, whatever the machine's own byte order: 1371 (0x55B)
// becomes 5B 05 00 00.
void put_length(std::vector<uint8_t>& out, uint32_t n) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

}  // namespace

demo_file::~demo_file() {
    finish();
}

// A file still open here is closed without its end marker and its buffered blocks are dropped, so
// finish() has to come first if they matter. `written_` is not reset, because it counts across
// files.
void demo_file::attach(int fd, std::string path) {
    close_descriptor();
    fd_ = fd;
    path_ = std::move(path);
    whole_ = 0;
    blocks_ = 0;
    buffered_ = 0;
    buffer_.clear();
    // write_block() appends before it checks the limit, so the buffer can reach almost the limit
    // plus one block and its 4-byte length.
    buffer_.reserve(demo_buffer_limit + demo_block_limit + 8);
}

// Needs an open descriptor. The counts move only when the whole buffer is in: with `whole_` at
// 1000 and 500 bytes buffered, a write of 200 followed by an error cuts the file back to 1000 and
// leaves `blocks_` alone, while `written_` keeps the 200.
int demo_file::write_buffer() {
    size_t done = 0;
    int error = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno and would loop forever if retried, so it counts as
        // an I/O error.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
        written_ += static_cast<uint64_t>(n);
    }
    const size_t blocks = buffered_;
    buffered_ = 0;
    if (error == 0) {
        whole_ += static_cast<int64_t>(buffer_.size());
        blocks_ += blocks;
        buffer_.clear();
        return 0;
    }
    // Part of a block may have reached the file; a reader must find a whole block or none. A
    // device that cannot be cut (such as /dev/full) holds nothing of it anyway.
    [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(whole_));
    buffer_.clear();
    close_descriptor();
    return error;
}

int demo_file::write_block(std::span<const uint8_t> messages) {
    if (fd_ < 0) return EBADF;
    put_length(buffer_, static_cast<uint32_t>(messages.size()));
    buffer_.insert(buffer_.end(), messages.begin(), messages.end());
    ++buffered_;
    return buffer_.size() >= demo_buffer_limit ? write_buffer() : 0;
}

int demo_file::flush() {
    if (fd_ < 0) return EBADF;
    return buffer_.empty() ? 0 : write_buffer();
}

int demo_file::finish() {
    if (fd_ < 0) return 0;
    put_length(buffer_, 0xFFFFFFFFu);
    int error = write_buffer();
    // A failed write_buffer() has already closed the descriptor; going on would close -1 and
    // replace the real error with EBADF.
    if (fd_ < 0) return error;
    if (::close(fd_) != 0) error = errno;
    fd_ = -1;
    return error;
}

void demo_file::close_descriptor() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int create_demo_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    return fd >= 0 ? fd : -errno;
}

void report_demo_error(Proxy& px, const std::string& path, int error) {
    const char* text = std::strerror(error);
    std::fprintf(stderr, "varrow: demo file %s: %s\n", path.c_str(), text);
    std::fflush(stderr);
    log_demo_failed(px, path, text);
}

uint64_t demo_recording::bytes_written() const {
    uint64_t total = 0;
    for (const demo_track& t : tracks) total += t.file.bytes_written();
    return total;
}

bool has_buffered_demo(const Proxy& px) {
    for (const demo_track& t : px.demo.tracks)
        if (t.file.has_buffered()) return true;
    return false;
}

void write_buffered_demo(Proxy& px) {
    for (demo_track& t : px.demo.tracks) {
        if (!t.file.has_buffered()) continue;
        // A failed flush closes the file, so has_buffered() turns false and the error is reported
        // once.
        if (const int error = t.file.flush(); error != 0)
            report_demo_error(px, t.file.path(), error);
    }
}

// Every slot that is not a camera's shares track 0, so callers compare `track.slot` with their
// slot before acting on it.
demo_track& demo_track_of(Proxy& px, int slot) {
    const int camera = is_camera_slot(slot) ? slot - max_slots : 0;
    return px.demo.tracks[static_cast<size_t>(camera)];
}

bool is_recorded(const Proxy& px, int slot) {
    // Tracks not in use hold slot 0, which a search for slot 0 would match.
    if (px.demo.dir.empty() || slot < 1) return false;
    for (const demo_track& t : px.demo.tracks)
        if (t.slot == slot) return true;
    return false;
}

void close_demo(Proxy& px, int slot) {
    if (slot < 1 || slot > table_slots) return;
    demo_track& track = demo_track_of(px, slot);
    if (track.slot != slot) return;
    // Cleared before the file is looked at, so that a track still waiting for its first frame,
    // with no file yet, is released too.
    track.waiting = false;
    track.slot = 0;
    if (!track.file.is_open()) return;
    const std::string path = track.file.path();
    const size_t blocks = track.file.blocks();
    if (const int error = track.file.finish(); error != 0) {
        report_demo_error(px, path, error);
        return;
    }
    log_demo_closed(px, path, blocks);
}

// An unused track passes slot 0, which close_demo() ignores.
void close_all_demos(Proxy& px) {
    for (demo_track& t : px.demo.tracks) close_demo(px, t.slot);
}

}  // namespace varrow
