// The demo recorder. Its file is what a game client that records would write if it watched the
// delayed view over a link that loses nothing: the view's level as the opening blocks, then each
// released datagram's messages, with a complete frame from the view wherever a frame's delta base
// is not in the file (the first frame of the file among them).
#include "server_side/demo_record.hpp"

#include <cerrno>
#include <chrono>

#include "codec/entity_delta.hpp"
#include "codec/message_types.hpp"
#include "codec/message_writers.hpp"
#include "codec/player_state.hpp"
#include "codec/wire.hpp"
#include "core/demo_file.hpp"
#include "core/event_log.hpp"
#include "link/packet_io.hpp"
#include "lobby/lobby_state.hpp"

namespace varrow {

namespace {

constexpr size_t world_model = 33;  // the config string naming the map file, "maps/NAME.bsp"
constexpr size_t longest_map_name = 40;
// A second level started in the same second gets "-2", and so on.
constexpr int most_names_per_second = 99;

std::string_view up_to_nul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

bool is_safe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

std::string two_digits(unsigned n) {
    return std::string{char('0' + n / 10 % 10), char('0' + n % 10)};
}

std::string utc_stamp(int64_t ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds{ms}};
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss time{floor<seconds>(t - day)};
    return std::to_string(static_cast<int>(date.year())) +
           two_digits(static_cast<unsigned>(date.month())) +
           two_digits(static_cast<unsigned>(date.day())) + "-" +
           two_digits(static_cast<unsigned>(time.hours().count())) +
           two_digits(static_cast<unsigned>(time.minutes().count())) +
           two_digits(static_cast<unsigned>(time.seconds().count()));
}

// Fills the file's blocks with whole messages, each block as large as the limit allows.
class opening_writer {
  public:
    explicit opening_writer(demo_file& file) : file_(file) {}

    memory_stream& message() {
        message_.clear();
        return message_;
    }
    // Adds the message just built; 0 or the error of a failed write.
    int put() {
        if (block_.size() + message_.size() > demo_block_limit) {
            if (const int error = flush(); error != 0) return error;
        }
        write_bytes(block_, message_.data(), message_.size());
        return 0;
    }
    int flush() {
        if (block_.size() == 0) return 0;
        const int error = file_.write_block(block_.bytes);
        block_.clear();
        return error;
    }

  private:
    demo_file& file_;
    memory_stream message_;
    memory_stream block_;
};

// The opening blocks, from the view: Server Data with the demo flag a client sets on its own
// recordings, every config string, every baseline, then "precache".
int write_opening(demo_file& file, const game_view& v) {
    opening_writer w(file);
    level_header data = v.server_data;
    data.is_demo = 1;
    memory_stream& server_data = w.message();
    write_server_data_message(server_data, data);
    if (const int error = w.put(); error != 0) return error;
    for (size_t i = 0; i < v.configstrings.size(); ++i) {
        if (v.configstrings[i].empty()) continue;
        memory_stream& m = w.message();
        write_configstring(m, static_cast<uint16_t>(i), v.configstrings[i]);
        if (const int error = w.put(); error != 0) return error;
    }
    for (const entity_type& b : v.baselines) {
        if (!b.in_use) continue;
        memory_stream& m = w.message();
        write_spawn_baseline(m, b);
        if (const int error = w.put(); error != 0) return error;
    }
    memory_stream& precache = w.message();
    write_stufftext(precache, std::string("precache\n") + '\0');
    if (const int error = w.put(); error != 0) return error;
    if (const int error = w.flush(); error != 0) return error;
    // In the file at once: a folder that cannot take it is known when the level begins.
    return file.flush();
}

// Creates the level's file in the recording folder and writes its opening; false (reported) when
// the file cannot be made or written.
bool open_level(Proxy& px, demo_track& track, const game_view& v) {
    demo_recording& rec = px.demo;
    const int camera = is_camera_slot(track.slot) ? track.slot - max_slots : 0;
    const std::string stem = rec.dir + "/" + demo_file_name(px.clock.wall_ms(), v, camera);
    std::string path;
    int fd = -EEXIST;
    for (int n = 1; n <= most_names_per_second && fd == -EEXIST; ++n) {
        path = n == 1 ? stem : stem.substr(0, stem.size() - 4) + "-" + std::to_string(n) + ".dm2";
        fd = rec.create(path);
    }
    if (fd < 0) {
        report_demo_error(px, path, -fd);
        return false;
    }
    track.file.attach(fd, path);
    track.synced_from = 0;
    track.wants_complete = false;
    log_demo_opened(px, path);
    if (const int error = write_opening(track.file, v); error != 0) {
        report_demo_error(px, path, error);
        return false;
    }
    return true;
}

// Where the file's blocks for one released datagram may be cut: at the start of every message but
// those inside its frame (the Frame, its PlayerInfo and its Packet Entities, which a client takes
// only together), and at the end. `body` is the walked messages with the frame replaced or left
// out, so the messages behind the frame stand `body_size - walked_size` bytes off.
void cut_points(const walk_marks& m, const std::vector<size_t>& starts, size_t walked_size,
                size_t body_size, std::vector<size_t>& cuts) {
    cuts.clear();
    const bool framed = m.whole_frame();
    const auto shift = [&](size_t at) { return at + body_size - walked_size; };
    const auto add = [&](size_t at) {
        if (at < body_size && (cuts.empty() || at > cuts.back())) cuts.push_back(at);
    };
    for (const size_t at : starts) {
        if (!framed || at < m.frame_begin) {
            add(at);
        } else if (at == m.frame_begin) {
            add(at);
            add(shift(m.frame_end));
        } else if (at >= m.frame_end) {
            add(shift(at));
        }
    }
    if (cuts.empty() || cuts.front() != 0) cuts.insert(cuts.begin(), 0);
    cuts.push_back(body_size);
}

// Writes `body` as blocks of whole messages, each as large as the limit allows, in order. A piece
// that fits no block (a frame or a message longer than the limit) is left out; returns whether the
// frame was among them. 0 or the error of a failed write in `error`.
bool write_cut(demo_file& file, const std::vector<uint8_t>& body, const std::vector<size_t>& cuts,
               size_t frame_at, int& error) {
    bool frame_left_out = false;
    size_t block = 0;
    const auto put = [&](size_t from, size_t to) {
        if (error == 0 && to > from) error = file.write_block({body.data() + from, to - from});
    };
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const size_t from = cuts[i];
        const size_t to = cuts[i + 1];
        if (to - from > demo_block_limit) {
            put(block, from);
            block = to;
            frame_left_out |= from == frame_at;
            continue;
        }
        if (to - block > demo_block_limit) {
            put(block, from);
            block = from;
        }
    }
    put(block, body.size());
    return frame_left_out;
}

