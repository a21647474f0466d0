// The scripted game server: its handshake, packet state, join answers, frames and map change.
// Every message is put together byte by byte here, independent of the proxy's codec, in the
// layouts a real server sends.
#include "support/q2_server.hpp"

#include <algorithm>

namespace varrow::test {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr uint32_t top_bit = 0x80000000u;
// A real server fills a join answer while it holds fewer bytes than half its largest message.
constexpr size_t join_batch_limit = 700;
constexpr int configstring_limit = 2080;
constexpr int entity_limit = 1024;
constexpr int statusbar_index = 5;
constexpr size_t configstring_slot_size = 64;

// Server message numbers.
constexpr uint8_t svc_muzzleflash = 1;
constexpr uint8_t svc_temp_entity = 3;
constexpr uint8_t svc_inventory = 5;
constexpr uint8_t svc_sound = 9;
constexpr uint8_t svc_print = 10;
constexpr uint8_t svc_stufftext = 11;
constexpr uint8_t svc_serverdata = 12;
constexpr uint8_t svc_configstring = 13;
constexpr uint8_t svc_spawnbaseline = 14;
constexpr uint8_t svc_centerprint = 15;
constexpr uint8_t svc_playerinfo = 17;
constexpr uint8_t svc_packetentities = 18;
constexpr uint8_t svc_frame = 20;

// Client message numbers.
constexpr uint8_t clc_nop = 1;
constexpr uint8_t clc_move = 2;
constexpr uint8_t clc_userinfo = 3;
constexpr uint8_t clc_stringcmd = 4;

// Entity delta bits.
constexpr uint32_t u_origin1 = 0x1, u_origin2 = 0x2, u_angle2 = 0x4, u_angle3 = 0x8;
constexpr uint32_t u_frame8 = 0x10, u_remove = 0x40, u_more1 = 0x80, u_number16 = 0x100;
constexpr uint32_t u_origin3 = 0x200, u_angle1 = 0x400, u_modelindex = 0x800;
constexpr uint32_t u_renderfx8 = 0x1000, u_effects8 = 0x4000, u_more2 = 0x8000;
constexpr uint32_t u_skin8 = 0x10000, u_modelindex2 = 0x100000, u_more3 = 0x800000;
constexpr uint32_t u_old_origin = 0x1000000, u_sound = 0x4000000, u_solid = 0x8000000;

// PlayerInfo bits.
constexpr uint16_t ps_m_type = 0x1, ps_origin = 0x2, ps_velocity = 0x4, ps_viewoffset = 0x80;
constexpr uint16_t ps_viewangles = 0x100, ps_fov = 0x800, ps_weaponindex = 0x1000;
constexpr uint16_t ps_weaponframe = 0x2000;

using bytes = std::vector<uint8_t>;

void put_byte(bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
}
void put_short(bytes& out, uint32_t v) {
    put_byte(out, v);
    put_byte(out, v >> 8);
}
void put_long(bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) put_byte(out, v >> (8 * i));
}
void put_text(bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}
void put_string(bytes& out, std::string_view text) {
    put_text(out, text);
    put_byte(out, 0);
}
void put_position(bytes& out, int x, int y, int z) {
    put_short(out, static_cast<uint32_t>(x));
    put_short(out, static_cast<uint32_t>(y));
    put_short(out, static_cast<uint32_t>(z));
}

uint32_t get_long(const bytes& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < b.size(); ++i) v |= uint32_t{b[at + i]} << (8 * i);
    return v;
}

// The text from `at` up to the next NUL or the end, without the NUL.
std::string string_at(const bytes& b, size_t at) {
    std::string text;
    for (; at < b.size() && b[at] != 0; ++at) text.push_back(static_cast<char>(b[at]));
    return text;
}

bool starts_with(std::string_view t, std::string_view word) {
    return t.substr(0, word.size()) == word;
}

// The words of a command line, split at blanks.
std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\n')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\n') ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

