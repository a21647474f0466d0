// The scripted game server's core: its channel, handshake, join answers, world, delta frames,
// level change and restart. Every message is put together byte by byte here, independent of the
// proxy's codec, in the layouts and by the rules a stock server uses.
#include "support/game_core.hpp"

#include <algorithm>
#include <exception>
#include <string_view>

namespace varrow::test {

namespace {

// Plays a game server for one client without a socket: datagrams go in through receive, time
// passes through run_frame, and both return the datagrams to send. A connect request resets the
// channel, and the client's commands then lead through server data, config strings, baselines and
// begin, with each answer naming the next command. In the game, run_frame builds the world from
// the level's frame count and sends it against the stored frame the latest move named, or
// complete. server_channel delivers queued messages reliably, one block in flight at a time, and
// new_level rebuilds the tables under a new key.
constexpr uint32_t top_bit = 0x80000000u;
// A client drops datagrams of this size and more.
constexpr size_t datagram_limit = 1400;
// A stock server fills a join answer while it holds fewer bytes than half its largest message.
constexpr size_t join_batch_limit = 700;
constexpr int configstring_limit = 2080;
constexpr int entity_limit = 1024;
constexpr int statusbar_index = 5;
constexpr size_t configstring_slot_size = 64;
// Entities 1 to maxclients (config string 30) are the players'.
constexpr int last_client = 8;
// Without a reliable message to send, a client that is not in the game hears from the server
// once a second.
constexpr int keepalive_frames = 10;
// A beam's old_origin is its other end, so put_entity_delta sends it with each delta of a beam.
constexpr uint32_t rf_beam = 0x80;

// Server message numbers.
constexpr uint8_t svc_muzzleflash = 1;
constexpr uint8_t svc_temp_entity = 3;
constexpr uint8_t svc_inventory = 5;
constexpr uint8_t svc_reconnect = 8;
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

// A negative coordinate keeps the low half of its two's complement: -80 becomes 0xFFFFFFB0 and
// goes out as 0xFFB0.
void put_position(bytes& out, int x, int y, int z) {
    put_short(out, static_cast<uint32_t>(x));
    put_short(out, static_cast<uint32_t>(y));
    put_short(out, static_cast<uint32_t>(z));
}
void put_shorts(bytes& out, const std::array<int16_t, 3>& v) {
    for (int16_t c : v) put_short(out, static_cast<uint16_t>(c));
}
void put_chars(bytes& out, const std::array<int8_t, 3>& v) {
    for (int8_t c : v) put_byte(out, static_cast<uint8_t>(c));
}

// The text from `at` up to the next NUL or the end, without the NUL.
std::string string_at(std::span<const uint8_t> b, size_t at) {
    std::string text;
    for (; at < b.size() && b[at] != 0; ++at) text.push_back(static_cast<char>(b[at]));
    return text;
}

// The words of a command line, split at blanks.
std::vector<std::string> words_of(std::string_view line) {
    // Quotes mean nothing here, so a userinfo with a blank in it falls into several words. The
    // protocol and the challenge of a connect request stand before it and keep their places, words
    // 1 and 3.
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

// A missing word, one that does not start with a number and one too large for an int all give the
// fallback, since stoi throws for the last two. Text behind the digits is ignored: "12abc" reads
// as 12.
int number_or(const std::vector<std::string>& words, size_t at, int fallback) {
    if (at >= words.size()) return fallback;
    try {
        return std::stoi(words[at]);
    } catch (const std::exception&) {
        return fallback;
    }
}

// The 8/16/32-bit rule of skin, effects and renderfx: the low bit alone below 256, the high bit
// alone below `high_limit`, both above.
uint32_t width_bits(uint32_t value, uint32_t high_limit, uint32_t low_bit, uint32_t high_bit) {
    // Effects of 0x7FFF get the high bit and go out in two bytes; 0x8000 gets both bits and takes
    // four, although it would fit in two. Skins have the limit 0x10000 and so use two bytes up to
    // 0xFFFF.
    if (value < 256) return low_bit;
    if (value < high_limit) return high_bit;
    return low_bit | high_bit;
}

// Takes the same pair of bits that width_bits chose from. The test for both comes first, since a
// four-byte value would also match either single test and be cut. With neither bit set the field
// is unchanged and nothing is written.
void put_by_width(bytes& out, uint32_t bits, uint32_t low_bit, uint32_t high_bit, uint32_t value) {
    if ((bits & low_bit) && (bits & high_bit)) {
        put_long(out, value);
    } else if (bits & low_bit) {
        put_byte(out, value);
    } else if (bits & high_bit) {
        put_short(out, value);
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

// The world. `t` counts the level's frames from 1; entity states are pure functions of it.
constexpr std::array<int16_t, 3> player_spot = {4096, -2048, 272};

game_entity player_entity() {
    game_entity e{.number = 1, .modelindex = 255, .modelindex2 = 255, .frame = 14};
    e.skin = 0x100;       // a player's skin number carries its client number in the high byte
    e.renderfx = 0x8000;  // seen through infrared goggles: both renderfx bytes
    e.origin = player_spot;
    e.angles = {0, 64, 0};
    e.old_origin = player_spot;
    e.solid = 0x2062;
    return e;
}

game_entity item(uint16_t number, uint8_t model, std::array<int16_t, 3> origin, uint32_t renderfx) {
    game_entity e{.number = number, .modelindex = model, .effects = 1, .renderfx = renderfx};
    e.origin = origin;
    return e;
}

// Items at rest: the last one fell to the floor after it spawned, so it differs from its
// baseline; the others are their baselines.
std::vector<game_entity> items(bool as_baselines) {
    // Item 12 rests at z 128 while its baseline has 256, so a complete frame must send its z.
    // Items 9 to 11 equal their baselines and go out with nothing but their old_origin.
    return {item(9, 5, {1024, 512, 192}, 0x200), item(10, 6, {-1024, 768, 160}, 0),
            item(11, 7, {256, 1536, 176}, 0x200),
            item(12, 10, {-512, -768, static_cast<int16_t>(as_baselines ? 256 : 128)}, 0)};
}

// A door that opens once, from the level's fifth frame to its fourteenth, and stays open.
game_entity door(int t) {
    game_entity e{.number = 20, .modelindex = 2, .solid = 31};
    // At t = 4 the door is still at 0, at 5 it is at 16, and from 14 on it stays at 160. door(0),
    // the closed door, is its baseline.
    const int z = std::clamp(t - 4, 0, 10) * 16;
    e.origin = {0, 0, static_cast<int16_t>(z)};
    e.sound = (t >= 5 && t < 15) ? 12 : 0;
    return e;
}

// Unsigned arithmetic wraps, so the same seed and k give the same number in each run. That lets a
// course be recomputed for any t with nothing kept between frames.
uint32_t mix(uint32_t seed, uint32_t k) {
    uint32_t h = seed * 2654435761u + k * 40503u + 0x9E3779B9u;
    h ^= h >> 15;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return h;
}

// A zigzag over [0, span): up and back down again.
int zigzag(int t, int span) {
    // With a span of 40, t = 39 and t = 40 both give 39 and t = 79 and t = 80 both give 0: each
    // end is held for two frames. t must not be negative, or the remainder would be negative too.
    const int m = t % (2 * span);
    return m < span ? m : 2 * span - 1 - m;
}

game_entity moving(int k, int t, uint32_t seed) {
    if (k == 0) {  // a rotor: turns, stays in place
        game_entity e{.number = 30, .modelindex = 3, .effects = 4, .sound = 4};
        e.origin = {0, 0, 320};
        // The cast wraps the angle at 256, so the rotor makes a full turn in 32 frames.
        e.angles = {0, static_cast<uint8_t>(t * 8), 0};
        return e;
    }
    if (k == 1) {  // frame, effects, renderfx and skin run across every width boundary
        static constexpr std::array<uint32_t, 6> effects = {0x10,   0xFF,   0x100,
                                                            0x7FFF, 0x8000, 0x12345};
        static constexpr std::array<uint32_t, 4> renderfx = {0, 0x40, 0x4000, 0x10000};
        static constexpr std::array<uint32_t, 5> skins = {3, 255, 256, 0xFFFF, 0x10000};
        // Number 270 needs a 16-bit entity number, and the frame runs from 250 to 261 across the
        // one-byte limit. The tables hold values of one, two and four bytes; they step every 2, 3
        // and 4 frames, so the widths meet in changing combinations.
        game_entity e{.number = 270, .modelindex = 4};
        e.frame = static_cast<uint16_t>(250 + t % 12);
        e.effects = effects[static_cast<size_t>(t / 2) % effects.size()];
        e.renderfx = renderfx[static_cast<size_t>(t / 3) % renderfx.size()];
        e.skin = skins[static_cast<size_t>(t / 4) % skins.size()];
        e.origin = {static_cast<int16_t>(-2000 + (t % 50) * 40), 640, 64};
        return e;
    }
    if (k == 2) {  // a walker: animates, turns, and its footsteps are events of one frame
        game_entity e{.number = 31, .modelindex = 8};
        e.frame = static_cast<uint16_t>(t % 40);
        e.origin = {static_cast<int16_t>(zigzag(t, 64) * 24 - 768),
                    static_cast<int16_t>(zigzag(t + 17, 40) * 16), 24};
        // The heading looks one frame ahead: at t = 63 this position and the next are both 63, so
        // the walker already faces back while it stands at the end of its line.
        e.angles = {0, static_cast<uint8_t>(zigzag(t, 64) < zigzag(t + 1, 64) ? 0 : 128), 0};
        e.event = (t % 6 == 0) ? 2 : 0;
        e.solid = 0x1010;
        return e;
    }
    // Projectiles on seeded courses.
    const uint32_t h = mix(seed, static_cast<uint32_t>(k));
    // Numbers run on from 33 for k = 3. k must stay below 30, since 60 is the rocket's number and
    // an entity list may hold a number once.
    game_entity e{.number = static_cast<uint16_t>(30 + k), .modelindex = 9, .effects = 0x10};
    // A projectile covers 8 to 55 position units a frame, fixed by its hash. Its x runs from -2000
    // to 1999 and then jumps back to the start.
    const int step = 8 + static_cast<int>(h % 48);
    e.origin = {static_cast<int16_t>((static_cast<int>(h >> 8) % 1000 + t * step) % 4000 - 2000),
                static_cast<int16_t>(static_cast<int>((h >> 20) % 2000) - 1000),
                static_cast<int16_t>(64 + k * 8)};
    e.angles = {0, static_cast<uint8_t>(h >> 3), 0};
    return e;
}

// In view for ten frames, gone for ten; it has no baseline.
bool rocket_present(int t) {
    // Present for t from 10 to 19, from 30 to 39 and so on, so the entity is removed and comes
    // back again and again within one level.
    return (t / 10) % 2 == 1;
}
game_entity rocket(int t) {
    game_entity e{.number = 60, .modelindex = 11, .effects = 0x10, .sound = 6};
    e.origin = {static_cast<int16_t>((t * 24) % 4000 - 2000), 100, 200};
    e.angles = {0, 128, 0};
    return e;
}

// A member of the crowd: a step along x and a frame of its animation on its own beat; along y and
// z, and a turn, in every surge; a busy one, two seconds into the level, also rolls every frame
// and changes its skin and its effects in every surge.
game_entity crowd_member(int i, int t, uint32_t seed, bool busy) {
    // The altered seed draws the crowd's numbers apart from those of the projectiles, which use
    // mix with the plain seed.
    const uint32_t h = mix(seed ^ 0x5eedu, static_cast<uint32_t>(i));
    const int period = 2 + static_cast<int>(h % 9);
    // active lies between 1 and period - 1, so each member both moves and rests within its period
    // of 2 to 10 frames.
    const int active = 1 + static_cast<int>((h >> 4) % static_cast<uint32_t>(period - 1));
    const int u = std::max(t, 0);
    // Counts the frames with a step up to u. With a period of 5, of which 2 are active, u = 12
    // gives two full periods with 4 steps and 2 more from the third: 6.
    const int strides = (u / period) * active + std::min(u % period, active);
    // Each 40 frames hold 20 of rest, then 20 of surge: u = 50 gives 20, and u = 65 gives 20 + 5 =
    // 25. The count does not fall back, so a position follows from u alone.
    const int surges = (u / 40) * 20 + std::max(0, u % 40 - 20);
    game_entity e{.number = static_cast<uint16_t>(100 + i), .modelindex = 9};
    e.frame = static_cast<uint16_t>(strides % 40);
    e.origin = {
        static_cast<int16_t>((static_cast<int>(h >> 8) % 2000 + strides * 12) % 4000 - 2000),
        static_cast<int16_t>((static_cast<int>(h >> 16) % 2000 + surges * 8) % 4000 - 2000),
        static_cast<int16_t>(32 + (surges * 5 + i) % 200)};
    e.angles = {static_cast<uint8_t>(surges * 3), static_cast<uint8_t>((h >> 3) + surges * 7), 0};
    // Busy once the match is under way, so that the player's first complete frame still fits.
    if (busy && u >= 20) {
        // The roll changes with u itself and not with the surges, so a busy member has a delta in
        // each frame even while the rest of it stands still.
        e.angles[2] = static_cast<uint8_t>((u - 20) * 5);
        e.skin = static_cast<uint32_t>(surges % 7);
        e.effects = static_cast<uint32_t>(surges % 2) * 0x40;
    }
    return e;
}

// The big world's debris: six more pieces come into view each frame, then lie still.
bool debris_present(int i, int t) {
    // Pieces 0 to 5 appear at t = 2 and 6 to 11 at t = 3. None is there at t = 1, which keeps the
    // debris out of the level's first frame.
    return t >= 2 + i / 6;
}
game_entity debris(int i) {
    game_entity e{.number = static_cast<uint16_t>(400 + i), .modelindex = 12};
    e.origin = {static_cast<int16_t>((i % 10) * 200 - 1000),
                static_cast<int16_t>((i / 10) * 200 - 1000), 24};
    e.angles = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13), 0};
    return e;
}

// The lively player at `t` frames into the level: it turns and walks while alive, ducks every
// seventh frame, and dies at 40, is gibbed at 46 and respawns at 52 of every 60 frames.
void live_player(game_player_state& p, int t) {
    // While dead, the early return leaves the move flags and velocity as player_state set them;
    // only the type, view and origin change.
    const int phase = t % 60;
    if (phase >= 40 && phase < 52) {
        p.move_type = phase < 46 ? 2 : 3;
        p.view_angles = {0, static_cast<int16_t>(t * 0x300), 0x1000};
        p.origin = {static_cast<int16_t>(player_spot[0] + 40 * 8), player_spot[1], player_spot[2]};
        return;
    }
    p.move_flags = t % 7 == 0 ? 1 : 0;
    // The turn wraps in 16 bits, where 65536 is a full circle: t = 43 gives 33024, stored as
    // -32512, which is the same direction.
    p.view_angles = {static_cast<int16_t>((t % 9) * 0x100), static_cast<int16_t>(t * 0x300), 0};
    p.origin = {static_cast<int16_t>(player_spot[0] + zigzag(t, 40) * 8),
                static_cast<int16_t>(player_spot[1] + (t % 13) * 16), player_spot[2]};
    p.velocity = {80, static_cast<int16_t>(t % 13 == 0 ? -200 : 16), 0};
}

// Takes the server's frame number, which runs on over level changes, whereas live_player and the
// entities take the frames since the level began.
game_player_state player_state(int32_t frame) {
    game_player_state p;
    p.origin = player_spot;
    p.gravity = 800;
    p.delta_angles = {0, 0x4000, 0};
    p.view_offset = {0, 0, 88};
    p.view_angles = {0, 0x4000, 0};
    p.gun_index = 3;
    p.gun_frame = static_cast<uint8_t>(frame % 12);
    p.fov = 90;
    p.stats = stats_for_frame(frame);
    return p;
}

// Player n of the spectator game (n from 1; player 0 is the entity above): it walks to and fro
// on a line of its own.
game_entity scripted_player(int n, int t) {
    game_entity e = player_entity();
    // Player n is entity n + 1, as player 0 is entity 1. The items start at 9, so there is room
    // for eight players.
    e.number = static_cast<uint16_t>(n + 1);
    e.skin = static_cast<uint32_t>(n) << 8;
    e.origin = {static_cast<int16_t>(zigzag(t + 9 * n, 40) * 32 - 640),
                static_cast<int16_t>(n * 512 - 1024), 272};
    e.old_origin = e.origin;
    e.angles = {0, static_cast<uint8_t>(n * 40 + t), 0};
    return e;
}

game_entity chase_player_entity(int n, int t) {
    return n == 0 ? player_entity() : scripted_player(n, t);
}

// Depends on the frame number alone, so the same extras can be worked out again for any frame. At
// frame 140 all three kinds come together, and most frames have fewer or none.
bytes frame_extras(int32_t frame) {
    bytes out;
    if (frame % 4 == 0) {
        put_byte(out, svc_muzzleflash);
        // Entity 1, the player, is the one that fires.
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
            // The entity number sits above a three-bit channel: entity 1 on channel 1 gives 9.
            put_short(out, (1 << 3) | 1);
        }
    }
    if (frame % 7 == 0) {
        put_byte(out, svc_temp_entity);
        // Each kind has a layout of its own, so they take turns to run a reader through all four:
        // frame 7 sends the rail trail, 14 the explosion, 21 the splash and 28 the gunshot.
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
    return out;
}

}  // namespace

// A number outside the table gets a made-up name, 8 giving "player8", so more players need no more
// entries here.
std::string chase_player_name(int n) {
    static const std::array<const char*, 8> names = {"Alice", "Bob",  "Carol", "Dave",
                                                     "Erin",  "Finn", "Gwen",  "Hugo"};
    return n >= 0 && n < static_cast<int>(names.size()) ? names[static_cast<size_t>(n)]
                                                        : "player" + std::to_string(n);
}

std::array<int16_t, 32> stats_for_frame(int32_t frame) {
    std::array<int16_t, 32> stats{};
    stats[0] = 2;
    // Two counters with different periods keep the stats changing: frame 37 gives 93 here and 33
    // in stats[3]. A test can call this to know what a frame must carry.
    stats[1] = static_cast<int16_t>(100 - frame % 10);
    stats[2] = 11;
    stats[3] = static_cast<int16_t>(50 - frame % 20);
    stats[6] = 7;
    stats[11] = 10;
    return stats;
}

// Compares field by field and collects a bit for each difference, then writes the header bytes,
// the number and the marked fields. The fields carry no tags, so the order of writing is the
// format. force writes an entity without changes too, for one that has to appear in the list;
// new_entity adds its old_origin.
void put_entity_delta(bytes& out, const game_entity& from, const game_entity& to, bool force,
                      bool new_entity) {
    uint32_t bits = 0;
    if (to.number >= 256) bits |= u_number16;
    if (to.origin[0] != from.origin[0]) bits |= u_origin1;
    if (to.origin[1] != from.origin[1]) bits |= u_origin2;
    if (to.origin[2] != from.origin[2]) bits |= u_origin3;
    if (to.angles[0] != from.angles[0]) bits |= u_angle1;
    if (to.angles[1] != from.angles[1]) bits |= u_angle2;
    if (to.angles[2] != from.angles[2]) bits |= u_angle3;
    if (to.skin != from.skin) bits |= width_bits(to.skin, 0x10000, u_skin8, u_skin16);
    if (to.frame != from.frame) bits |= to.frame < 256 ? u_frame8 : u_frame16;
    if (to.effects != from.effects) bits |= width_bits(to.effects, 0x8000, u_effects8, u_effects16);
    if (to.renderfx != from.renderfx)
        bits |= width_bits(to.renderfx, 0x8000, u_renderfx8, u_renderfx16);
    if (to.solid != from.solid) bits |= u_solid;
    // Events are not deltas: one goes whenever the entity has it.
    if (to.event != 0) bits |= u_event;
    if (to.modelindex != from.modelindex) bits |= u_modelindex;
    if (to.modelindex2 != from.modelindex2) bits |= u_modelindex2;
    if (to.modelindex3 != from.modelindex3) bits |= u_modelindex3;
    if (to.modelindex4 != from.modelindex4) bits |= u_modelindex4;
    if (to.sound != from.sound) bits |= u_sound;
    if (new_entity || (to.renderfx & rf_beam)) bits |= u_old_origin;
    // An entity numbered 256 or more already has u_number16 in bits and does not return here, so
    // debris goes out in each frame even when it lies still.
    if (bits == 0 && !force) return;

    // The header grows to the highest byte in use, and each byte before it must say that another
    // follows. A bit in the top byte alone therefore still costs four bytes. Testing from the top
    // down finds that byte first.
    if (bits & 0xFF000000u) {
        bits |= u_more3 | u_more2 | u_more1;
    } else if (bits & 0x00FF0000u) {
        bits |= u_more2 | u_more1;
    } else if (bits & 0x0000FF00u) {
        bits |= u_more1;
    }
    put_byte(out, bits);
    if (bits & u_more1) put_byte(out, bits >> 8);
    if (bits & u_more2) put_byte(out, bits >> 16);
    if (bits & u_more3) put_byte(out, bits >> 24);
    if (bits & u_number16) {
        put_short(out, to.number);
    } else {
        put_byte(out, to.number);
    }
    if (bits & u_modelindex) put_byte(out, to.modelindex);
    if (bits & u_modelindex2) put_byte(out, to.modelindex2);
    if (bits & u_modelindex3) put_byte(out, to.modelindex3);
    if (bits & u_modelindex4) put_byte(out, to.modelindex4);
    if (bits & u_frame8) put_byte(out, to.frame);
    if (bits & u_frame16) put_short(out, to.frame);
    put_by_width(out, bits, u_skin8, u_skin16, to.skin);
    put_by_width(out, bits, u_effects8, u_effects16, to.effects);
    put_by_width(out, bits, u_renderfx8, u_renderfx16, to.renderfx);
    if (bits & u_origin1) put_short(out, static_cast<uint16_t>(to.origin[0]));
    if (bits & u_origin2) put_short(out, static_cast<uint16_t>(to.origin[1]));
    if (bits & u_origin3) put_short(out, static_cast<uint16_t>(to.origin[2]));
    if (bits & u_angle1) put_byte(out, to.angles[0]);
    if (bits & u_angle2) put_byte(out, to.angles[1]);
    if (bits & u_angle3) put_byte(out, to.angles[2]);
    // old_origin is sent whole whenever its bit is set, without a comparison with from.
    if (bits & u_old_origin) put_shorts(out, to.old_origin);
    if (bits & u_sound) put_byte(out, to.sound);
    if (bits & u_event) put_byte(out, to.event);
    if (bits & u_solid) put_short(out, to.solid);
}

// A removal carries the number and no fields. Number 60 needs a single header byte, while 400
// needs a second one for u_number16 and two bytes for the number.
void put_entity_remove(bytes& out, uint16_t number) {
    uint32_t bits = u_remove;
    if (number >= 256) bits |= u_number16 | u_more1;
    put_byte(out, bits);
    if (bits & u_more1) put_byte(out, bits >> 8);
    if (bits & u_number16) {
        put_short(out, number);
    } else {
        put_byte(out, number);
    }
}

// Collects the changed groups in a mask, then writes them in the order the format fixes. A group
// such as the origin or the view angles goes whole when any part differs, and gun frame, offset
// and angles share one bit.
void put_player_delta(bytes& out, const game_player_state& from, const game_player_state& to) {
    uint32_t mask = ps_gun_index;  // the gun index goes in every PlayerInfo
    if (to.move_type != from.move_type) mask |= ps_move_type;
    if (to.origin != from.origin) mask |= ps_origin;
    if (to.velocity != from.velocity) mask |= ps_velocity;
    if (to.move_time != from.move_time) mask |= ps_move_time;
    if (to.move_flags != from.move_flags) mask |= ps_move_flags;
    if (to.gravity != from.gravity) mask |= ps_gravity;
    if (to.delta_angles != from.delta_angles) mask |= ps_delta_angles;
    if (to.view_offset != from.view_offset) mask |= ps_view_offset;
    if (to.view_angles != from.view_angles) mask |= ps_view_angles;
    if (to.kick_angles != from.kick_angles) mask |= ps_kick_angles;
    if (to.blend != from.blend) mask |= ps_blend;
    if (to.fov != from.fov) mask |= ps_fov;
    if (to.render_flags != from.render_flags) mask |= ps_render_flags;
    if (to.gun_frame != from.gun_frame || to.gun_offset != from.gun_offset ||
        to.gun_angles != from.gun_angles)
        mask |= ps_gun_frame;

    put_short(out, mask);
    if (mask & ps_move_type) put_byte(out, to.move_type);
    if (mask & ps_origin) put_shorts(out, to.origin);
    if (mask & ps_velocity) put_shorts(out, to.velocity);
    if (mask & ps_move_time) put_byte(out, to.move_time);
    if (mask & ps_move_flags) put_byte(out, to.move_flags);
    if (mask & ps_gravity) put_short(out, static_cast<uint16_t>(to.gravity));
    if (mask & ps_delta_angles) put_shorts(out, to.delta_angles);
    if (mask & ps_view_offset) put_chars(out, to.view_offset);
    if (mask & ps_view_angles) put_shorts(out, to.view_angles);
    if (mask & ps_kick_angles) put_chars(out, to.kick_angles);
    // The gun items come before blend and fov although their bits are higher.
    if (mask & ps_gun_index) put_byte(out, to.gun_index);
    if (mask & ps_gun_frame) {
        put_byte(out, to.gun_frame);
        put_chars(out, to.gun_offset);
        put_chars(out, to.gun_angles);
    }
    if (mask & ps_blend)
        for (uint8_t b : to.blend) put_byte(out, b);
    if (mask & ps_fov) put_byte(out, to.fov);
    if (mask & ps_render_flags) put_byte(out, to.render_flags);

    uint32_t stat_mask = 0;
    for (size_t i = 0; i < 32; ++i)
        if (to.stats[i] != from.stats[i]) stat_mask |= 1u << i;
    // The stat mask is written even when it is zero, because a reader expects its four bytes
    // behind each player state.
    put_long(out, stat_mask);
    for (size_t i = 0; i < 32; ++i)
        if (stat_mask & (1u << i)) put_short(out, static_cast<uint16_t>(to.stats[i]));
}

// Merges the two lists by entity number, so both must be sorted and hold a number once. With 1, 9,
// 60 before and 1, 9, 12 now, 1 and 9 become deltas, 12 is new and 60 is removed. A null old list
// makes each entity new, which gives a complete frame.
void put_packet_entities(bytes& out, const std::vector<game_entity>* old,
                         const std::vector<game_entity>& now,
                         const std::map<int, game_entity>& baselines, int last_client_number) {
    static const std::vector<game_entity> none;
    const std::vector<game_entity>& before = old != nullptr ? *old : none;
    // Larger than any 16-bit entity number: a list that has run out loses each comparison, and the
    // rest of the other one is worked off.
    constexpr int past_end = 1 << 16;
    size_t o = 0;
    size_t n = 0;
    while (o < before.size() || n < now.size()) {
        const int old_number = o < before.size() ? before[o].number : past_end;
        const int new_number = n < now.size() ? now[n].number : past_end;
        if (new_number == old_number) {
            // An unchanged entity may write nothing, and the client then keeps it from the old
            // frame. Players are passed as new each time, so their old_origin goes out in every
            // frame they stay in.
            put_entity_delta(out, before[o], now[n], false, new_number <= last_client_number);
            ++o;
            ++n;
        } else if (new_number < old_number) {
            // New in this frame (or every entity of a complete frame): against its baseline.
            const auto base = baselines.find(new_number);
            // An entity without a baseline, such as the rocket, a piece of debris or a scripted
            // player, is sent against an empty state. It is forced out even without a difference,
            // or the client would not learn that it is there.
            put_entity_delta(out, base != baselines.end() ? base->second : game_entity{}, now[n],
                             true, true);
            ++n;
        } else {
            put_entity_remove(out, static_cast<uint16_t>(old_number));
            ++o;
        }
    }
    // A zero header byte and entity number 0 end the list, so 0 cannot be the number of a real
    // entity.
    put_short(out, 0);
}

void server_channel::setup() {
    *this = server_channel{};
}

// Takes the two header words of a client datagram and returns whether the rest may be read. A late
// or repeated sequence is refused before any state changes; a repeat would otherwise flip the
// reliable parity a second time and run its commands again.
bool server_channel::process(std::span<const uint8_t> datagram) {
    const uint32_t sequence_word = get_long(datagram, 0);
    const uint32_t ack_word = get_long(datagram, 4);
    const uint32_t sequence = sequence_word & ~top_bit;
    if (sequence <= incoming_sequence_) return false;
    const uint32_t reliable_ack = ack_word >> 31;
    // The client echoes the parity of the last reliable block it got. When that matches ours, the
    // block in flight has arrived, and clearing it makes room for the next.
    if (reliable_ack == reliable_sequence_) reliable_.clear();
    incoming_sequence_ = sequence;
    incoming_acknowledged_ = ack_word & ~top_bit;
    incoming_reliable_acknowledged_ = reliable_ack;
    // The parity flips once for each reliable block from the client and goes back in the next
    // header, which tells the client to stop sending that block.
    if (sequence_word & top_bit) incoming_reliable_sequence_ ^= 1;
    return true;
}

// Only collects: the message leaves with a later transmit, once no earlier block is in flight.
// Messages queued meanwhile travel together in one block, in order.
void server_channel::queue(std::span<const uint8_t> message) {
    message_.insert(message_.end(), message.begin(), message.end());
}

// With no block in flight, waiting messages are reason enough to send. With one in flight, the
// client must have acknowledged a packet later than the one that carried it and still show the old
// parity; before that the block may simply be on its way.
bool server_channel::reliable_due() const {
    if (reliable_.empty()) return !message_.empty();
    return incoming_acknowledged_ > last_reliable_sequence_ &&
           incoming_reliable_acknowledged_ != reliable_sequence_;
}

bytes server_channel::transmit(std::span<const uint8_t> unreliable) {
    // A block is sent again once the client has acknowledged a later packet without its parity.
    bool send_reliable = reliable_due();
    // Counted before the next step fills reliable_, so a block going out for the first time is not
    // taken for a repeat.
    if (send_reliable && !reliable_.empty()) ++sent_again_;
    // A new block starts only when the last one is acknowledged. Its parity flips here and not on
    // a repeat, which is how the client tells a new block from one it already has.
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
        // Moved up on each repeat, so that reliable_due waits for an answer to this packet before
        // it asks for another.
        last_reliable_sequence_ = outgoing_sequence_;
    }
    // The reliable part goes out in any case and the unreliable part gives way. A block of 700
    // bytes makes 708 with the header: 691 more bytes still fit, 692 reach 1400 and are left out.
    dumped_ = !unreliable.empty() && d.size() + unreliable.size() >= datagram_limit;
    if (!dumped_) d.insert(d.end(), unreliable.begin(), unreliable.end());
    ++outgoing_sequence_;
    return d;
}

// The later initialisers read options_, since options has been moved from, and they rely on
// options_ being the first of them. new_level runs last because it asks present_ who is there.
game_core::game_core(game_options options)
    : options_(std::move(options)),
      random_state_(options_.seed),
      present_(static_cast<size_t>(std::max(0, options_.chase_players)), true) {
    new_level();
}

bool game_core::player_present(int n) const {
    return n >= 0 && n < static_cast<int>(present_.size()) && present_[static_cast<size_t>(n)];
}

// Does nothing for an unknown player or an unchanged state, so no needless config string is
// queued. The flag is changed before the chase moves on, or chase_step could settle on the player
// who leaves.
void game_core::set_player_present(int n, bool present) {
    if (n < 0 || n >= static_cast<int>(present_.size()) ||
        present_[static_cast<size_t>(n)] == present)
        return;
    present_[static_cast<size_t>(n)] = present;
    set_configstring(1312 + n, present ? chase_player_name(n) + "\\male/grunt" : "");
    // A chased player who leaves: the chase goes on to the next one, or ends without one.
    if (!present && chased_ == n) chase_step(1);
}

// The next or previous present player from the one chased, -1 when there is none.
void game_core::chase_step(int step) {
    const int count = static_cast<int>(present_.size());
    for (int i = 1; i <= count; ++i) {
        // Adding count keeps the index from going negative: from player 0 of 4 a step of -1 gives
        // (-1 + 4) % 4 = 3. The last round comes back to the one chased, so a lone player stays
        // the target. With no players the loop does not run.
        const int n = ((chased_ + step * i) % count + count) % count;
        if (player_present(n)) {
            chased_ = n;
            return;
        }
    }
    chased_ = -1;
}

// Acts on the moment the attack button goes down, not while it is held. The state is remembered
// before the early return, so a button already down when the game begins does not count as a
// press.
void game_core::take_buttons(uint8_t newest) {
    const bool pressed = (newest & 1) != 0 && (newest_buttons_ & 1) == 0;
    newest_buttons_ = newest;
    if (!pressed || !spectator_ || !in_game_) return;
    // The same button ends a chase and starts one, and a new chase starts at the lowest present
    // player, not at the last one chased.
    if (chased_ >= 0) {
        chased_ = -1;
        return;
    }
    for (int n = 0; n < static_cast<int>(present_.size()); ++n) {
        if (player_present(n)) {
            chased_ = n;
            return;
        }
    }
    bytes c{svc_centerprint};
    put_string(c, "No other players to chase.");
    channel_.queue(c);
}

// Starts from the state of a playing client and changes what a spectator sees differently. The
// weapon is hidden, stat 17 turns on the spectator line of the status bar, and the camera depends
// on whether someone is chased.
game_player_state game_core::player_state_now() const {
    game_player_state p = player_state(frame_);
    if (!spectator_) return p;
    p.stats[17] = 1;
    p.gun_index = 0;
    p.gun_frame = 0;
    if (chased_ < 0) {
        p.move_type = 1;  // the spectator's own free flight
        return p;
    }
    // Uses the same level time as build_frame, so the camera fits the place the target has in this
    // very frame.
    const game_entity target = chase_player_entity(chased_, frame_ - level_start_);
    p.move_type = 4;      // frozen
    p.move_flags = 0x40;  // no prediction
    // Positions count in eighths of a unit: the camera hangs 30 units back along x and 20 above
    // the target, whichever way it faces.
    p.origin = {static_cast<int16_t>(target.origin[0] - 240), target.origin[1],
                static_cast<int16_t>(target.origin[2] + 160)};
    // An entity's angle is one byte and a view angle two, so 64 becomes 0x4000, a quarter turn in
    // both.
    p.view_angles = {0, static_cast<int16_t>(target.angles[1] << 8), 0};
    // The status bar shows stat 16 as a config string, so the stat holds the index of the target's
    // entry: 1314 for player 2.
    p.stats[16] = static_cast<int16_t>(1312 + chased_);
    return p;
}

// A linear congruential step on 32 wrapping bits. Keys and challenges come from this one stream,
// so the same seed and the same order of calls repeat them.
uint32_t game_core::next_random() {
    random_state_ = random_state_ * 1103515245u + 12345u;
    return random_state_;
}

// A first word of all ones marks a datagram outside the sequence, which is answered even without a
// connection. Other datagrams count only once connected; before that they get no answer.
std::vector<bytes> game_core::receive(std::span<const uint8_t> datagram) {
    std::vector<bytes> out;
    if (datagram.size() >= 4 && get_long(datagram, 0) == 0xFFFFFFFFu) {
        handle_connectionless(std::string(datagram.begin() + 4, datagram.end()), out);
    } else if (connected_) {
        handle_sequenced(datagram, out);
    }
    return out;
}

void game_core::handle_connectionless(const std::string& text, std::vector<bytes>& out) {
    auto reply = [&out](std::string_view t) {
        bytes d(4, 0xFF);
        put_text(d, t);
        out.push_back(std::move(d));
    };
    if (starts_with(text, "status")) {
        reply(status_answer());
        return;
    }
    if (starts_with(text, "getchallenge")) {
        // The low bits of this generator repeat quickly, so they are shifted out. The result lies
        // between 1000 and 30999, which a missing challenge, read as -1, cannot match.
        challenge_ = static_cast<int32_t>((next_random() >> 8) % 30000) + 1000;
        reply("challenge " + std::to_string(challenge_) + " p=34");
        return;
    }
    if (!starts_with(text, "connect ")) return;
    const auto words = words_of(text);
    if (number_or(words, 1, 0) != 34) {
        reply("print\nServer is protocol version 34.\n");
        return;
    }
    // Only the challenge given out last is accepted, since each getchallenge replaces the one
    // before.
    if (number_or(words, 3, -1) != challenge_) {
        reply("print\nBad challenge.\n");
        return;
    }
    const size_t name_at = text.find("\\name\\");
    // The name ends at the next backslash or at the closing quote, whichever comes first, since it
    // may be the last key of the userinfo.
    client_name_ =
        name_at == std::string::npos
            ? "player"
            : text.substr(name_at + 6, text.find_first_of("\\\"", name_at + 6) - (name_at + 6));
    connected_ = true;
    const size_t quote = text.find('"');
    // Cut from the whole text and not from its words, as a value may contain blanks.
    userinfo_ = quote == std::string::npos ? std::string{}
                                           : text.substr(quote + 1, text.rfind('"') - quote - 1);
    const size_t spectator_at = userinfo_.find("\\spectator\\");
    const std::string spectator_value =
        spectator_at == std::string::npos
            ? std::string{}
            : userinfo_.substr(spectator_at + 11,
                               userinfo_.find('\\', spectator_at + 11) - (spectator_at + 11));
    // Both no spectator key and a value of "0" mean a player. Without chase players there is
    // nobody to watch, and the request is ignored.
    spectator_ = options_.chase_players > 0 && !spectator_value.empty() && spectator_value != "0";
    chased_ = -1;
    newest_buttons_ = 0;
    // A repeated connect starts over: stored frames, sequence numbers and queued messages of the
    // earlier connection all go, so none of them reaches the new one.
    leave_game();
    channel_.setup();
    reply("client_connect");
    out.push_back(channel_.transmit());  // the first sequenced packet: empty, sequence 1, ack 0
    frames_since_send_ = 0;
}

std::string game_core::status_answer() const {
    // The server info as a stock server gives it (its keys in order), then one line a player in
    // the game: frags, ping, and the name in quotes. The frags grow with the frames.
    std::string map = options_.map_file;
    // A map file of maps/q2dm1.bsp is shown as q2dm1.
    if (map.rfind("maps/", 0) == 0) map.erase(0, 5);
    if (map.size() > 4 && map.substr(map.size() - 4) == ".bsp") map.resize(map.size() - 4);
    std::string text = "print\n\\cheats\\0\\deathmatch\\1\\hostname\\" + status_host_name +
                       "\\mapname\\" + map + "\\maxclients\\8\\protocol\\34\n";
    // The players of the spectator game, then the client when it plays.
    for (int n = 0; n < options_.chase_players; ++n)
        text += std::to_string(n) + " " + std::to_string(status_ping) + " \"" +
                chase_player_name(n) + "\"\n";
    if (in_game_ && !spectator())
        text += std::to_string(frame_ / 100) + " " + std::to_string(status_ping) + " \"" +
                client_name_ + "\"\n";
    return text;
}

void game_core::handle_sequenced(std::span<const uint8_t> d, std::vector<bytes>& out) {
    // Too short for a header, or refused by the channel: nothing in it is read. The channel comes
    // second because it changes its state on each datagram it accepts.
    if (d.size() < 10 || !channel_.process(d)) return;
    size_t at = 10;  // behind the header words and the qport
    while (at < d.size()) {
        // Messages have no length field, so each branch must step over exactly its own bytes, or
        // the next type would be read from the middle of a message.
        const uint8_t type = d[at++];
        if (type == clc_nop) continue;
        if (type == clc_move) {
            // A checksum byte, the last frame the client received, then three commands.
            const auto last = static_cast<int32_t>(get_long(d, at + 1));
            at += 5;
            // Moves from a client not in the game ask for nothing.
            client_last_frame_ = in_game_ ? last : -1;
            uint8_t buttons = 0;
            // A command starts with a byte that tells which fields follow: three angles and three
            // movements of two bytes, then buttons and impulse of one. Bits of 0x43 mean two
            // shorts and the buttons, so the command takes 1 + 4 + 1 + 2 = 8 bytes.
            for (int c = 0; c < 3 && at < d.size(); ++c) {
                const uint8_t bits = d[at++];
                for (uint8_t bit = 0x01; bit <= 0x20; bit = static_cast<uint8_t>(bit << 1))
                    if (bits & bit) at += 2;
                // The commands are deltas of one another: one that names no buttons keeps those of
                // the command before it.
                if ((bits & 0x40) && at < d.size()) buttons = d[at];
                if (bits & 0x40) ++at;
                if (bits & 0x80) ++at;
                at += 2;  // msec, light level
            }
            // The newest command is the one the game runs.
            take_buttons(buttons);
        } else if (type == clc_userinfo || type == clc_stringcmd) {
            const std::string text = string_at(d, at);
            at += text.size() + 1;
            if (type == clc_stringcmd) handle_command(text);
            // A disconnect command ends the connection in the middle of the datagram, and nothing
            // behind it may be handled or answered.
            if (!connected_) return;
        } else {
            break;  // not a client message: the rest cannot be read
        }
    }
    // During the join an answer goes out at once, without waiting for a tick. In the game it waits
    // for the next frame and shares its datagram.
    if (!in_game_ && channel_.reliable_due()) {
        out.push_back(channel_.transmit());
        frames_since_send_ = 0;
    }
}

// Forgets which frame the client has and empties the stored ones, so the first frame after the
// next begin is a complete one. The connection, the frame counter and the recorded history stay.
void game_core::leave_game() {
    in_game_ = false;
    client_last_frame_ = -1;
    stored_.fill(game_frame{});
}

void game_core::handle_command(const std::string& text) {
    // Kept before any parsing, so unknown and empty commands are recorded too.
    commands_.push_back(text);
    const auto words = words_of(text);
    if (words.empty()) return;
    const std::string& word = words[0];
    const bool join_word = word == "configstrings" || word == "baselines" || word == "begin";
    // A join command for another level starts the join over.
    if (word == "new" || (join_word && number_or(words, 1, -1) != level_key_)) {
        // The level key in a join command shows which level the client means. One from before a
        // level change, or without a key, gets new server data instead of tables that do not
        // belong together.
        leave_game();
        channel_.queue(server_data_answer());
    } else if (word == "configstrings") {
        channel_.queue(configstrings_answer(std::max(0, number_or(words, 2, 0))));
    } else if (word == "baselines") {
        channel_.queue(baselines_answer(std::max(0, number_or(words, 2, 0))));
    } else if (word == "begin") {
        // Clears what a previous stay left behind, so a second begin on the same level also starts
        // with a complete frame.
        leave_game();
        in_game_ = true;
        channel_.queue(begin_answer());
    } else if (word == "say" && words.size() > 1) {
        bytes m{svc_print, 3};
        put_string(m, client_name_ + ": " + text.substr(4) + "\n");
        channel_.queue(m);
    } else if ((word == "invnext" || word == "invprev") && spectator_ && chased_ >= 0) {
        chase_step(word == "invnext" ? 1 : -1);
    } else if (word == "disconnect") {
        leave_game();
        connected_ = false;
    }
}

// The stuffed command at the end makes the client ask for the config strings under this level's
// key. The chain of answers goes on like that, and the server need not remember how far a client
// has come.
bytes game_core::server_data_answer() const {
    bytes m{svc_serverdata};
    put_long(m, 34);
    put_long(m, static_cast<uint32_t>(level_key_));
    put_byte(m, 0);
    put_string(m, options_.game_dir);
    put_short(m, static_cast<uint32_t>(options_.player_number));  // the client's player number
    put_string(m, configstrings_.at(0));
    put_byte(m, svc_stufftext);
    put_string(m, "cmd configstrings " + std::to_string(level_key_) + " 0\n");
    return m;
}

bytes game_core::configstrings_answer(int index) const {
    const std::string key = std::to_string(level_key_);
    bytes m;
    // The size is tested before an entry is added, so the last one may carry the answer past 700
    // bytes; at 699 a long status bar text still goes in. Nothing is split, and index ends on the
    // first entry not yet looked at.
    for (; index < configstring_limit && m.size() < join_batch_limit; ++index) {
        const auto it = configstrings_.find(index);
        if (it == configstrings_.end()) continue;
        put_byte(m, svc_configstring);
        put_short(m, static_cast<uint32_t>(index));
        put_string(m, it->second);
    }
    put_byte(m, svc_stufftext);
    // Names where the next request resumes. Once the table has been gone through, the client is
    // sent on to the baselines from 0.
    put_string(m, index < configstring_limit
                      ? "cmd configstrings " + key + " " + std::to_string(index) + "\n"
                      : "cmd baselines " + key + " 0\n");
    return m;
}

bytes game_core::baselines_answer(int index) const {
    const std::string key = std::to_string(level_key_);
    bytes m;
    // Works like the config strings, with messages already put together by new_level. The last
    // answer sends precache, after which the client loads the level and says begin.
    for (; index < entity_limit && m.size() < join_batch_limit; ++index) {
        const auto it = baseline_messages_.find(index);
        if (it != baseline_messages_.end()) m.insert(m.end(), it->second.begin(), it->second.end());
    }
    put_byte(m, svc_stufftext);
    put_string(m, index < entity_limit ? "cmd baselines " + key + " " + std::to_string(index) + "\n"
                                       : "precache " + key + "\n");
    return m;
}

bytes game_core::begin_answer() const {
    bytes m{svc_inventory};
    // Item counts spread over the whole table, so that a reader that stops short of its end runs
    // into them.
    for (int i = 0; i < 256; ++i) put_short(m, i % 16 == 7 ? static_cast<uint32_t>(i / 8 + 1) : 0);
    put_byte(m, svc_print);
    put_byte(m, 2);
    put_string(m, client_name_ + " entered the game\n");
    return m;
}

// Reads only the options, the present players and t, so the world of the frame before can be built
// again without being stored.
std::vector<game_entity> game_core::world_at(int t) const {
    std::vector<game_entity> list;
    list.push_back(player_entity());
    for (int n = 1; n < options_.chase_players; ++n)
        if (player_present(n)) list.push_back(scripted_player(n, t));
    for (const auto& e : items(false)) list.push_back(e);
    list.push_back(door(t));
    for (int k = 0; k < options_.moving_entities; ++k) list.push_back(moving(k, t, options_.seed));
    if (rocket_present(t)) list.push_back(rocket(t));
    // At most 150 members, which gives them the numbers 100 to 249, clear of entity 270 and the
    // debris from 400 up.
    for (int i = 0; i < std::min(options_.crowd, 150); ++i)
        list.push_back(crowd_member(i, t, options_.seed, options_.busy_crowd));
    if (options_.big_world)
        for (int i = 0; i < options_.debris; ++i)
            if (debris_present(i, t)) list.push_back(debris(i));
    // put_packet_entities needs ascending numbers, and the list is not built that way: moving
    // entity 270 comes before the rocket at 60.
    std::sort(list.begin(), list.end(),
              [](const game_entity& a, const game_entity& b) { return a.number < b.number; });
    return list;
}

game_frame game_core::build_frame() const {
    // run_frame counts up before it calls this, so t is at least 1 and the look back at t - 1 goes
    // no further than 0, the state of the baselines.
    const int t = frame_ - level_start_;
    game_frame f;
    f.number = frame_;
    f.player = player_state_now();
    // Comes after player_state_now and overwrites its origin, view and movement.
    if (options_.lively_player) live_player(f.player, t);
    f.entities = world_at(t);
    // As the game keeps it, old_origin is where the entity was a frame ago (where it is, for one
    // that has just come into being).
    const auto before = world_at(t - 1);
    for (auto& e : f.entities) {
        const auto was = std::find_if(before.begin(), before.end(),
                                      [&](const game_entity& b) { return b.number == e.number; });
        e.old_origin = was != before.end() ? was->origin : e.origin;
    }
    return f;
}

// Writes frame header, player and entities in the order a client expects. Without an old frame the
// delta is -1, the player is compared with an empty state and the entities with their baselines.
// The extras come last and are no part of the state.
bytes game_core::frame_message(const game_frame& now, const game_frame* old) const {
    bytes f;
    put_byte(f, svc_frame);
    put_long(f, static_cast<uint32_t>(now.number));
    put_long(f, old != nullptr ? static_cast<uint32_t>(old->number) : 0xFFFFFFFFu);
    put_byte(f, 0);  // suppressed packets
    put_byte(f, 1);  // one byte of area bits
    put_byte(f, 0x02);
    put_byte(f, svc_playerinfo);
    put_player_delta(f, old != nullptr ? old->player : game_player_state{}, now.player);
    put_byte(f, svc_packetentities);
    put_packet_entities(f, old != nullptr ? &old->entities : nullptr, now.entities, baselines_,
                        last_client);
    const bytes extras = frame_extras(now.number);
    f.insert(f.end(), extras.begin(), extras.end());
    return f;
}

std::vector<bytes> game_core::run_frame() {
    std::vector<bytes> out;
    if (connected_ && !in_game_) {
        // A due reliable block goes at once; otherwise every tenth tick sends an empty packet,
        // whose header still carries the acknowledgement.
        if (channel_.reliable_due() || ++frames_since_send_ >= keepalive_frames) {
            out.push_back(channel_.transmit());
            frames_since_send_ = 0;
        }
    } else if (in_game_) {
        // Frames count only while the client is in the game, so the level stands still during a
        // join.
        ++frame_;
        const game_frame now = build_frame();
        // A delta of the frame the client's latest move names, while that one is stored.
        const game_frame& named = stored_[static_cast<size_t>(client_last_frame_ & 15)];
        // The number must match, as a slot is reused after 16 frames. Frame 100 lies in slot 4 and
        // can still serve frame 116, which is stored only after sending; for 117 the slot holds
        // 116 and a complete frame goes out.
        const game_frame* old =
            client_last_frame_ > 0 && named.number == client_last_frame_ ? &named : nullptr;
        if (frame_ % 20 == 0) {
            bytes p{svc_print, 1};
            put_string(p, "Scripted frame " + std::to_string(frame_) + "\n");
            channel_.queue(p);
        }
        if (frame_ % 50 == 0) {
            bytes c{svc_centerprint};
            put_string(c, "Halfway there\n");
            channel_.queue(c);
        }
        // old may point into the very slot that now is about to fill, so the message is built and
        // the delta recorded before the frame is stored below.
        out.push_back(channel_.transmit(frame_message(now, old)));
        frames_since_send_ = 0;
        // A frame too large for its datagram was not sent, and is kept out of the records of what
        // went out. Its state is still stored, which does no harm, since a client cannot name a
        // frame it did not get.
        if (!channel_.unreliable_dumped()) {
            frame_datagrams_[frame_] = out.back();
            deltas_[frame_] = old != nullptr ? old->number : -1;
            last_sent_frame_ = frame_;
        }
        stored_[static_cast<size_t>(frame_ & 15)] = now;
        history_[frame_] = now;
    }
    if (changing_) {
        // "changing" went out with this frame; the next level is up at once.
        changing_ = false;
        // The names are put in place first, as new_level reads them. leave_game then stops the
        // frames, and the reconnect goes out through the join branch of the next ticks.
        options_.level_name = next_level_name_;
        options_.map_file = next_map_file_;
        new_level();
        leave_game();
        bytes m{svc_stufftext};
        put_string(m, "reconnect\n");
        channel_.queue(m);
    }
    return out;
}

// Only prepares the change: the level stays up until the end of the next run_frame, which gives
// the queued message a frame to travel with.
void game_core::change_level(std::string level_name, std::string map_file) {
    next_level_name_ = std::move(level_name);
    next_map_file_ = std::move(map_file);
    changing_ = true;
    bytes m{svc_stufftext};
    put_string(m, "changing\n");
    channel_.queue(m);
}

void game_core::set_configstring(int index, std::string text) {
    bytes m{svc_configstring};
    put_short(m, static_cast<uint32_t>(index));
    put_string(m, text);
    // text is moved from here, so the message above must be complete by then. The table serves
    // clients that join later, the message the one connected now; new_level clears the table
    // again.
    configstrings_[index] = std::move(text);
    channel_.queue(m);
}

void game_core::print(int level, const std::string& text) {
    bytes m{svc_print, static_cast<uint8_t>(level)};
    put_string(m, text);
    channel_.queue(m);
}

void game_core::stuff(const std::string& text) {
    bytes m{svc_stufftext};
    put_string(m, text);
    channel_.queue(m);
}

// The connection is dropped without waiting for an acknowledgement, so the farewell goes out
// unreliably and twice, in case one is lost. The client has to connect anew. The frame counter
// runs on, so numbers in the history stay unique.
std::vector<bytes> game_core::restart() {
    std::vector<bytes> out;
    if (connected_) {
        bytes m{svc_print, 2};
        put_string(m, "Server restarted\n");
        put_byte(m, svc_reconnect);
        out.push_back(channel_.transmit(m));
        out.push_back(channel_.transmit(m));
    }
    connected_ = false;
    changing_ = false;
    leave_game();
    channel_.setup();
    new_level();
    return out;
}

void game_core::new_level() {
    // Kept to 31 bits so that it is not negative and stoi can read it back from a join command. A
    // missing key reads as -1 and cannot match it.
    level_key_ = static_cast<int32_t>(next_random() & 0x7FFFFFFF);
    // The level's time starts over while frame_ runs on: a level begun at frame 250 has t = 1 in
    // frame 251.
    level_start_ = frame_;
    configstrings_.clear();
    configstrings_[0] = options_.level_name;
    configstrings_[1] = "0";
    configstrings_[2] = "unit1_";
    configstrings_[3] = "0.000000 0.000000 0.000000";
    configstrings_[4] = "0.000000";
    // A long status bar runs over the slots behind it; each slot sends the text from its start.
    const std::string bar = status_bar();
    // 408 characters over slots of 64 fill seven of them, 5 to 11. Slot 6 holds the text from
    // character 64 to its end, not just its own 64 characters.
    for (size_t at = 0, index = statusbar_index; at < bar.size();
         at += configstring_slot_size, ++index)
        configstrings_[static_cast<int>(index)] = bar.substr(at);
    configstrings_[29] = "0";
    configstrings_[30] = std::to_string(last_client);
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
                                             "models/items/ammo/slugs/medium/tris.md2",
                                             "models/objects/rocket/tris.md2",
                                             "models/objects/debris2/tris.md2"};
    // Model m has config string 32 + m, so the list starts with model 2, the door; the map at 33
    // is model 1. The rocket's model 11 is string 43, the tenth name here. A name put in between
    // would shift the models of the entities.
    for (size_t i = 0; i < models.size(); ++i) configstrings_[34 + static_cast<int>(i)] = models[i];
    const std::vector<std::string> sounds = {
        "world/lite_on1.wav",    "items/respawn1.wav",        "weapons/railgf1a.wav",
        "world/amb10.wav",       "player/male/pain100_1.wav", "misc/w_pkup.wav",
        "items/pkup.wav",        "weapons/noammo.wav",        "world/ten0.wav",
        "player/male/jump1.wav", "player/male/death1.wav",    "doors/dr1_mid.wav"};
    // Sound s has config string 288 + s: the door's sound 12 is string 300, the last name of the
    // list.
    for (size_t i = 0; i < sounds.size(); ++i)
        configstrings_[289 + static_cast<int>(i)] = sounds[i];
    const std::vector<std::string> images = {
        "i_health",  "i_jacketarmor", "w_railgun", "a_slugs", "i_powerscreen",
        "inventory", "help",          "field_3",   "i_fixme", "tag1"};
    for (size_t i = 0; i < images.size(); ++i)
        configstrings_[545 + static_cast<int>(i)] = images[i];
    const std::vector<std::string> item_names = {"Body Armor",  "Combat Armor", "Jacket Armor",
                                                 "Armor Shard", "Blaster",      "Shotgun",
                                                 "Railgun",     "Slugs",        "Health"};
    for (size_t i = 0; i < item_names.size(); ++i)
        configstrings_[1057 + static_cast<int>(i)] = item_names[i];
    configstrings_[1312] = "admin\\male/grunt";
    if (options_.chase_players > 0) {
        // Replaces the name set at 1312 above, since player 0 is then one of the scripted ones.
        // Players who left before the level change get no entry.
        for (int n = 0; n < options_.chase_players; ++n)
            if (player_present(n))
                configstrings_[1312 + n] = chase_player_name(n) + "\\male/grunt";
            else
                configstrings_.erase(1312 + n);
        // Written after the loop, so the client's own name wins if its number falls among the
        // scripted players.
        configstrings_[1312 + options_.player_number] = client_name_ + "\\male/grunt";
    }
    configstrings_[1568] = "scripted general text";