void write_released(Proxy& px, demo_track& track, const released_datagram& r) {
    demo_recording& rec = px.demo;
    const size_t walked = px.feed.messages.size();
    const memory_stream& body =
        released_messages_for(px.feed, r, track.synced_from, track.wants_complete);
    // A datagram that carries no message adds nothing to the game.
    if (body.size() == 0) return;
    if (packet_header_size + walked >= max_client_datagram) {
        // No client takes a datagram this long: the file goes without it, and its next frame is
        // a complete one.
        track.wants_complete = true;
        return;
    }
    cut_points(r.marks, px.feed.message_starts, walked, body.size(), rec.cuts);
    const size_t frame_at = r.marks.whole_frame() ? r.marks.frame_begin : body.size();
    int error = 0;
    // A frame too long for a block is left out, as a client leaves out a frame it cannot take.
    if (write_cut(track.file, body.bytes, rec.cuts, frame_at, error)) track.wants_complete = true;
    if (error != 0) report_demo_error(px, track.file.path(), error);
}

}  // namespace

std::string demo_map_name(const game_view& v) {
    std::string_view name = up_to_nul(v.configstrings[world_model]);
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.size() > 4 && name.substr(name.size() - 4) == ".bsp") name.remove_suffix(4);
    if (name.empty()) name = up_to_nul(v.server_data.map_name);
    std::string out;
    for (char c : name) {
        if (out.size() == longest_map_name) break;
        out += is_safe(c) ? c : '_';
    }
    return out.empty() ? "level" : out;
}

std::string demo_file_name(int64_t ms, const game_view& v, int camera) {
    const std::string source = camera > 0 ? "-camera" + std::to_string(camera) : "";
    return utc_stamp(ms) + "-" + demo_map_name(v) + source + ".dm2";
}

void record_released(Proxy& px, int player, const released_datagram& r) {
    if (px.demo.dir.empty()) return;
    demo_track& track = demo_track_of(px, player);
    if (r.marks.new_level) {
        // A restart brings a new level without "changing": the one before ends here. The
        // player's game is the one whose level began last.
        close_demo(px, track.slot);
        // A stream gone into a proxy's lobby (the player watching through another proxy) holds
        // no level of the game.
        if (is_lobby_level(r.view.server_data)) return;
        track.slot = player;
        track.waiting = true;
    }
    if (track.slot != player) return;
    // By the level's first frame its config strings and baselines are in the view.
    if (track.waiting && r.marks.whole_frame() && r.view.has_level) {
        track.waiting = false;
        if (!open_level(px, track, r.view)) return;
    }
    if (track.file.is_open()) write_released(px, track, r);
    // "changing" or the Reconnect message: the level ends with this datagram.
    if (r.marks.map_change || r.marks.restart) close_demo(px, player);
}

}  // namespace varrow
