// Start indices of join requests, and the pieces of their answers.
#include "view/join_request.hpp"

#include <string>

#include "codec/message_types.hpp"
#include "codec/message_writers.hpp"
#include "codec/wire.hpp"
#include "core/int_from_text.hpp"

namespace varrow {

namespace {

// Removes the text up to and including the first space; nothing when there is none.
std::string_view drop_first_field(std::string_view t) {
    const size_t space = t.find(' ');
    return space == std::string_view::npos ? t : t.substr(space + 1);
}

}  // namespace

uint16_t configstrings_start(std::string_view text) {
    const std::string_view rest = drop_first_field(text.substr(std::min<size_t>(14, text.size())));
    return static_cast<uint16_t>(int_from_text(leading_digits(rest), 1));
}

int32_t baselines_start(std::string_view text) {
    const std::string_view rest = drop_first_field(text.substr(std::min<size_t>(10, text.size())));
    const size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return 1;
    const std::string_view number = rest.substr(0, nul);
    if (number.find(' ') != std::string_view::npos) return 1;
    return int_from_text(number, 1);
}

bool answer_has_room(const memory_stream& answer) {
    return packet_header_size + answer.size() < join_answer_limit;
}

void write_join_stufftext(memory_stream& out, std::string_view command) {
    write_stufftext(out, command);
    write_byte(out, '\n');
    write_byte(out, 0);
}

std::string level_key_text(const client_slot& c) {
    return std::to_string(static_cast<uint32_t>(c.server_data.level_key));
}

}  // namespace varrow