int number_or(const std::vector<std::string>& words, size_t at, int fallback) {
    if (at >= words.size()) return fallback;
    try {
        return std::stoi(words[at]);
    } catch (const std::exception&) {
        return fallback;
    }
}

// One entity update in the real field order; the continuation bits and the width of the
// entity number follow from the fields. `long_number` writes a number below 256 in two bytes.
struct entity_update {
    uint32_t number = 0;
    uint32_t bits = 0;
    bool long_number = false;
    uint8_t modelindex = 0, modelindex2 = 0, frame = 0, skin = 0, effects = 0, renderfx = 0;
    std::array<int16_t, 3> origin{};
    std::array<uint8_t, 3> angles{};
    std::array<int16_t, 3> old_origin{};
    uint8_t sound = 0;
    uint16_t solid = 0;
};

void put_entity(bytes& out, const entity_update& e) {
    uint32_t m = e.bits;
    if (e.long_number || e.number > 255) m |= u_number16;
    if (m & 0xFF000000u) m |= u_more3;
    if (m & 0xFFFF0000u) m |= u_more2;
    if (m & 0xFFFFFF00u) m |= u_more1;
    put_byte(out, m);
    if (m & u_more1) put_byte(out, m >> 8);
    if (m & u_more2) put_byte(out, m >> 16);
    if (m & u_more3) put_byte(out, m >> 24);
    if (m & u_number16) {
        put_short(out, e.number);
    } else {
        put_byte(out, e.number);
    }
    if (m & u_modelindex) put_byte(out, e.modelindex);
    if (m & u_modelindex2) put_byte(out, e.modelindex2);
    if (m & u_frame8) put_byte(out, e.frame);
    if (m & u_skin8) put_byte(out, e.skin);
    if (m & u_effects8) put_byte(out, e.effects);
    if (m & u_renderfx8) put_byte(out, e.renderfx);
    if (m & u_origin1) put_short(out, static_cast<uint16_t>(e.origin[0]));
    if (m & u_origin2) put_short(out, static_cast<uint16_t>(e.origin[1]));
    if (m & u_origin3) put_short(out, static_cast<uint16_t>(e.origin[2]));
    if (m & u_angle1) put_byte(out, e.angles[0]);
    if (m & u_angle2) put_byte(out, e.angles[1]);
    if (m & u_angle3) put_byte(out, e.angles[2]);
    if (m & u_old_origin) {
        for (int16_t c : e.old_origin) put_short(out, static_cast<uint16_t>(c));
    }
    if (m & u_sound) put_byte(out, e.sound);
    if (m & u_solid) put_short(out, e.solid);
}

std::array<int16_t, 3> player_origin(int32_t frame) {
    return {static_cast<int16_t>(8000 + (frame % 64) * 8),
            static_cast<int16_t>(-1600 + (frame % 32) * 4), static_cast<int16_t>(192)};
}

std::vector<entity_update> level_baselines() {
    std::vector<entity_update> list;
    entity_update player;
    player.number = 1;
    player.bits = u_modelindex | u_modelindex2 | u_skin8 | u_origin1 | u_origin2 | u_origin3;
    player.modelindex = 255;
    player.modelindex2 = 255;
    player.origin = player_origin(0);
    list.push_back(player);
    entity_update item{.number = 2,
                       .bits = u_modelindex | u_origin1 | u_origin2 | u_origin3 | u_effects8};
    item.modelindex = 4;
    item.effects = 1;
    item.origin = {512, 256, 24};
    list.push_back(item);
    entity_update health{.number = 3, .bits = u_modelindex | u_origin1 | u_origin2 | u_renderfx8};
    health.modelindex = 5;
    health.renderfx = 0x20;
    health.origin = {-512, 768, 0};
    list.push_back(health);
    entity_update rotor{.number = 4, .bits = u_modelindex | u_angle2 | u_origin3 | u_sound};
    rotor.modelindex = 6;
    rotor.angles = {0, 64, 0};
    rotor.origin = {0, 0, 40};
    rotor.sound = 3;
    list.push_back(rotor);
    entity_update wide{
        .number = 5, .bits = u_modelindex | u_origin1 | u_solid, .long_number = true};
    wide.modelindex = 2;
    wide.origin = {1024, 0, 0};
    wide.solid = 0x1F1F;
    list.push_back(wide);
    entity_update gib{.number = 6, .bits = u_modelindex | u_origin1 | u_origin2};
    gib.modelindex = 7;
    gib.origin = {-100, -100, 0};
    list.push_back(gib);
    entity_update door{.number = 300, .bits = u_modelindex | u_frame8 | u_origin3};
    door.modelindex = 3;
    door.frame = 1;
    door.origin = {0, 0, 128};
    list.push_back(door);
    return list;
}

