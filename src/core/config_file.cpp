// config.cfg: which line sets which setting, the MOTD block, the four server lines, and the
// warnings for values that are not taken as written.
#include "core/config_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>

#include "core/ascii.hpp"
#include "core/int_from_text.hpp"
#include "core/menu_item.hpp"

namespace varrow {

namespace {

// Hands out the file's lines in order, then empty lines for ever, counting them. A line ends at
// a line feed; a carriage return before it belongs to the line end too, so files written on
// Windows read alike.
class line_reader {
  public:
    explicit line_reader(std::string_view content) : rest_(content) {}

    std::string next() {
        ++number_;
        if (rest_.empty()) {
            past_end_ = true;
            return {};
        }
        last_in_file_ = number_;
        const size_t end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return std::string(line);
    }
    void skip() { next(); }

    int number() const { return number_; }
    int last_in_file() const { return last_in_file_; }
    // True once a line was asked for that the file does not have.
    bool past_end() const { return past_end_; }

  private:
    std::string_view rest_;
    int number_ = 0;
    int last_in_file_ = 0;
    bool past_end_ = false;
};

constexpr int builtin_maxclients = 32;
constexpr int builtin_delay = 100;
constexpr int bad_client_port = 666;
constexpr int bad_trace_slot = 1;

// The line's integer, or none when the line is not one: two different fallbacks only agree when
// the text itself gave the value.
std::optional<int32_t> integer_in(const std::string& line) {
    const int32_t a = int_from_text(line, std::numeric_limits<int32_t>::min());
    const int32_t b = int_from_text(line, std::numeric_limits<int32_t>::max());
    if (a != b) return std::nullopt;
    return a;
}

class config_reader {
  public:
    config_reader(Proxy& px, std::string_view content) : px_(px), lines_(content) {}

    std::vector<config_warning> run() {
        Settings& s = px_.settings;
        lines_.skip();            // 1
        lines_.skip();            // 2
        s.public_host = value();  // 3
        lines_.skip();            // 4
        s.public_port = value();  // 5
        s.client_port = port(s.public_port);
        lines_.skip();                       // 6
        s.maxclients = maxclients(value());  // 7
        lines_.skip();                       // 8
        s.delay = delay(value());            // 9
        lines_.skip();                       // 10
        s.admin_password = value();          // 11
        lines_.skip();                       // 12
        s.debug = debug(value());            // 13
        lines_.skip();                       // 14
        const std::string trace_text = value();
        const int trace_line = lines_.number();
        s.trace_slot = trace_slot(trace_text);  // 15
        lines_.skip();                          // 16
        s.lobby_game_dir = value();             // 17
        lines_.skip();                          // 18
        lines_.skip();                          // 19
        motd();                                 // 20 on
        for (int i = 0; i < 4; ++i) px_.menu(first_server_entry + i).text = value();
        if (s.debug) check_traced_slot(trace_line, trace_text);
        if (lines_.past_end()) {
            warnings_.push_back({lines_.last_in_file() + 1, "",
                                 "is past the end of the file; this and every later setting "
                                 "reads as an empty line"});
        }
        std::stable_sort(warnings_.begin(), warnings_.end(),
                         [](const auto& a, const auto& b) { return a.line < b.line; });
        return std::move(warnings_);
    }

  private:
    std::string value() { return lines_.next(); }

    // Lines past the end of the file get the one warning for the end instead.
    void warn(const std::string& text, std::string decision) {
        if (lines_.past_end()) return;
        warnings_.push_back({lines_.number(), text, std::move(decision)});
    }

    int32_t port(const std::string& line) {
        const auto n = integer_in(line);
        if (n) return *n;
        warn(line, "is not a port number; using " + std::to_string(bad_client_port));
        return bad_client_port;
    }

    int32_t maxclients(const std::string& line) {
        const auto n = integer_in(line);
        const std::string fallback = "; using " + std::to_string(builtin_maxclients);
        if (!n) {
            warn(line, "is not a number of slots" + fallback);
            return builtin_maxclients;
        }
        if (*n > max_slots) {
            warn(line, "is above " + std::to_string(max_slots) + " slots" + fallback);
            return builtin_maxclients;
        }
        if (*n < 1) warn(line, "leaves no slot in use; no client can connect");
        return *n;
    }

    int32_t delay(const std::string& line) {
        const auto n = integer_in(line);
        // The ring needs at least one entry; an unusable delay takes the built-in one.
        if (n && *n >= 1 && *n <= max_delay) return *n;
        warn(line, "is not a delay from 1 to " + std::to_string(max_delay) + " packets; using " +
                       std::to_string(builtin_delay));
        return builtin_delay;
    }

    bool debug(const std::string& line) {
        const std::string lower = lower_ascii(line);
        if (lower == "true") return true;
        if (lower != "false" && !line.empty()) warn(line, "is neither true nor false; using false");
        return false;
    }

    int32_t trace_slot(const std::string& line) {
        const auto n = integer_in(line);
        if (n) return *n;
        warn(line, "is not a slot number; using " + std::to_string(bad_trace_slot));
        return bad_trace_slot;
    }

    // A traced slot outside the slots in use is kept, but then nothing is traced. Slot 0 stands
    // for the senders without a slot.
    void check_traced_slot(int line, const std::string& text) {
        const int slot = px_.settings.trace_slot;
        const int in_use = px_.slots_in_use();
        if (slot >= 0 && slot <= in_use) return;
        warnings_.push_back({line, text,
                             "is neither 0 (senders without a slot) nor a slot from 1 to " +
                                 std::to_string(in_use) + "; nothing is traced"});
    }

    // Up to four lines, closed by an empty line; a fifth non-empty line closes it too and is lost.
    void motd() {
        for (int counter = 1;; ++counter) {
            std::string line = value();
            if (line.empty()) return;
            if (counter > 4) {
                warn(line, "follows four MOTD lines and closes the block; it is dropped");
                return;
            }
            if (line.size() > motd_line_limit) {
                warn(line.substr(0, 40) + "...",
                     "is a MOTD line of " + std::to_string(line.size()) +
                         " characters, more than the menu carries; its first " +
                         std::to_string(motd_line_limit) + " are used");
                line.resize(motd_line_limit);
            }
            px_.motd(counter) = std::move(line);
        }
    }

    Proxy& px_;
    line_reader lines_;
    std::vector<config_warning> warnings_;
};

std::string shown(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f && c != '\\') {
            out.push_back(c);
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", u);
        out += hex;
    }
    return out;
}

}  // namespace

std::string describe(const config_warning& w) {
    return "line " + std::to_string(w.line) + ": '" + shown(w.text) + "' " + w.decision;
}

std::vector<config_warning> apply_config(Proxy& px, std::string_view content) {
    return config_reader(px, content).run();
}

config_result read_config(Proxy& px, const std::string& path) {
    config_result result;
    result.path = !path.empty() && path.front() == '/' ? path : px.work_dir + "/" + path;
    std::FILE* file = std::fopen(result.path.c_str(), "rb");
    if (!file) {
        if (errno == ENOENT) return result;
        throw proxy_error(result.path + ": " + std::strerror(errno));
    }
    std::string content;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) throw proxy_error(result.path + ": " + std::strerror(error));
    result.found = true;
    result.warnings = apply_config(px, content);
    return result;
}

std::string random_admin_password() {
    std::random_device device;
    std::uniform_int_distribution<int> digit(0, 9);
    std::string password;
    for (int i = 0; i < 6; ++i) password.push_back(static_cast<char>('0' + digit(device)));
    return password;
}

}  // namespace varrow
