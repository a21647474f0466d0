// The join requests of lobby clients and spectators: reading the start index of a
// "configstrings" or "baselines" request, and the pieces every answer is made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/memory_stream.hpp"
#include "core/slot.hpp"

namespace varrow {

// Answers to join requests stop adding items once they would fill a packet of this many bytes
// with its header.
inline constexpr size_t join_answer_limit = 720;
// Whether another item may go into a join answer: the limit is tested before each item.
bool answer_has_room(const memory_stream& answer);

// A StuffText telling the client what to ask for next; the line feed and the NUL are added.
void write_join_stufftext(memory_stream& out, std::string_view command);
// The slot's level key as the join commands carry it.
std::string level_key_text(const client_slot& c);

// "configstrings <key> <index>": the index from the leading digits behind the key, 1 when there
// are none, as an unsigned 16-bit number.
uint16_t configstrings_start(std::string_view text);
// "baselines <key> <index>": the index up to its NUL; 1 when there is no NUL or a space before it.
int32_t baselines_start(std::string_view text);

}  // namespace varrow
