// The scripted game server's socket and thread: datagrams from the client into the game core,
// what it answers back to the client, and one core frame every frame interval.
#include "support/q2_server.hpp"

#include <algorithm>

namespace varrow::test {

namespace {

using clock_type = std::chrono::steady_clock;

// Builds the settings for core_, the one game used when chase_players is 0. The field
// chase_players is left out here, so core_ keeps the default from game_options.
game_options core_options(const server_options& o) {
    game_options g;
    g.seed = o.seed;
    g.level_name = o.level_name;
    g.map_file = o.map_file;
    g.game_dir = o.game_dir;
    g.moving_entities = o.moving_entities;
    g.big_world = o.big_world;
    g.crowd = o.crowd;
    g.busy_crowd = o.busy_crowd;
    return g;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here. core_
// comes before options_ there, so it must be built from the parameter options; reading options_ at
// that point would read an object not yet constructed.
q2_server::q2_server(server_options options)
    : port_(socket_.port()),
      frame_interval_(options.frame_interval),
      lifetime_(options.lifetime),
      core_(core_options(options)),
      frames_held_(options.frames_held),
      options_(options),
      loss_rng_(options.loss_seed) {
    // The thread starts in the body, once every member exists. thread_ is declared before mutex_,
    // core_ and the traffic logs, so starting it in the initialiser list would let run() touch
    // them before they are constructed.
    thread_ = std::thread([this] { run(); });
}

// The join inside stop() must finish before any member is destroyed, since run() uses nearly all
// of them.
q2_server::~q2_server() {
    stop();
}

// Takes no lock on purpose: run() needs mutex_ to finish its current pass, so joining while
// holding it would deadlock. A second call finds the thread no longer joinable and does nothing,
// which lets the destructor follow an explicit stop().
void q2_server::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void q2_server::hold_frames(bool held) {
    std::lock_guard lock(mutex_);
    frames_held_ = held;
}

void q2_server::change_map(std::string level_name, std::string map_file) {
    std::lock_guard lock(mutex_);
    core_.change_level(std::move(level_name), std::move(map_file));
}

void q2_server::restart() {
    std::lock_guard lock(mutex_);
    // The message has to go out before the port is cleared, because send_to_client() drops
    // everything while client_port_ is 0.
    send_to_client(core_.restart());
    client_port_ = 0;
}

void q2_server::set_configstring(int index, std::string text) {
    std::lock_guard lock(mutex_);
    core_.set_configstring(index, std::move(text));
}

bool q2_server::connected() const {
    std::lock_guard lock(mutex_);
    return core_.connected();
}

std::vector<std::vector<uint8_t>> q2_server::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}
std::vector<std::vector<uint8_t>> q2_server::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}
std::vector<std::string> q2_server::commands() const {
    std::lock_guard lock(mutex_);
    return core_.commands();
}
size_t q2_server::sent_count() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
}
// Like the other queries on core_, this tells nothing about the spectator game, where each client
// has a core of its own; clients() and client_frame_state() read those.
int32_t q2_server::last_frame() const {
    std::lock_guard lock(mutex_);
    return core_.last_sent_frame();
}
bool q2_server::in_game() const {
    std::lock_guard lock(mutex_);
    return core_.in_game();
}
int32_t q2_server::level_key() const {
    std::lock_guard lock(mutex_);
    return core_.level_key();
}
std::string q2_server::level_name() const {
    std::lock_guard lock(mutex_);
    return core_.level_name();
}
std::map<int, std::string> q2_server::configstrings() const {
    std::lock_guard lock(mutex_);
    return core_.configstrings();
}
std::map<int, std::vector<uint8_t>> q2_server::baseline_messages() const {
    std::lock_guard lock(mutex_);
    return core_.baseline_messages();
}
std::optional<std::vector<uint8_t>> q2_server::frame_datagram(int32_t frame) const {
    std::lock_guard lock(mutex_);
    return core_.frame_datagram(frame);
}
std::optional<game_frame> q2_server::frame_state(int32_t frame) const {
    std::lock_guard lock(mutex_);
    return core_.frame_state(frame);
}
std::optional<int32_t> q2_server::delta_of(int32_t frame) const {
    std::lock_guard lock(mutex_);
    return core_.delta_of(frame);
}