// Whether entity 6 is in the frame: ten frames in, ten frames out.
bool gib_present(int32_t frame) {
    return (frame / 10) % 2 == 0;
}

void put_frame_entities(bytes& out, int32_t frame) {
    put_byte(out, svc_packetentities);
    // The player carries old_origin in every update, as players do.
    entity_update player{
        .number = 1,
        .bits = u_origin1 | u_origin2 | u_origin3 | u_angle2 | u_frame8 | u_old_origin};
    player.origin = player_origin(frame);
    player.old_origin = player_origin(frame - 1);
    player.angles = {0, static_cast<uint8_t>(frame * 3), 0};
    player.frame = static_cast<uint8_t>(frame % 40);
    put_entity(out, player);
    entity_update item{.number = 2, .bits = u_origin1};
    item.origin[0] = static_cast<int16_t>(512 + (frame % 100) * 4);
    put_entity(out, item);
    entity_update health{.number = 3, .bits = u_origin1 | u_origin2};
    health.origin = {static_cast<int16_t>(-512 + frame % 50),
                     static_cast<int16_t>(768 - frame % 30), 0};
    put_entity(out, health);
    entity_update rotor{.number = 4, .bits = u_angle2 | u_effects8};
    rotor.angles[1] = static_cast<uint8_t>(frame * 8);
    rotor.effects = static_cast<uint8_t>(frame % 3);
    put_entity(out, rotor);
    entity_update wide{.number = 5, .bits = u_origin3, .long_number = true};
    wide.origin[2] = static_cast<int16_t>((frame % 16) * 2);
    put_entity(out, wide);
    if (gib_present(frame)) {
        entity_update gib{.number = 6, .bits = u_origin1};
        gib.origin[0] = static_cast<int16_t>(-100 - frame % 10);
        put_entity(out, gib);
    } else if (gib_present(frame - 1)) {
        put_entity(out, entity_update{.number = 6, .bits = u_remove});
    }
    entity_update door{.number = 300, .bits = u_frame8};
    door.frame = static_cast<uint8_t>(frame % 4);
    put_entity(out, door);
    put_short(out, 0);  // end of the list
}

// A full player state when the frame is not a delta, the changing fields otherwise.
void put_player_info(bytes& out, int32_t frame, bool full) {
    const uint16_t mask = full ? (ps_m_type | ps_origin | ps_velocity | ps_viewoffset |
                                  ps_viewangles | ps_fov | ps_weaponindex | ps_weaponframe)
                               : (ps_origin | ps_velocity | ps_viewangles | ps_weaponframe);
    put_byte(out, svc_playerinfo);
    put_short(out, mask);
    if (mask & ps_m_type) put_byte(out, 0);
    const auto origin = player_origin(frame);
    put_position(out, origin[0], origin[1], origin[2]);
    put_position(out, 80, 40, 0);  // velocity
    if (mask & ps_viewoffset) {
        put_byte(out, 0);
        put_byte(out, 0);
        put_byte(out, 22);
    }
    put_position(out, 0, (frame * 182) & 0xFFFF, 0);  // view angles
    if (mask & ps_weaponindex) put_byte(out, 2);
    put_byte(out, static_cast<uint32_t>(frame % 12));  // gun frame
    for (int i = 0; i < 6; ++i) put_byte(out, 0);      // gun offset and angles
    if (mask & ps_fov) put_byte(out, 90);
    const uint32_t stat_mask = full ? sent_stats : ((1u << 1) | (1u << 3));
    put_long(out, stat_mask);
    const auto stats = stats_for_frame(frame);
    for (int i = 0; i < 32; ++i) {
        if (stat_mask & (1u << i))
            put_short(out, static_cast<uint16_t>(stats[static_cast<size_t>(i)]));
    }
}

