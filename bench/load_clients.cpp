// The menu paths of the load tool's clients, driven with the scripted protocol-34 client.
#include "load_clients.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include "codec/message_types.hpp"

namespace varrow::load {

namespace {

using namespace std::chrono_literals;
using test::q2_client;
using test::server_message;

constexpr auto resend_interval = 50ms;
constexpr auto step_timeout = 3s;
constexpr auto join_timeout = 8s;
constexpr auto spectators_budget = 90s;
// The proxy answers only so many challenges a second to one address, and every client of the
// load tool comes from 127.0.0.1: a client that got no challenge in one round asks again.
constexpr int handshake_rounds = 40;

// Each round is a full handshake attempt, and the first success ends the loop. After 40 failed
// rounds the caller reports the proxy as not answering.
bool patient_handshake(q2_client& c) {
    for (int round = 0; round < handshake_rounds; ++round)
        if (c.handshake()) return true;
    return false;
}

bool patient_reconnect(q2_client& c, std::chrono::milliseconds timeout) {
    for (int round = 0; round < handshake_rounds; ++round)
        if (c.reconnect(timeout)) return true;
    return false;
}

// The menu text is taken to be there once configstring 5 has been received.
bool has_menu(const q2_client& c) {
    return c.configstrings().count(5) == 1;
}

// Looks only at datagrams from index `from` on. Callers take that index before they send a
// command, so that an older stufftext cannot pass for its answer.
bool stufftext_since(const q2_client& c, size_t from, std::string_view part) {
    for (size_t i = from; i < c.received().size(); ++i) {
        for (const auto& m : c.received()[i].messages) {
            if (m.type == svc_stufftext && m.text.find(part) != std::string::npos) return true;
        }
    }
    return false;
}

// The prints a client got from `from` on, for a failure message.
std::string prints_since(const q2_client& c, size_t from) {
    std::string all;
    for (size_t i = from; i < c.received().size(); ++i) {
        for (const auto& m : c.received()[i].messages) {
            if (m.type != svc_print) continue;
            // Drops zero bytes and newlines so that the prints fit on one line of the error
            // message.
            for (char ch : m.text) {
                if (ch != '\0' && ch != '\n') all += ch;
            }
            all += ' ';
        }
    }
    return all.empty() ? "(no print)" : all;
}

// Each step needs the one before it. The menu and the active state are waited for separately,
// since the menu keys are only useful once both are there.
std::string join_lobby(q2_client& c) {
    if (!patient_handshake(c)) return "no answer to the handshake with the proxy";
    if (!c.join()) return "the lobby join did not finish";
    if (!c.pump_until([&] { return has_menu(c); }, step_timeout)) return "no menu in the lobby";
    if (!c.pump_until([&] { return c.current_state() == q2_client::state::active; }, step_timeout))
        return "no lobby frame";
    return {};
}

// Sends a menu key and waits for the menu drawn again.
bool menu_key(q2_client& c, std::string_view key) {
    c.send_command(key);
    return c.wait_for_menu(step_timeout).has_value();
}

// The first invuse opens the server page and the second one picks the entry under the cursor. The
// entry is searched with its quotes, so "Arena" does not match a line that reads "Arena 2".
std::string choose_server(q2_client& a, const std::string& entry) {
    if (!menu_key(a, "invprev")) return "no menu after invprev";
    a.send_command("invuse");
    const auto page = a.wait_for_menu(step_timeout);
    if (!page || page->find("\"" + entry + "\"") == std::string::npos)
        return "the server page does not list " + entry;
    // Set after the page has arrived, so only a reconnect that follows the choice is accepted.
    const size_t mark = a.received().size();
    a.send_command("invuse");
    if (!a.pump_until([&] { return stufftext_since(a, mark, "reconnect"); }, step_timeout))
        return "no reconnect after choosing " + entry + ": " + prints_since(a, mark);
    return {};
}

// Runs on a worker thread and touches nothing but its own client. It counts as success only when a
// frame arrives after the reconnect.
std::string bring_spectator_in(q2_client& w) {
    if (auto why = join_lobby(w); !why.empty()) return why;
    const size_t mark = w.received().size();
    w.send_command("invuse");  // the cursor rests on Spectate
    if (!w.pump_until([&] { return stufftext_since(w, mark, "reconnect\n"); }, step_timeout))
        return "no reconnect after Spectate: " + prints_since(w, mark);
    if (!patient_reconnect(w, join_timeout)) return "the join as a spectator did not finish";
    const auto frame =
        w.wait_for([](const server_message& m) { return m.type == svc_frame; }, step_timeout);
    if (!frame) return "no frame reached it after its join";
    return {};
}

}  // namespace

test::client_options admin_options(const std::string& password) {
    test::client_options o;
    o.name = "admin";
    o.password = password;
    o.resend_interval = resend_interval;
    return o;
}

test::client_options spectator_options(int number) {
    test::client_options o;
    o.name = "watcher" + std::to_string(number);
    o.resend_interval = resend_interval;
    return o;
}

// Goes through the lobby, the server choice and the join, then waits on the game server's own
// counters, because only the server knows that begin was heard and how many frames it has sent.
std::string bring_admin_in(q2_client& admin, load_game_server& server, const std::string& entry,
                           int delay) {
    if (auto why = join_lobby(admin); !why.empty()) return "admin: " + why;
    if (auto why = choose_server(admin, entry); !why.empty()) return "admin: " + why;
    // From inside the lobby game a real client leaves before it reconnects.
    admin.quit();
    if (!admin.handshake()) return "admin: no handshake with the game server through the proxy";
    if (!admin.join(join_timeout)) return "admin: the join on the game server did not finish";
    if (!admin.pump_until([&] { return server.in_game(); }, step_timeout))
        return "admin: the game server never heard begin";
    // The ring is full after `delay` datagrams; with two more it holds only frames.
    const auto needed = static_cast<size_t>(delay) + 2;
    // The time the frames need at the setup rate plus 5 s of slack. A delay of 10 waits for 12
    // frames, so for 12 intervals and 5 s.
    const auto fill_time = std::chrono::milliseconds(setup_frame_interval_ms * (delay + 2)) + 5s;
    if (!admin.pump_until([&] { return server.frames_in_game() >= needed; }, fill_time))
        return "admin: the delay ring did not fill (" + std::to_string(server.frames_in_game()) +
               " frames sent)";
    if (admin.current_state() != q2_client::state::active) return "admin: no frame reached it";
    return {};
}

// Worker threads bring in one spectator after another while the calling thread pumps the admin.
// Without that the player's connection would be idle for the whole time.
std::string bring_spectators_in(std::vector<std::unique_ptr<q2_client>>& spectators,
                                q2_client& admin, int threads) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::string error;
    auto work = [&] {
        // Taking the index is atomic, so no two threads get the same spectator. A failure anywhere
        // stops the others from taking a new one.
        for (size_t i = next++; i < spectators.size() && !failed; i = next++) {
            const std::string why = bring_spectator_in(*spectators[i]);
            if (!why.empty()) {
                // Only the first failure is kept, and it is stored before `failed` is set.
                std::lock_guard lock(error_mutex);
                if (error.empty()) error = spectators[i]->name() + ": " + why;
                failed = true;
            }
            ++finished;
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back(work);
    const bool all = admin.pump_until([&] { return failed || finished == spectators.size(); },
                                      spectators_budget);
    // After a timeout this keeps the workers from starting another spectator. Those under way
    // still finish their attempt, so the joins below can take a while.
    failed = failed || !all;
    // The workers must have ended before `error` is read without the mutex, and before the locals
    // they use go away.
    for (auto& w : workers) w.join();
    if (!error.empty()) return error;
    if (!all)
        return "the spectators were not all in after " + std::to_string(spectators_budget.count()) +
               " s";
    return {};
}

}  // namespace varrow::load