    // Everything in the world at its spawn has a baseline: not the rocket nor the debris.
    baselines_.clear();
    // The baseline differs from the living player in frame, skin and renderfx, so a complete frame
    // has to send all three.
    game_entity player_base = player_entity();
    player_base.frame = 0;
    player_base.skin = 0;
    player_base.renderfx = 0;
    baselines_[1] = player_base;
    for (const auto& e : items(true)) baselines_[e.number] = e;
    baselines_[20] = door(0);
    for (int k = 0; k < options_.moving_entities; ++k) {
        game_entity e = moving(k, 0, options_.seed);
        // The walker has an event at t = 0. Events are sent whenever they are set, so without this
        // its baseline message would carry one.
        e.event = 0;
        baselines_[e.number] = e;
    }
    for (int i = 0; i < std::min(options_.crowd, 150); ++i)
        baselines_[static_cast<uint16_t>(100 + i)] =
            crowd_member(i, 0, options_.seed, options_.busy_crowd);
    baseline_messages_.clear();
    for (auto& [number, e] : baselines_) {
        // Changed in the map itself and not in a copy, so the frames are compared with exactly
        // what the message told the client.
        e.old_origin = e.origin;
        bytes m{svc_spawnbaseline};
        // Against an empty state and forced, so that a baseline message names its entity whatever
        // its fields are.
        put_entity_delta(m, game_entity{}, e, true, true);
        baseline_messages_[number] = m;
    }
}

// The datagram exactly as sent, with any reliable block in front of the frame. Empty for a frame
// that did not fit and so was not sent.
std::optional<bytes> game_core::frame_datagram(int32_t frame) const {
    const auto it = frame_datagrams_.find(frame);
    if (it == frame_datagrams_.end()) return std::nullopt;
    return it->second;
}

// The full state as built, which is there even for a frame whose datagram was left out.
std::optional<game_frame> game_core::frame_state(int32_t frame) const {
    const auto it = history_.find(frame);
    if (it == history_.end()) return std::nullopt;
    return it->second;
}

// Gives -1 for a frame sent complete and nothing for one not sent, so the two can be told apart.
std::optional<int32_t> game_core::delta_of(int32_t frame) const {
    const auto it = deltas_.find(frame);
    if (it == deltas_.end()) return std::nullopt;
    return it->second;
}

}  // namespace varrow::test
