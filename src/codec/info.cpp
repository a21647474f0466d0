// Info-text lookup over "\key\value\key\value" texts.
#include "codec/info.hpp"

namespace varrow {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

// Takes the text before the first backslash off `rest`, together with that backslash.
std::string_view take_field(std::string_view& rest) {
    const size_t cut = rest.find('\\');
    if (cut == std::string_view::npos) {
        const std::string_view field = rest;
        rest = {};
        return field;
    }
    const std::string_view field = rest.substr(0, cut);
    rest.remove_prefix(cut + 1);
    return field;
}

}  // namespace

void info_value(std::string_view info, std::string_view key, std::string& result) {
    if (info.empty()) return;
    // Drop the leading character and close the text with a backslash, so every value ends in one.
    std::string text(info.substr(1));
    text.push_back('\\');
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::string_view name = take_field(rest);
        const std::string_view value = take_field(rest);
        if (equal_ignoring_case(name, key)) {
            result.assign(value);
            return;
        }
    }
}

}  // namespace varrow
