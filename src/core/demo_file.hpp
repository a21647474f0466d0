// Demo files as a game client plays them back, and the recorder's state in the proxy context.
//
// A demo file is a run of blocks, each a 32-bit little-endian length and that many bytes of
// server messages, ended by a length of -1. Whole blocks gather in a buffer that goes to the file
// when the event loop has nothing else to do, once it holds `demo_buffer_limit` bytes, and at the
// end; when a write fails, the file is cut back behind its last whole block, so that what was
// written stays a demo that plays up to there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/camera_state.hpp"

namespace varrow {

struct Proxy;

// The largest block the recorder writes. A game client plays a demo through its own local
// server, which sends each block as one datagram of at most 1 400 bytes behind its 8-byte header
// and whatever reliable data it holds, and drops a block that does not fit with them; the stock
// client's own recordings keep their blocks at or below this size, which leaves that room.
inline constexpr size_t demo_block_limit = 1371;
// Under a load that leaves the event loop no quiet moment, the buffer goes to the file at this
// size.
inline constexpr size_t demo_buffer_limit = 65536;

class demo_file {
  public:
    demo_file() = default;
    demo_file(const demo_file&) = delete;
    demo_file& operator=(const demo_file&) = delete;
    // Ends an open file as finish() does, errors unreported.
    ~demo_file();

    // Takes over `fd`, open for writing on the file named `path`, and closes it when done.
    void attach(int fd, std::string path);
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    // The blocks in the file and in its buffer.
    size_t blocks() const { return blocks_ + buffered_; }
    bool has_buffered() const { return fd_ >= 0 && !buffer_.empty(); }
    // The bytes this writer has put into all its files so far.
    uint64_t bytes_written() const { return written_; }

    // Appends one block holding `messages`. Returns 0, or the system's error number of a write
    // that failed: then the file is cut back to its last whole block and closed.
    int write_block(std::span<const uint8_t> messages);
    // Hands the buffered blocks to the file; 0 or an error as for write_block.
    int flush();
    // Appends the end marker and closes the file; 0 or the system's error number.
    int finish();

  private:
    int write_buffer();
    void close_descriptor();

    int fd_ = -1;
    std::string path_;
    int64_t whole_ = 0;  // the length of the file up to its last whole block
    size_t blocks_ = 0;
    size_t buffered_ = 0;
    uint64_t written_ = 0;
    std::vector<uint8_t> buffer_;  // whole blocks, lengths included, not yet in the file
};

// Creates `path` for writing; an existing file (or a link in its place) is never opened. Returns
// the descriptor, or minus the system's error number.
int create_demo_file(const std::string& path);

// One source's recording: the player's game, or one camera's, one file per level.
struct demo_track {
    int slot = 0;          // the slot whose game is being recorded
    bool waiting = false;  // a level has begun: its file opens with its first frame
    demo_file file;
    // The frames the file holds whole from (0: none yet), and whether the next frame in the file
    // must be a complete one, as for a spectator on a link that loses nothing.
    int32_t synced_from = 0;
    bool wants_complete = false;
};

// What the proxy records: the player's game and each camera's as their spectators see them.
struct demo_recording {
    std::string dir;  // empty: recording is off
    // Makes a file; tests put another in.
    std::function<int(const std::string& path)> create = create_demo_file;

    // The player's game first (the player slot whose level began last), then camera k's at k.
    std::array<demo_track, 1 + max_cameras> tracks;
    demo_track& player() { return tracks[0]; }
    const demo_track& player() const { return tracks[0]; }
    // The bytes put into all the demo files so far.
    uint64_t bytes_written() const;
    // Where the latest released datagram's blocks may be cut; kept to reuse its memory.
    std::vector<size_t> cuts;
};

// Reports a demo file that cannot be created or written: on stderr with the system's error text,
// and in the event log.
void report_demo_error(Proxy& px, const std::string& path, int error);

// Whether a demo file holds blocks not yet handed to its file.
bool has_buffered_demo(const Proxy& px);

// Hands the recorders' buffered blocks to their files; the event loop calls it when no event
// waits. A failed write is reported and ends that level's recording.
void write_buffered_demo(Proxy& px);

// The recording that `slot`'s game goes into: a camera's own, or the player's game's.
demo_track& demo_track_of(Proxy& px, int slot);
// Whether `slot`'s game is being recorded (its file open or waiting for its level).
bool is_recorded(const Proxy& px, int slot);

// Ends the demo file of `slot`, if one is open or waiting for its level: the end marker goes
// in and the file is closed. Any slot number closes nothing but that slot's.
void close_demo(Proxy& px, int slot);
// Ends every demo file, as at shutdown.
void close_all_demos(Proxy& px);

}  // namespace varrow
