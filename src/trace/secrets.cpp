// Masking the rcon password and the userinfo passwords of a connectionless text.
#include "trace/secrets.hpp"

#include <utility>

#include "core/ascii.hpp"

namespace varrow {

namespace {

constexpr std::string_view mask = "********";

bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// The rcon password: the word behind the first "rcon".
void mask_rcon_password(std::string& out) {
    const size_t rcon = out.find("rcon");
    if (rcon == std::string::npos) return;
    size_t begin = rcon + 4;
    while (begin < out.size() && out[begin] == ' ') ++begin;
    size_t end = begin;
    while (end < out.size() && !is_blank(out[end])) ++end;
    if (end > begin) out.replace(begin, end - begin, mask);
}

// The value behind every key ending in "password": up to the next backslash, double quote, line
// feed or NUL.
void mask_userinfo_passwords(std::string& out) {
    constexpr std::string_view key_end = "password\\";
    const std::string lower = lower_ascii(out);
    std::string masked;
    size_t from = 0;
    for (;;) {
        const size_t at = lower.find(key_end, from);
        if (at == std::string::npos) break;
        const size_t begin = at + key_end.size();
        size_t end = begin;
        while (end < out.size() && out[end] != '\\' && out[end] != '"' && out[end] != '\n' &&
               out[end] != '\0')
            ++end;
        masked.append(out, from, begin - from);
        if (end > begin) masked += mask;
        from = end;
    }
    masked.append(out, from, std::string::npos);
    out = std::move(masked);
}

}  // namespace

std::string masked_secrets(std::string_view text) {
    std::string out(text);
    mask_rcon_password(out);
    mask_userinfo_passwords(out);
    return out;
}

}  // namespace varrow
