// Where each server message ends: one table from a message's type to the length of its body, for
// every reader that must step over messages it does not take apart.
//
// Lengths, type byte included: Bad, Nop, Disconnect, Reconnect 1; MuzzleFlash and MuzzleFlash2 4
// (entity 2, value 1); Temp Entity 1 and its body by kind; Layout, StuffText, CenterPrint 1 and
// a NUL-ended text; Inventory 1 + 512; Sound 1 and its body by flags; Print 1 + 1 and a text;
// Server Data 1 + 10, a text, 2, a text; Config String 1 + 2 and a text; Spawn Baseline 1 and one
// entity delta; Download 1 + 3 and the length it gives when that is above 0; PlayerInfo 1 and its
// body by its masks; Packet Entities 1 and entity deltas up to the one numbered 0 (its header
// alone); Frame 1 + 10 and its area byte count. 19 and 21 to 255 are not described.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace varrow {

enum class message_end : uint8_t {
    whole,    // the message is all there
    cut,      // the datagram ends inside the message: its bytes run to the end
    unknown,  // a type the table does not describe: where it ends cannot be known
};

struct message_extent {
    // The bytes the message takes, its type byte included; for a message cut short or of an
    // unknown type, every byte from the type byte to the end.
    size_t length = 0;
    message_end end = message_end::unknown;

    bool operator==(const message_extent&) const = default;
};

// The extent of the message whose type byte is the first of `from_type` (which is not empty).
message_extent server_message_extent(std::span<const uint8_t> from_type);

}  // namespace varrow
