// config.cfg: which line sets which setting, the MOTD block and the four server lines.
#include "core/config_file.hpp"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <random>
#include <vector>

#include "core/int_from_text.hpp"
#include "core/ascii.hpp"
#include "lobby/menu_layout.hpp"

namespace varrow {

namespace {

// Hands out the file's lines in order, then empty lines for ever. A line ends at a line feed;
// a carriage return before it belongs to the line end too, so files written on Windows read alike.
class line_reader {
public:
    explicit line_reader(std::string_view content) : rest_(content) {}

    std::string next() {
        if (rest_.empty()) return {};
        const size_t end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return std::string(line);
    }
    void skip() { next(); }

private:
    std::string_view rest_;
};

constexpr int builtin_maxclients = 32;
constexpr int builtin_delay = 100;
constexpr int bad_client_port = 666;
constexpr int bad_trace_slot = 1;

void read_motd(Proxy& px, line_reader& lines) {
    for (int counter = 1;; ++counter) {
        std::string line = lines.next();
        if (line.empty() || counter > 4) return;
        px.motd(counter) = std::move(line);
    }
}

}  // namespace

void apply_config(Proxy& px, std::string_view content) {
    Settings& s = px.settings;
    line_reader lines(content);
    lines.skip();  // 1
    lines.skip();  // 2
    s.public_host = lines.next();  // 3
    lines.skip();                  // 4
    s.public_port = lines.next();  // 5
    s.client_port = int_from_text(s.public_port, bad_client_port);
    lines.skip();  // 6
    s.maxclients = int_from_text(lines.next(), builtin_maxclients);  // 7
    if (s.maxclients > max_slots) s.maxclients = builtin_maxclients;
    lines.skip();                                          // 8
    s.delay = int_from_text(lines.next(), builtin_delay);  // 9
    // The ring needs at least one entry; an unusable delay takes the built-in one.
    if (s.delay > max_delay || s.delay < 1) s.delay = builtin_delay;
    lines.skip();                     // 10
    s.admin_password = lines.next();  // 11
    lines.skip();                     // 12
    s.debug = lower_ascii(lines.next()) == "true";  // 13
    lines.skip();                                   // 14
    s.trace_slot = int_from_text(lines.next(), bad_trace_slot);  // 15
    lines.skip();                                                // 16
    s.lobby_game_dir = lines.next();                             // 17
    lines.skip();                                                // 18
    lines.skip();                                                // 19
    read_motd(px, lines);                                        // 20 on
    for (int i = 0; i < 4; ++i) px.menu(first_server_entry + i).text = lines.next();
}

bool read_config(Proxy& px) {
    const std::string path = px.work_dir + "/config.cfg";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (errno == ENOENT) return false;
        throw proxy_error(path + ": " + std::strerror(errno));
    }
    std::string content;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) throw proxy_error(path + ": " + std::strerror(error));
    apply_config(px, content);
    return true;
}

std::string random_admin_password() {
    std::random_device device;
    std::uniform_int_distribution<int> digit(0, 9);
    std::string password;
    for (int i = 0; i < 6; ++i) password.push_back(static_cast<char>('0' + digit(device)));
    return password;
}

}  // namespace varrow
