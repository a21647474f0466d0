// Finding, starting and stopping the stock dedicated server and client of the real-program tests.
#include "support/stock_peers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/move_checksum.hpp"
#include "support/q2_client.hpp"
#include "support/udp_peer.hpp"

namespace varrow::test {

namespace {

// Runs the stock server and client as child processes through their start scripts, once the
// required files and tools have been looked for. The server is probed over loopback UDP: a status
// answer decides whether its constructor counts it as started, and rcon sends and waits in the
// same way. The client gets a folder that must exist and hold its demos before the process starts;
// its logs are read from there, so they have to be fetched before the destructor removes it. A
// server that does not answer raises no exception, so callers look at started().
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::istringstream dirs(path);
    std::string dir;
    // An empty entry in PATH means the current directory: "/usr/bin::/bin" gives "/usr/bin", ""
    // and "/bin", and the middle one is searched as ".".
    while (std::getline(dirs, dir, ':'))
        if (::access((std::filesystem::path(dir.empty() ? "." : dir) / tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

bool has_sdl2() {
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib",
                            "/usr/lib64", "/usr/local/lib"})
        if (std::filesystem::exists(std::filesystem::path(dir) / "libSDL2-2.0.so.0")) return true;
    return false;
}

// A folder of its own under the temporary directory that the client, run as "nobody" when the
// tests run as root, may write into.
std::filesystem::path make_shared_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varrow-peer-XXXXXX").string();
    // mkdtemp writes the real name over the X's, so `pattern` is the folder's path afterwards. It
    // makes the folder for its owner only, hence the wider mode set next.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    ::chmod(pattern.c_str(), 0777);
    return pattern;
}

void make_open_folders(const std::filesystem::path& base, const std::filesystem::path& below) {
    std::filesystem::path at = base;
    // One level at a time, because each folder on the way needs its mode opened:
    // "home/.yq2/baseq2/demos" makes four. A folder that exists already is no error, so a second
    // demo can repeat the call.
    for (const auto& part : below) {
        at /= part;
        std::filesystem::create_directory(at);
        ::chmod(at.c_str(), 0777);
    }
}

std::optional<std::string> answer_text(udp_peer& socket, int port, std::chrono::milliseconds t) {
    const auto got = socket.receive(t);
    if (!got || got->from_port != port || got->bytes.size() < 4) return std::nullopt;
    // Cuts off the four 0xFF bytes in front of a connectionless answer. The "print" line stays in
    // the text, and a datagram of just four bytes gives an empty text, not nullopt.
    return std::string(got->bytes.begin() + 4, got->bytes.end());
}

// A free port outside 27960 to 27999, where each stock client opens a socket of its own with
// SO_REUSEADDR that would take the server's datagrams.
int port_apart_from_stock_clients() {
    int port = free_udp_port();
    // With ports 10000 to 32767 to pick from, about one pick in 570 falls among these 40, so a
    // repeat is rare.
    for (int attempt = 0; attempt < 20 && port >= 27960 && port <= 27999; ++attempt)
        port = free_udp_port();
    return port;
}

}  // namespace

std::filesystem::path stock_peers_dir() {
#ifdef VARROW_PEERS_DIR
    return VARROW_PEERS_DIR;
#else
    return {};
#endif
}

std::string stock_peers_missing() {
    const auto dir = stock_peers_dir();
    if (dir.empty()) return "the build names no folder of stock programs (VARROW_PEERS_DIR)";
    for (const char* file : {"run-q2ded", "run-client", "q2ded", "quake2"})
        if (::access((dir / file).c_str(), X_OK) != 0)
            return "no stock program " + (dir / file).string();
    // Missing tools are collected, not returned at the first, so that one skip message names them
    // all, as in "Xvfb, ss".
    std::string missing;
    for (const char* tool : {"python3", "Xvfb", "xdotool", "import", "ss", "setpriv", "stdbuf"})
        if (!on_path(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    if (!has_sdl2()) missing += std::string(missing.empty() ? "" : ", ") + "libSDL2-2.0.so.0";
    if (!missing.empty())
        return "the stock client needs " + missing +
               " (Debian packages libsdl2-2.0-0, xvfb, xdotool, imagemagick, iproute2; "
               "scripts/install-test-tools installs them)";
    return {};
}

std::vector<uint8_t> move_checksum_table() {
#ifdef VARROW_MOVE_CHECKSUM_TABLE
    return read_move_checksum_table(VARROW_MOVE_CHECKSUM_TABLE);
#else
    return {};
#endif
}

// An attempt asks for the status up to 20 times at 250 ms, so a silent server costs about 5 s
// before the next port is tried; one that exits ends its attempt at once.
stock_server::stock_server(const std::string& map, const std::vector<std::string>& settings) {
    // Another program may take the free port first; then the server is started on another one.
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
        if (process_) process_->stop(SIGTERM, 5s);
        port_ = port_apart_from_stock_clients();
        launch_options o;
        o.binary = (stock_peers_dir() / "run-q2ded").string();
        // Port and map go first, by position; the settings follow them.
        o.arguments = {std::to_string(port_), map};
        o.arguments.insert(o.arguments.end(), settings.begin(), settings.end());
        process_ = std::make_unique<proxy_process>(o);
        // It answers within about a second of its start.
        for (int i = 0; i < 20 && !started_ && process_->running(); ++i)
            started_ = answers_status();
    }
}

stock_server::~stock_server() {
    // The start script passes SIGTERM on to the server and waits for it.
    if (process_) process_->stop(SIGTERM, 10s);
}

std::string stock_server::console() const {
    // Standard output comes first and standard error after it, so the order of the text is not the
    // order in time.
    return process_ ? process_->stdout_text() + process_->stderr_text() : std::string();
}

bool stock_server::answers_status() {
    // A new socket for each query: a late answer to an earlier one goes to the old port and is not
    // taken for this one.
    udp_peer socket;
    socket.send_to(port_, connectionless("status\n"));
    const auto text = answer_text(socket, port_, 250ms);
    return text && text->rfind("print\n", 0) == 0;
}

std::optional<std::string> stock_server::rcon(const std::string& password,
                                              const std::string& command) {
    udp_peer socket;
    socket.send_to(port_, connectionless("rcon " + password + " " + command + "\n"));
    // One datagram is awaited and nothing is sent again, so a lost or absent answer takes the full
    // 3 s and gives nullopt.
    return answer_text(socket, port_, 3s);
}

stock_client::stock_client(const stock_client_options& options) : out_dir_(make_shared_folder()) {
    for (const auto& demo : options.demos) {
        const std::filesystem::path below = std::filesystem::path("home/.yq2/baseq2/demos");
        make_open_folders(out_dir_, below);
        // The demo keeps its file name, so of two demos with the same name the later one replaces
        // the earlier.
        const auto to = out_dir_ / below / demo.filename();
        std::filesystem::copy_file(demo, to, std::filesystem::copy_options::overwrite_existing);
        ::chmod(to.c_str(), 0644);
    }
    launch_options o;
    o.binary = (stock_peers_dir() / "run-client").string();
    o.arguments = {options.port, out_dir_.string()};
    o.arguments.insert(o.arguments.end(), options.settings.begin(), options.settings.end());
    o.environment = {"CLIENT_ACTIONS=" + options.actions,
                     "CLIENT_TIMEOUT=" + std::to_string(options.timeout_seconds)};
    process_ = std::make_unique<proxy_process>(o);
}

stock_client::~stock_client() {
    // An interrupt makes the driver stop the client and its display before it exits.
    if (process_ && process_->running()) process_->stop(SIGINT, 15s);
    // The process object goes before its folder is removed.
    process_.reset();
    if (std::getenv("VARROW_KEEP_E2E_DIRS") != nullptr) return;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(out_dir_, ignored);
}

bool stock_client::finished() {
    return !process_->running();
}

std::optional<exit_status> stock_client::wait(std::chrono::milliseconds timeout) {
    return process_->wait_for_exit(timeout);
}

std::string stock_client::console() const {
    // The copy appears at the end of the run; until then the log in the game folder is read. With
    // neither file there the text is empty.
    const auto copied = out_dir_ / "console.log";
    if (std::filesystem::exists(copied)) return read_file(copied);
    return read_file(out_dir_ / "home/.yq2/baseq2/qconsole.log");
}

std::string stock_client::driver_log() const {
    return "--- driver log:\n" + read_file(out_dir_ / "client-run.log") + process_->output();
}

// Counts lines, not occurrences: "a a\nb" holds "a" on one line. An empty `part` matches each
// line.
int count_lines_with(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    std::string line;
    int n = 0;
    while (std::getline(lines, line))
        if (line.find(part) != std::string::npos) ++n;
    return n;
}

}  // namespace varrow::test
