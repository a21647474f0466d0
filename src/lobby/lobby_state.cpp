// The lobby's config string table, its canned player view and the lobby frame.
#include "lobby/lobby_state.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "codec/message_types.hpp"
#include "codec/message_writers.hpp"
#include "codec/wire.hpp"
#include "core/version.hpp"

namespace varrow {

namespace {

struct lobby_entry {
    int index;
    const char* value;
};

// The indices the lobby serves, in serving order. Index 5 is left out: it carries the menu.
constexpr std::array<lobby_entry, 32> lobby_table{{
    {0, "Varrow (beta) " VARROW_VERSION},
    {1, "7"},
    {2, "unit1_"},
    {3, "0.000000 0.000000 0.000000"},
    {4, "0.000000"},
    {29, "0"},
    {30, "4"},
    {31, "80717714"},
    {33, "maps/q2dm1.bsp"},
    {545, "i_help"},
    {546, "i_health"},
    {547, "help"},
    {548, "field_3"},
    {549, "w_blaster"},
    {550, "a_shells"},
    {551, "a_slugs"},
    {552, "a_grenades"},
    {553, "i_combatarmor"},
    {554, "w_rlauncher"},
    {555, "a_rockets"},
    {556, "a_cells"},
    {557, "w_hyperblaster"},
    {558, "w_shotgun"},
    {559, "a_bullets"},
    {560, "w_machinegun"},
    {561, "i_jacketarmor"},
    {562, "w_sshotgun"},
    {563, "w_glauncher"},
    {564, "i_pack"},
    {565, "w_chaingun"},
    {566, "w_railgun"},
    {1312, "noname\\\\male/grunt"},
}};

// The player's view in the lobby: a PlayerInfo body that is sent as it stands.
constexpr std::array<uint8_t, 34> canned_player_state{
    0x82, 0x58, 0x00, 0x11, 0x00, 0x0B, 0x60, 0x0F, 0x00, 0x00, 0x58, 0x00,
    0x5A, 0x02, 0x4F, 0x18, 0x10, 0x00, 0x02, 0x00, 0x9A, 0x02, 0x0B, 0x00,
    0x9A, 0x02, 0x07, 0x00, 0x0A, 0x00, 0x16, 0x00, 0x02, 0x00};

// The banner's first words, the same in every version.
constexpr std::string_view banner_opening = " Varrow (beta) ";

}  // namespace

const std::string& lobby_level_name() {
    static const std::string name = std::string(banner_opening) + std::string(version) + "\n" +
                                    "    a Quake II spectator proxy, by the Varrow team\n" +
                                    "(please shutdown any proxies you may be running)" + '\0';
    return name;
}

bool is_lobby_level(const level_header& data) {
    return data.map_name.starts_with(banner_opening);
}

std::string lobby_configstring(int index) {
    for (const auto& entry : lobby_table)
        if (entry.index == index) return std::string(entry.value) + '\0';
    return std::string(1, '\0');
}

int next_lobby_index(int index) {
    for (size_t i = 0; i + 1 < lobby_table.size(); ++i)
        if (lobby_table[i].index == index) return lobby_table[i + 1].index;
    return lobby_end_index;
}

void write_lobby_frame(memory_stream& out, client_slot& slot) {
    slot.lobby_frame = static_cast<int32_t>(static_cast<uint32_t>(slot.lobby_frame) + 1u);
    write_frame_header(out, slot.lobby_frame, -1, 0, 1);  // no delta reference, one area byte
    write_byte(out, 0);
    begin_playerinfo(out);
    write_bytes(out, canned_player_state.data(), canned_player_state.size());
    begin_packet_entities(out);
    write_short(out, 0);  // end of an empty entity list
}

}  // namespace varrow