void put_frame_extras(bytes& out, int32_t frame) {
    if (frame % 4 == 0) {
        put_byte(out, svc_muzzleflash);
        put_short(out, 1);
        put_byte(out, 2);
    }
    if (frame % 5 == 0) {
        put_byte(out, svc_sound);
        if (frame % 10 == 0) {
            // volume, attenuation, offset and a position of its own
            put_byte(out, 0x01 | 0x02 | 0x10 | 0x04);
            put_byte(out, 5);
            put_byte(out, 200);
            put_byte(out, 64);
            put_byte(out, 3);
            put_position(out, 160, -80, 32);
        } else {
            // volume, attenuation and entity with channel
            put_byte(out, 0x01 | 0x02 | 0x08);
            put_byte(out, 3);
            put_byte(out, 255);
            put_byte(out, 64);
            put_short(out, (1 << 3) | 1);
        }
    }
    if (frame % 7 == 0) {
        put_byte(out, svc_temp_entity);
        switch ((frame / 7) % 4) {
            case 0:  // gunshot: position, direction
                put_byte(out, 0);
                put_position(out, 100, 200, 30);
                put_byte(out, 12);
                break;
            case 1:  // rail trail: start, end
                put_byte(out, 3);
                put_position(out, 8000, -1600, 200);
                put_position(out, 9000, -1200, 180);
                break;
            case 2:  // explosion: position
                put_byte(out, 5);
                put_position(out, -300, 40, 16);
                break;
            default:  // splash: count, position, direction, colour
                put_byte(out, 10);
                put_byte(out, 8);
                put_position(out, 10, 20, -4);
                put_byte(out, 5);
                put_byte(out, 2);
                break;
        }
    }
}

std::string status_bar() {
    std::string bar =
        "yb -24 xv 0 hnum xv 50 pic 0 if 2 xv 100 anum xv 150 pic 2 endif if 4 xv 200 rnum xv 250 "
        "pic 4 endif if 6 xv 296 pic 6 endif yb -50 if 7 xv 0 pic 7 xv 26 yb -42 stat_string 8 yb "
        "-50 endif if 9 xv 246 num 2 10 xv 296 pic 9 endif if 11 xv 148 pic 11 endif xr -50 yt 2 "
        "num 3 14 if 17 xv 0 yb -58 string2 \"SPECTATOR MODE\" endif if 16 xv 0 yb -68 string "
        "\"Chasing\" xv 64 stat_string 16 endif if 2 xv 0 pic 2 endif ";
    bar.resize(408, ' ');  // the length of a real one
    return bar;
}

}  // namespace

std::array<int16_t, 32> stats_for_frame(int32_t frame) {
    std::array<int16_t, 32> stats{};
    stats[0] = 2;
    stats[1] = static_cast<int16_t>(100 - frame % 10);
    stats[2] = 11;
    stats[3] = static_cast<int16_t>(50 - frame % 20);
    stats[6] = 7;
    stats[11] = 10;
    return stats;
}

q2_server::q2_server(server_options options)
    : options_(std::move(options)),
      port_(socket_.port()),
      frames_held_(options_.frames_held),
      random_state_(options_.seed) {
    new_level();
    thread_ = std::thread([this] { run(); });
}

q2_server::~q2_server() {
    stop();
}

