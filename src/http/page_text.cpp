// Readable text and the HTML and JSON escapes of the pages.
#include "http/page_text.hpp"

#include <cstdio>

namespace varrow {

// The top bit is cleared before the test, so 0xC1 becomes 'A' while 0x8A becomes a line feed and
// then '?'. Each byte left gives one character from 32 to 126.
std::string readable_text(std::string_view text) {
    // One NUL at most is dropped; another before it turns into '?'.
    if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte & 0x7F);
        out += (c < 32 || c == 127) ? '?' : static_cast<char>(c);
    }
    return out;
}

// Builds a new string and never rescans it, so the & of a reference just written is not escaped
// again. With both kinds of quote covered, the result also fits inside an attribute value.
std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and print as eight hex
        // digits; as unsigned it gives four, and the escape with its NUL takes seven of the eight
        // bytes.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 32 || u >= 127 || c == '<' || c == '>' || c == '&') {
            // Markup characters too, so that no text can close a script or a tag around it.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace varrow
