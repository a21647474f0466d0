// The numbers of the server messages and the client messages of protocol 34.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varrow {

// The first word of a connectionless datagram (four 0xFF bytes).
inline constexpr int32_t connectionless_marker = -1;

// The top bit of a sequenced packet's header words: in the sequence word, that the packet carries
// a reliable block; in the acknowledge word, the parity of the reliable blocks received.
inline constexpr uint32_t reliable_bit = 0x80000000u;
// The rest of a header word: the sequence number itself.
inline constexpr uint32_t sequence_number_bits = ~reliable_bit;

// A parity (0 or 1) in the top bit of a header word, and back.
inline constexpr uint32_t parity_bit(uint32_t parity) {
    return (parity & 1u) ? reliable_bit : 0u;
}
inline constexpr uint32_t parity_of(uint32_t word) {
    return (word & reliable_bit) ? 1u : 0u;
}

// A sequenced packet's header from the server side: the sequence word and the acknowledge word.
// A client's packet carries its 2-byte qport behind them.
inline constexpr size_t packet_header_size = 8;

// A game client drops any datagram of this size or more.
inline constexpr size_t max_client_datagram = 1400;

// The body of an Inventory message: 256 16-bit values.
inline constexpr size_t inventory_bytes = 512;

// Server to client.
inline constexpr uint8_t svc_bad = 0;
inline constexpr uint8_t svc_muzzleflash = 1;
inline constexpr uint8_t svc_muzzleflash2 = 2;
inline constexpr uint8_t svc_temp_entity = 3;
inline constexpr uint8_t svc_layout = 4;
inline constexpr uint8_t svc_inventory = 5;
inline constexpr uint8_t svc_nop = 6;
inline constexpr uint8_t svc_disconnect = 7;
inline constexpr uint8_t svc_reconnect = 8;
inline constexpr uint8_t svc_sound = 9;
inline constexpr uint8_t svc_print = 10;
inline constexpr uint8_t svc_stufftext = 11;
inline constexpr uint8_t svc_serverdata = 12;
inline constexpr uint8_t svc_configstring = 13;
inline constexpr uint8_t svc_spawnbaseline = 14;
inline constexpr uint8_t svc_centerprint = 15;
inline constexpr uint8_t svc_download = 16;
inline constexpr uint8_t svc_playerinfo = 17;
inline constexpr uint8_t svc_packetentities = 18;
inline constexpr uint8_t svc_deltapacketentities = 19;
inline constexpr uint8_t svc_frame = 20;

// Client to server.
inline constexpr uint8_t clc_bad = 0;
inline constexpr uint8_t clc_nop = 1;
inline constexpr uint8_t clc_move = 2;
inline constexpr uint8_t clc_userinfo = 3;
inline constexpr uint8_t clc_stringcmd = 4;

}  // namespace varrow
