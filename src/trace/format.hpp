// The readable text of a datagram: the block of one traced datagram, the lines of each server
// message in it, and the lines of one entity update.
//
// A block is "Packet <size> (<tag>)", "{", the header lines, the message lines and "}". Label
// lines start with two spaces, detail lines with a tab; every line ends in CR LF. Texts read off
// the wire keep their NUL, which lands in the line just before its end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/read_cursor.hpp"

namespace varrow {

// The whole block for datagram `d`, read from its start. `has_qport` marks the client-to-server
// layout: its qport is shown and its messages are not.
std::string format_block(std::span<const uint8_t> datagram, std::string_view tag, bool has_qport);

// The lines of the server messages from the cursor's position to its end.
std::string format_server_messages(read_cursor& s);

// The lines of one entity update; empty for the end marker of a list (entity number 0 in
// `list_mode`), after which nothing more is read.
std::string format_entity(read_cursor& s, bool list_mode);

}  // namespace varrow