// Holds no lock while polling, so done may call the observers, which lock mutex_ themselves. The
// condition is tested before the clock, so it is checked at least once even with a zero timeout,
// and once more after the last sleep.
bool q2_server::wait_until(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout) const {
    const auto deadline = clock_type::now() + timeout;
    while (!done()) {
        if (clock_type::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void q2_server::run() {
    const auto deadline = clock_type::now() + lifetime_;
    auto next_frame = clock_type::now() + frame_interval_;
    while (!stopping_ && clock_type::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_frame - clock_type::now());
        // Waits until the next frame is due but at most 20 ms, so a stop request or the end of the
        // lifetime is noticed soon. An overdue frame gives a negative rest, which clamps to 0. The
        // wait happens before the lock is taken, leaving the test's thread free to use the server
        // meanwhile.
        const auto datagram = socket_.receive(std::clamp(left, 0ms, 20ms));
        std::lock_guard lock(mutex_);
        if (datagram) handle(*datagram);
        const auto now = clock_type::now();
        if (now < next_frame) continue;
        if (!frames_held_ && options_.chase_players > 0) {
            run_many_frames();
        } else if (!frames_held_) {
            send_to_client(core_.run_frame());
        }
        // The schedule advances even while frames are held, so releasing them causes no burst.
        // Adding the interval to the due time keeps the pace: at 100 ms, a frame due at 200 and
        // run at 230 is followed by one at 300.
        next_frame += frame_interval_;
        // After a longer stall the missed frames are skipped: due at 200 but run at 450, the next
        // would be 300, already past, so it becomes 550.
        if (next_frame < now) next_frame = now + frame_interval_;
    }
}

// Runs with mutex_ already held by run(), as do the other private helpers for traffic. The mutex
// is not recursive, so none of them may lock it again or call a public method that does.
void q2_server::handle(const received_datagram& d) {
    if (options_.chase_players > 0) {
        handle_many(d);
        return;
    }
    received_.push_back(d.bytes);
    if (is_connectionless(d.bytes)) {
        // Handshake replies go to whoever asked; a connect that took makes that port the client.
        for (const auto& reply : core_.receive(d.bytes)) {
            socket_.send_to(d.from_port, reply);
            sent_.push_back(reply);
            if (!is_connectionless(reply)) client_port_ = d.from_port;
        }
        return;
    }
    // Sequenced packets count only from the port that connected; others are logged in received_
    // and then dropped.
    if (client_port_ == 0 || d.from_port != client_port_) return;
    send_to_client(core_.receive(d.bytes));
    // Checked after the answers are sent, so replies to a disconnect still reach the client before
    // its port is forgotten.
    if (!core_.connected()) client_port_ = 0;
}

void q2_server::send_to_client(const std::vector<bytes>& datagrams) {
    if (client_port_ == 0) return;
    for (const auto& d : datagrams) {
        socket_.send_to(client_port_, d);
        sent_.push_back(d);
    }
}

// Decides the fate of one datagram and uses up the one-shot request, so call it once per datagram.
// With no loss set, no random number is drawn; otherwise the seeded generator makes the same
// sequence of calls lose the same datagrams.
bool q2_server::lost() {
    if (lose_next_) {
        lose_next_ = false;
        return true;
    }
    if (options_.loss <= 0) return false;
    return std::uniform_real_distribution<double>(0, 1)(loss_rng_) < options_.loss;
}

std::optional<std::string> q2_server::refusal(const std::string& text, int port) const {
    const size_t at = text.find("\\spectator\\");
    std::string value;
    if (at != std::string::npos) {
        // Skips the 11 characters of the key with its two backslashes. The value ends at the next
        // backslash or quote, or at the end of the text: \spectator\1\name\Bob gives 1. An absent
        // key, an empty value or 0 means an ordinary player.
        const size_t from = at + 11;
        value = text.substr(from, text.find_first_of("\\\"", from) - from);
    }
    const bool spectator = !value.empty() && value != "0";
    int clients = 0, spectators = 0;
    for (const auto& [p, c] : many_) {
        // The asking port is not counted, so a client that connects again is not refused because
        // of its own earlier connection.
        if (p == port || !c.core.connected()) continue;
        ++clients;
        if (c.core.spectator()) ++spectators;
    }
    if (spectator && !options_.spectator_password.empty() && value != options_.spectator_password)
        return "Spectator password required or incorrect.";
    if (spectator && spectators >= options_.max_spectators)
        return "Server spectator limit is full.";
    // The scripted players take up places too: with 2 of them and max_clients 8, five other
    // clients leave room for one more, and six make the server full.
    if (clients + options_.chase_players >= options_.max_clients) return "Server is full.";
    return std::nullopt;
}

void q2_server::handle_many(const received_datagram& d) {
    // Silence is tested first, so a silent server neither uses up lose_next_ nor draws a random
    // number. Datagrams dropped here do not appear in received_.
    if (silent_ || lost()) return;
    received_.push_back(d.bytes);
    auto it = many_.find(d.from_port);
    if (is_connectionless(d.bytes)) {
        const std::string text(d.bytes.begin() + 4, d.bytes.end());
        if (text.starts_with("connect ")) {
            if (const auto why = refusal(text, d.from_port)) {
                bytes reply(4, 0xFF);
                const std::string words = "print\n" + *why + "\nConnection refused.\n";
                reply.insert(reply.end(), words.begin(), words.end());
                send_to(d.from_port, {reply});
                return;
            }
        }
        if (it == many_.end()) {
            game_options g;
            g.seed = options_.seed;
            g.level_name = options_.level_name;
            g.map_file = options_.map_file;
            g.game_dir = options_.game_dir;
            g.moving_entities = options_.moving_entities;
            g.big_world = options_.big_world;
            g.crowd = options_.crowd;
            g.busy_crowd = options_.busy_crowd;
            g.chase_players = options_.chase_players;
            // Clients are numbered after the scripted players, by the size of many_ before the
            // insertion: with 2 players the first client gets 2 and the second 3. Entries are
            // never removed, so numbers do not repeat.
            g.player_number = options_.chase_players + static_cast<int>(many_.size());
            it = many_.emplace(d.from_port, client_entry{game_core(g), {}}).first;
            // A new core knows nothing of players who left earlier, so their absence is replayed
            // from absent_.
            for (const int n : absent_) it->second.core.set_player_present(n, false);
        }
        send_to(d.from_port, it->second.core.receive(d.bytes));
        return;
    }
    if (it == many_.end()) return;
    send_to(d.from_port, it->second.core.receive(d.bytes));
}

void q2_server::run_many_frames() {
    for (auto& [port, c] : many_) send_to(port, c.core.run_frame());
}

// Logs each datagram in sent_ even when it is then lost, while delivered holds just those handed
// to the socket. A refused newcomer has no entry in many_, so its reply is sent without a delivery
// record.
void q2_server::send_to(int port, const std::vector<bytes>& datagrams) {
    auto it = many_.find(port);
    for (const auto& d : datagrams) {
        sent_.push_back(d);
        if (silent_ || lost()) continue;
        socket_.send_to(port, d);
        if (it != many_.end()) it->second.delivered.push_back(d);
    }
}

std::vector<game_client> q2_server::clients() const {
    std::lock_guard lock(mutex_);
    std::vector<game_client> out;
    for (const auto& [port, c] : many_) {
        game_client g;
        g.port = port;
        g.spectator = c.core.spectator();
        g.in_game = c.core.in_game();
        g.chased = c.core.chased();
        g.userinfo = c.core.userinfo();
        g.commands = c.core.commands();
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<std::vector<uint8_t>> q2_server::delivered_to(int client_port) const {
    std::lock_guard lock(mutex_);
    const auto it = many_.find(client_port);
    return it == many_.end() ? std::vector<std::vector<uint8_t>>{} : it->second.delivered;
}

std::optional<game_frame> q2_server::client_frame_state(int client_port, int32_t frame) const {
    std::lock_guard lock(mutex_);
    const auto it = many_.find(client_port);
    if (it == many_.end()) return std::nullopt;
    return it->second.core.frame_state(frame);
}

// Updates the existing cores and keeps absent_ for clients that join later. A number is stored
// once, however often the player is reported gone.
void q2_server::set_player_present(int n, bool present) {
    std::lock_guard lock(mutex_);
    for (auto& [port, c] : many_) c.core.set_player_present(n, present);
    if (present) {
        absent_.erase(std::remove(absent_.begin(), absent_.end(), n), absent_.end());
    } else if (std::find(absent_.begin(), absent_.end(), n) == absent_.end()) {
        absent_.push_back(n);
    }
}

void q2_server::lose_next_datagram() {
    std::lock_guard lock(mutex_);
    lose_next_ = true;
}

void q2_server::go_silent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

}  // namespace varrow::test