void q2_server::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void q2_server::hold_frames(bool held) {
    std::lock_guard lock(mutex_);
    frames_held_ = held;
}

void q2_server::change_map(std::string level_name, std::string map_file) {
    std::lock_guard lock(mutex_);
    next_level_name_ = std::move(level_name);
    next_map_file_ = std::move(map_file);
    map_change_stage_ = 1;
    bytes m{svc_stufftext};
    put_string(m, "changing\n");
    queue_reliable(m);
}

std::vector<std::vector<uint8_t>> q2_server::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}
std::vector<std::vector<uint8_t>> q2_server::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}
std::vector<std::string> q2_server::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}
size_t q2_server::sent_count() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
}
int32_t q2_server::last_frame() const {
    std::lock_guard lock(mutex_);
    return frame_index_.empty() ? 0 : frame_index_.rbegin()->first;
}
bool q2_server::in_game() const {
    std::lock_guard lock(mutex_);
    return in_game_;
}
int32_t q2_server::level_key() const {
    std::lock_guard lock(mutex_);
    return level_key_;
}
std::string q2_server::level_name() const {
    std::lock_guard lock(mutex_);
    return configstrings_.at(0);
}
std::map<int, std::string> q2_server::configstrings() const {
    std::lock_guard lock(mutex_);
    return configstrings_;
}
std::map<int, std::vector<uint8_t>> q2_server::baseline_messages() const {
    std::lock_guard lock(mutex_);
    return baselines_;
}
std::optional<std::vector<uint8_t>> q2_server::frame_datagram(int32_t frame) const {
    std::lock_guard lock(mutex_);
    const auto it = frame_index_.find(frame);
    if (it == frame_index_.end()) return std::nullopt;
    return sent_[it->second];
}

