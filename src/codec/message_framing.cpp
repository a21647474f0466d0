// The framing table of the server messages, read over the bytes without copying them.
#include "codec/message_framing.hpp"

#include <cstring>

#include "codec/entity_delta.hpp"
#include "codec/message_types.hpp"
#include "codec/player_state.hpp"
#include "codec/temp_entity.hpp"

namespace varrow {

namespace {

// Steps over the fields of one message; a step past the end marks it cut.
struct span_steps {
    std::span<const uint8_t> b;
    size_t at = 0;
    bool cut = false;

    size_t left() const { return at < b.size() ? b.size() - at : 0; }
    void skip(size_t n) {
        if (n > left()) {
            cut = true;
            at = b.size();
            return;
        }
        at += n;
    }
    uint8_t byte() {
        if (left() < 1) {
            skip(1);
            return 0;
        }
        return b[at++];
    }
    uint16_t word() {
        if (left() < 2) {
            skip(2);
            return 0;
        }
        const uint16_t v = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
        at += 2;
        return v;
    }
    uint32_t dword() {
        if (left() < 4) {
            skip(4);
            return 0;
        }
        const uint32_t v = uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
                           uint32_t{b[at + 3]} << 24;
        at += 4;
        return v;
    }
    // A text up to and including its NUL; one without a NUL runs past the end.
    void text() {
        const void* nul = left() > 0 ? std::memchr(b.data() + at, 0, left()) : nullptr;
        if (!nul) {
            skip(left() + 1);
            return;
        }
        at = static_cast<size_t>(static_cast<const uint8_t*>(nul) - b.data()) + 1;
    }
    // One entity delta's header; returns its number.
    uint32_t entity_header(uint32_t& mask) {
        mask = byte();
        if (mask & entity_more_mask1) mask |= uint32_t{byte()} << 8;
        if (mask & entity_more_mask2) mask |= uint32_t{byte()} << 16;
        if (mask & entity_more_mask3) mask |= uint32_t{byte()} << 24;
        return (mask & entity_number_long) ? word() : byte();
    }
};

void temp_entity_body(span_steps& m) {
    if (m.left() < 1) return m.skip(1);
    const uint8_t kind = m.b[m.at];
    // Only STEAM's length depends on a field, its entity number right behind the kind.
    uint16_t entity = 0;
    if (m.left() >= 3) entity = static_cast<uint16_t>(m.b[m.at + 1] | (m.b[m.at + 2] << 8));
    m.skip(temp_entity_size(kind, entity));
}

void sound_body(span_steps& m) {
    if (m.left() < 1) return m.skip(1);
    m.skip(sound_size(m.b[m.at]));
}

void server_data_body(span_steps& m) {
    m.skip(4 + 4 + 1);  // protocol, level key, demo flag
    m.text();           // game directory
    m.skip(2);          // player number
    m.text();           // map name
}

void entity_delta(span_steps& m) {
    uint32_t mask = 0;
    m.entity_header(mask);
    m.skip(entity_payload_size(mask));
}

void packet_entities_body(span_steps& m) {
    while (!m.cut) {
        uint32_t mask = 0;
        if (m.entity_header(mask) == 0) return;  // the end marker carries nothing more
        m.skip(entity_payload_size(mask));
    }
}

void download_body(span_steps& m) {
    const int16_t length = static_cast<int16_t>(m.word());
    m.skip(1);  // percent
    if (length > 0) m.skip(static_cast<size_t>(length));
}

void playerinfo_body(span_steps& m) {
    const uint16_t mask = m.word();
    if (m.cut) return;
    // The stat mask sits behind the items.
    const size_t items = player_state_size(mask, 0) - 2 - 4;
    m.skip(items);
    const uint32_t stat_mask = m.dword();
    m.skip(player_state_size(0, stat_mask) - 2 - 4);
}

void frame_body(span_steps& m) {
    m.skip(4 + 4 + 1);  // frame, delta frame, suppress count
    m.skip(m.byte());   // area bytes
}

// False for a type the table does not describe.
bool step_over_body(span_steps& m, uint8_t type) {
    switch (type) {
        case svc_bad:
        case svc_nop:
        case svc_disconnect:
        case svc_reconnect:
            return true;
        case svc_muzzleflash:
        case svc_muzzleflash2:
            m.skip(3);
            return true;
        case svc_temp_entity:
            temp_entity_body(m);
            return true;
        case svc_layout:
        case svc_stufftext:
        case svc_centerprint:
            m.text();
            return true;
        case svc_inventory:
            m.skip(inventory_bytes);
            return true;
        case svc_sound:
            sound_body(m);
            return true;
        case svc_print:
            m.skip(1);  // level
            m.text();
            return true;
        case svc_serverdata:
            server_data_body(m);
            return true;
        case svc_configstring:
            m.skip(2);  // index
            m.text();
            return true;
        case svc_spawnbaseline:
            entity_delta(m);
            return true;
        case svc_download:
            download_body(m);
            return true;
        case svc_playerinfo:
            playerinfo_body(m);
            return true;
        case svc_packetentities:
            packet_entities_body(m);
            return true;
        case svc_frame:
            frame_body(m);
            return true;
        default:
            return false;
    }
}

}  // namespace

message_extent server_message_extent(std::span<const uint8_t> from_type) {
    span_steps m{from_type, 1};
    if (!step_over_body(m, from_type[0])) return {from_type.size(), message_end::unknown};
    if (m.cut) return {from_type.size(), message_end::cut};
    return {m.at, message_end::whole};
}

}  // namespace varrow