bool q2_server::wait_until(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout) const {
    const auto deadline = clock_type::now() + timeout;
    while (!done()) {
        if (clock_type::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void q2_server::run() {
    const auto deadline = clock_type::now() + options_.lifetime;
    auto next_frame = clock_type::now() + options_.frame_interval;
    while (!stopping_ && clock_type::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_frame - clock_type::now());
        const auto datagram = socket_.receive(std::clamp(left, 0ms, 20ms));
        std::lock_guard lock(mutex_);
        if (datagram) handle(*datagram);
        const auto now = clock_type::now();
        if (now < next_frame) continue;
        if (in_game_ && !frames_held_ && client_port_ != 0) send_frame();
        next_frame += options_.frame_interval;
        if (next_frame < now) next_frame = now + options_.frame_interval;
    }
}

void q2_server::handle(const received_datagram& d) {
    received_.push_back(d.bytes);
    if (d.bytes.size() >= 4 && get_long(d.bytes, 0) == 0xFFFFFFFFu) {
        handle_connectionless(std::string(d.bytes.begin() + 4, d.bytes.end()), d);
    } else if (client_port_ != 0 && d.from_port == client_port_) {
        handle_sequenced(d.bytes);
    }
}

void q2_server::reply_connectionless(const std::string& text, int to_port) {
    bytes out(4, 0xFF);
    put_text(out, text);
    socket_.send_to(to_port, out);
    sent_.push_back(out);
}

void q2_server::handle_connectionless(const std::string& text, const received_datagram& d) {
    if (starts_with(text, "getchallenge")) {
        random_state_ = random_state_ * 1103515245u + 12345u;
        challenge_ = static_cast<int32_t>((random_state_ >> 8) % 30000) + 1000;
        reply_connectionless("challenge " + std::to_string(challenge_) + " p=34", d.from_port);
        return;
    }
    if (!starts_with(text, "connect ")) return;
    const auto words = words_of(text);
    if (number_or(words, 1, 0) != 34) {
        reply_connectionless("print\nServer is protocol version 34.\n", d.from_port);
        return;
    }
    if (number_or(words, 3, -1) != challenge_) {
        reply_connectionless("print\nBad challenge.\n", d.from_port);
        return;
    }
    const size_t name_at = text.find("\\name\\");
    client_name_ = name_at == std::string::npos
                       ? "player"
                       : text.substr(name_at + 6, text.find('\\', name_at + 6) - (name_at + 6));
    client_port_ = d.from_port;
    in_game_ = false;
    outgoing_sequence_ = 1;
    incoming_sequence_ = incoming_acknowledged_ = 0;
    incoming_reliable_acknowledged_ = incoming_reliable_sequence_ = 0;
    reliable_sequence_ = last_reliable_sequence_ = 0;
    message_.clear();
    reliable_.clear();
    reply_connectionless("client_connect", d.from_port);
    transmit();  // the first sequenced packet: empty, sequence 1, acknowledge 0
}

void q2_server::take_ack(uint32_t ack_word) {
    const uint32_t reliable_ack = ack_word >> 31;
    if (reliable_ack == reliable_sequence_) reliable_.clear();
    incoming_acknowledged_ = ack_word & ~top_bit;
    incoming_reliable_acknowledged_ = reliable_ack;
}

void q2_server::handle_sequenced(const std::vector<uint8_t>& d) {
    if (d.size() < 10) return;
    const uint32_t sequence_word = get_long(d, 0);
    const uint32_t sequence = sequence_word & ~top_bit;
    if (sequence <= incoming_sequence_) return;
    take_ack(get_long(d, 4));
    incoming_sequence_ = sequence;
    if (sequence_word & top_bit) incoming_reliable_sequence_ ^= 1;

    size_t at = 10;
    while (at < d.size()) {
        const uint8_t type = d[at++];
        if (type == clc_nop) continue;
        if (type == clc_move) {
            client_last_frame_ = static_cast<int32_t>(get_long(d, at + 1));
            at += 5;
            for (int c = 0; c < 3 && at < d.size(); ++c) {
                const uint8_t bits = d[at++];
                for (uint8_t bit = 0x01; bit <= 0x20 && bit != 0;
                     bit = static_cast<uint8_t>(bit << 1))
                    if (bits & bit) at += 2;
                if (bits & 0x40) ++at;
                if (bits & 0x80) ++at;
                at += 2;  // msec, light level
            }
        } else if (type == clc_userinfo || type == clc_stringcmd) {
            const std::string text = string_at(d, at);
            at += text.size() + 1;
            if (type == clc_stringcmd) handle_command(text);
        } else {
            break;  // not a client message: the rest cannot be read
        }
    }
    advance_map_change();
    if (!in_game_ && client_port_ != 0 && !message_.empty()) transmit();
}

void q2_server::handle_command(const std::string& text) {
    commands_.push_back(text);
    const auto words = words_of(text);
    if (words.empty()) return;
    const std::string& word = words[0];
    if (word == "new") {
        in_game_ = false;
        queue_reliable(server_data_answer());
    } else if (word == "configstrings") {
        queue_reliable(configstrings_answer(std::max(0, number_or(words, 2, 0))));
    } else if (word == "baselines") {
        queue_reliable(baselines_answer(std::max(0, number_or(words, 2, 0))));
    } else if (word == "begin") {
        in_game_ = true;
        level_first_frame_ = frame_ + 1;
        map_change_stage_ = 0;
        queue_reliable(begin_answer());
    } else if (word == "say" && words.size() > 1) {
        bytes m{svc_print, 3};
        put_string(m, client_name_ + ": " + text.substr(4) + "\n");
        queue_reliable(m);
    } else if (word == "disconnect") {
        client_port_ = 0;
        in_game_ = false;
    }
}

std::vector<uint8_t> q2_server::server_data_answer() const {
    bytes m{svc_serverdata};
    put_long(m, 34);
    put_long(m, static_cast<uint32_t>(level_key_));
    put_byte(m, 0);
    put_string(m, options_.game_dir);
    put_short(m, 0);  // the client's player number
    put_string(m, configstrings_.at(0));
    put_byte(m, svc_stufftext);
    put_string(m, "cmd configstrings " + std::to_string(level_key_) + " 0\n");
    return m;
}

std::vector<uint8_t> q2_server::configstrings_answer(int index) const {
    const std::string key = std::to_string(level_key_);
    bytes m;
    for (; index < configstring_limit && m.size() < join_batch_limit; ++index) {
        const auto it = configstrings_.find(index);
        if (it == configstrings_.end()) continue;
        put_byte(m, svc_configstring);
        put_short(m, static_cast<uint32_t>(index));
        put_string(m, it->second);
    }
    put_byte(m, svc_stufftext);
    put_string(m, index < configstring_limit
                      ? "cmd configstrings " + key + " " + std::to_string(index) + "\n"
                      : "cmd baselines " + key + " 0\n");
    return m;
}

std::vector<uint8_t> q2_server::baselines_answer(int index) const {
    const std::string key = std::to_string(level_key_);
    bytes m;
    for (; index < entity_limit && m.size() < join_batch_limit; ++index) {
        const auto it = baselines_.find(index);
        if (it != baselines_.end()) m.insert(m.end(), it->second.begin(), it->second.end());
    }
    put_byte(m, svc_stufftext);
    put_string(m, index < entity_limit ? "cmd baselines " + key + " " + std::to_string(index) + "\n"
                                       : "precache " + key + "\n");
    return m;
}

std::vector<uint8_t> q2_server::begin_answer() const {
    bytes m{svc_inventory};
    // Item counts spread over the whole table, so that a reader that stops short of its end runs
    // into them.
    for (int i = 0; i < 256; ++i) put_short(m, i % 16 == 7 ? static_cast<uint32_t>(i / 8 + 1) : 0);
    put_byte(m, svc_print);
    put_byte(m, 2);
    put_string(m, client_name_ + " entered the game\n");
    return m;
}

void q2_server::queue_reliable(const std::vector<uint8_t>& message) {
    message_.insert(message_.end(), message.begin(), message.end());
}

void q2_server::advance_map_change() {
    if (map_change_stage_ != 1 || !message_.empty() || !reliable_.empty()) return;
    // "changing" has reached the client: the next level is up.
    options_.level_name = next_level_name_;
    options_.map_file = next_map_file_;
    new_level();
    in_game_ = false;
    map_change_stage_ = 0;
    bytes m{svc_stufftext};
    put_string(m, "reconnect\n");
    queue_reliable(m);
}

void q2_server::transmit(const std::vector<uint8_t>& unreliable) {
    bool send_reliable = !reliable_.empty() && incoming_acknowledged_ > last_reliable_sequence_ &&
                         incoming_reliable_acknowledged_ != reliable_sequence_;
    if (reliable_.empty() && !message_.empty()) {
        reliable_ = std::move(message_);
        message_.clear();
        reliable_sequence_ ^= 1;
        send_reliable = true;
    }
    bytes d;
    put_long(d, outgoing_sequence_ | (send_reliable ? top_bit : 0));
    put_long(d, incoming_sequence_ | (incoming_reliable_sequence_ << 31));
    if (send_reliable) {
        d.insert(d.end(), reliable_.begin(), reliable_.end());
        last_reliable_sequence_ = outgoing_sequence_;
    }
    d.insert(d.end(), unreliable.begin(), unreliable.end());
    ++outgoing_sequence_;
    send_raw(d);
}

void q2_server::send_raw(const std::vector<uint8_t>& datagram) {
    socket_.send_to(client_port_, datagram);
    sent_.push_back(datagram);
}

void q2_server::send_frame() {
    ++frame_;
    // A frame is a delta of the one the client's moves acknowledge, when that one is recent.
    const bool delta = client_last_frame_ >= level_first_frame_ && frame_ - client_last_frame_ < 16;
    bytes f;
    put_byte(f, svc_frame);
    put_long(f, static_cast<uint32_t>(frame_));
    put_long(f, delta ? static_cast<uint32_t>(client_last_frame_) : 0xFFFFFFFFu);
    put_byte(f, 0);  // suppressed packets
    put_byte(f, 1);  // one byte of area bits
    put_byte(f, 0x02);
    put_player_info(f, frame_, !delta);
    put_frame_entities(f, frame_);
    put_frame_extras(f, frame_);
    if (frame_ % 20 == 0) {
        bytes p{svc_print, 1};
        put_string(p, "Scripted frame " + std::to_string(frame_) + "\n");
        queue_reliable(p);
    }
    if (frame_ % 50 == 0) {
        bytes c{svc_centerprint};
        put_string(c, "Halfway there\n");
        queue_reliable(c);
    }
    frame_index_[frame_] = sent_.size();
    transmit(f);
    // Once "changing" is out, the old level sends no more frames.
    if (map_change_stage_ == 1 && message_.empty()) in_game_ = false;
}

void q2_server::new_level() {
    random_state_ = random_state_ * 1103515245u + 12345u;
    level_key_ = static_cast<int32_t>(random_state_ & 0x7FFFFFFF);
    configstrings_.clear();
    configstrings_[0] = options_.level_name;
    configstrings_[1] = "0";
    configstrings_[2] = "unit1_";
    configstrings_[3] = "0.000000 0.000000 0.000000";
    configstrings_[4] = "0.000000";
    // A long status bar runs over the slots behind it; each slot sends the text from its start.
    const std::string bar = status_bar();
    for (size_t at = 0, index = statusbar_index; at < bar.size();
         at += configstring_slot_size, ++index)
        configstrings_[static_cast<int>(index)] = bar.substr(at);
    configstrings_[29] = "0";
    configstrings_[30] = "8";
    configstrings_[31] = "3196218537";
    configstrings_[33] = options_.map_file;
    const std::vector<std::string> models = {"*1",
                                             "*2",
                                             "*3",
                                             "models/items/armor/body/tris.md2",
                                             "models/items/healing/medium/tris.md2",
                                             "models/weapons/g_rail/tris.md2",
                                             "models/objects/gibs/head2/tris.md2",
                                             "models/weapons/v_rail/tris.md2",
                                             "models/items/ammo/slugs/medium/tris.md2"};
    for (size_t i = 0; i < models.size(); ++i) configstrings_[34 + static_cast<int>(i)] = models[i];
    const std::vector<std::string> sounds = {
        "world/lite_on1.wav",    "items/respawn1.wav",        "weapons/railgf1a.wav",
        "world/amb10.wav",       "player/male/pain100_1.wav", "misc/w_pkup.wav",
        "items/pkup.wav",        "weapons/noammo.wav",        "world/ten0.wav",
        "player/male/jump1.wav", "player/male/death1.wav",    "misc/tele1.wav"};
    for (size_t i = 0; i < sounds.size(); ++i)
        configstrings_[289 + static_cast<int>(i)] = sounds[i];
    const std::vector<std::string> images = {
        "i_health",  "i_jacketarmor", "w_railgun", "a_slugs", "i_powerscreen",
        "inventory", "help",          "field_3",   "i_fixme", "tag1"};
    for (size_t i = 0; i < images.size(); ++i)
        configstrings_[545 + static_cast<int>(i)] = images[i];
    const std::vector<std::string> items = {"Body Armor",  "Combat Armor", "Jacket Armor",
                                            "Armor Shard", "Blaster",      "Shotgun",
                                            "Railgun",     "Slugs",        "Health"};
    for (size_t i = 0; i < items.size(); ++i) configstrings_[1057 + static_cast<int>(i)] = items[i];
    configstrings_[1312] = "admin\\male/grunt";
    configstrings_[1568] = "scripted general text";

    baselines_.clear();
    for (const auto& e : level_baselines()) {
        bytes m{svc_spawnbaseline};
        put_entity(m, e);
        baselines_[static_cast<int>(e.number)] = m;
    }
}

}  // namespace varrow::test
