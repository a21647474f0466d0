// The two-proxy chain of the end-to-end tests: B's config, the roads of B's admin into A's lobby
// and A's game, and of B's spectators into B's player's game.
#include "support/chain_game.hpp"

#include <algorithm>

#include "support/hex.hpp"

namespace varrow::test {

namespace {

// Walks scripted clients through lobby menus and reconnects, and returns a failed assertion at the
// first step that does not happen. bring_chain_up takes the relay into A's lobby and from there
// into the game; spectate_on_b comes after it, because the name its menu must offer is the
// relay's. Both roads use choose_spectate for the menu part and differ in how the client comes
// back afterwards. Waits that go through pump_clients take a list of clients, so the others keep
// going while one of them is waited for.
bool menu_offers(const q2_client& c, const std::string& player) {
    const auto menu = c.configstrings().find(5);
    return menu != c.configstrings().end() &&
           menu->second.find("\"Spectate - " + player + "\"") != std::string::npos;
}

// The list is a copy, so the caller's stays as it was. A client already in it is not added again:
// with({&admin}, &admin) still has one entry, which lets callers nest these calls freely.
std::vector<q2_client*> with(std::vector<q2_client*> clients, q2_client* more) {
    if (std::find(clients.begin(), clients.end(), more) == clients.end()) clients.push_back(more);
    return clients;
}

}  // namespace

// Spectate on a menu that offers `player`, up to the "reconnect" that follows it.
testing::AssertionResult choose_spectate(q2_client& w, const std::string& player,
                                         const std::vector<q2_client*>& everyone) {
    if (!pump_clients(
            everyone, [&] { return menu_offers(w, player); }, 15s))
        return testing::AssertionFailure()
               << w.name() << ": the menu never offered to spectate " << player << ": "
               << (w.configstrings().count(5) ? w.configstrings().at(5) : "(no menu)");
    // Asked to wait while the delayed view takes in the player's join, the client tries again.
    bool told_to_reconnect = false;
    for (int attempt = 0; attempt < 20 && !told_to_reconnect; ++attempt) {
        // Taken before the command goes out, so that a "reconnect" from an earlier lobby, still in
        // the received list, cannot pass for the answer to this attempt.
        const size_t mark = w.received().size();
        w.send_command("invuse");  // the cursor rests on Spectate
        // Either answer ends the wait, but only "reconnect" sets told_to_reconnect. A "Please
        // wait" print therefore returns early with the flag still false, and the loop goes round
        // again.
        pump_clients(everyone, [&] {
            told_to_reconnect = got_stufftext_since(w, mark, with_nul("reconnect\n"));
            for (size_t i = mark; i < w.received().size() && !told_to_reconnect; ++i)
                for (const auto& m : w.received()[i].messages)
                    if (m.type == svc::print && m.text.find("Please wait") != std::string::npos)
                        return true;
            return told_to_reconnect;
        });
        // The condition is never true, so this is a plain 200 ms pause during which the clients
        // are still pumped; 20 refused attempts add 4 s of such pauses.
        if (!told_to_reconnect)
            pump_clients(
                everyone, [] { return false; }, 200ms);
    }
    if (!told_to_reconnect)
        return testing::AssertionFailure() << w.name() << ": no reconnect after Spectate";
    const auto* told =
        packet_with(w, [](const server_message& m) { return m.type == svc::stufftext; });
    // The print is looked for only in the packet found above, so it has to share a packet with the
    // stuffed text; its NUL is part of the match.
    if (!has_message(*told, svc::print,
                     with_nul("[Server: Attempting to Spectate " + player + "]\n")))
        return testing::AssertionFailure() << "spectate messages: " << to_hex(told->bytes);
    return testing::AssertionSuccess();
}

// B gets a lobby directory of its own because in_lobby_of tells the two lobbies apart by that name
// alone.
config_values chain_b_config(int proxy_a_port, int delay, const std::string& maxclients) {
    config_values v = relay_config(proxy_a_port, delay, maxclients);
    v.lobby_game_dir = lobby_dir_b;
    return v;
}

testing::AssertionResult in_lobby_of(q2_client& c, const std::string& dir,
                                     const std::vector<q2_client*>& others) {
    // The whole text is compared, NUL included, so "e2elobby" does not match "e2elobbyb" although
    // it is a prefix of it.
    if (c.server_data().game_dir != with_nul(dir))
        return testing::AssertionFailure()
               << c.name() << " is in the game of directory " << c.server_data().game_dir;
    // Both lobbies must show this same map, so it proves a lobby but not whose. Unlike the menu
    // below, it is not waited for: the join must already have brought it.
    if (c.configstrings().count(33) != 1 || c.configstrings().at(33) != "maps/q2dm1.bsp")
        return testing::AssertionFailure() << c.name() << ": not the lobby's map";
    if (!pump_clients(with(others, &c), [&] { return c.configstrings().count(5) == 1; }))
        return testing::AssertionFailure() << c.name() << ": no menu";
    return testing::AssertionSuccess();
}

testing::AssertionResult relay_to_upstream_lobby(q2_client& r, int upstream_port,
                                                 const std::vector<q2_client*>& others) {
    // The failed result is handed on as it is, which keeps the message of the step that broke.
    if (auto joined = join_lobby(r); !joined) return joined;
    if (auto lobby = in_lobby_of(r, lobby_dir_b, others); !lobby) return lobby;
    r.send_command("invprev");
    // Each menu command waits for the menu it causes before the next one is sent, since invuse
    // acts on wherever the cursor then stands.
    if (!r.wait_for_menu()) return testing::AssertionFailure() << "no menu after invprev";
    r.send_command("invuse");
    const auto page2 = r.wait_for_menu();
    // The search below includes the position and the closing quote: the entry must stand at 58,
    // 42, and port 2791 would not match a listed 27910.
    const std::string entry = "127.0.0.1:" + std::to_string(upstream_port);
    if (!page2 || page2->find("xv 58 yv 42 string2 \"" + entry + "\" ") == std::string::npos)
        return testing::AssertionFailure()
               << "B's page 2 does not list proxy A " << entry << ": " << page2.value_or("(none)");
    r.send_command("invuse");
    if (!r.wait_for_stufftext("reconnect"))
        return testing::AssertionFailure() << "no reconnect after choosing " << entry;
    r.quit();
    // The handshake goes to B, which forwards the player's handshake to A; A's lobby answers.
    if (!r.handshake()) return testing::AssertionFailure() << "no handshake with proxy A";
    if (!r.join(8s)) return testing::AssertionFailure() << "no join in A's lobby";
    // The client object is still the one made for B, so the directory changing from lobby_dir_b to
    // lobby_dir_a is what shows that A answered.
    return in_lobby_of(r, lobby_dir_a, others);
}

testing::AssertionResult bring_relay_to_a_lobby(chain_game& g, bool frames_expected) {
    // Checked first, so that a proxy B that did not start is reported with its own output and not
    // as a failed join later.
    if (!g.proxy_b.started()) return testing::AssertionFailure() << g.proxy_b.output();
    if (auto in = bring_admin_in(g.upstream, frames_expected); !in) return in << " (A's admin)";
    return relay_to_upstream_lobby(g.relay, g.proxy_a().port(), {&g.admin()});
}

testing::AssertionResult relay_spectates_upstream(q2_client& r, const std::string& player,
                                                  const std::string& level_name,
                                                  const std::vector<q2_client*>& others) {
    const std::vector<q2_client*> everyone = with(others, &r);
    if (auto chose = choose_spectate(r, player, everyone); !chose) return chose << " (in A)";
    // From inside A's lobby game the client leaves and starts over; B forwards it all to A.
    r.quit();
    if (!r.handshake()) return testing::AssertionFailure() << "no handshake for the spectator";
    if (!r.join(8s)) return testing::AssertionFailure() << "the relay's join on A failed";
    // A join can also succeed in a lobby, as it does in relay_to_upstream_lobby, so the level name
    // decides whether the relay reached the game.
    if (r.server_data().map_name != with_nul(level_name))
        return testing::AssertionFailure()
               << "the relay joined " << r.server_data().map_name << ", not the server's level";
    // Joining is not enough: the step counts as done only once the client's state is active.
    if (!pump_clients(everyone, [&] { return r.current_state() == q2_client::state::active; }))
        return testing::AssertionFailure() << "no frame reached the relay";
    return testing::AssertionSuccess();
}

testing::AssertionResult relay_spectates(chain_game& g, const std::vector<q2_client*>& others) {
    auto r = relay_spectates_upstream(g.relay, admin_name, g.server().level_name(),
                                      with(others, &g.admin()));
    // Either proxy may hold the reason, so the output of both goes behind the message.
    if (!r) return r << "\n" << g.proxy_a().output() << g.proxy_b.output();
    return r;
}

testing::AssertionResult bring_chain_up(chain_game& g) {
    if (auto lobby = bring_relay_to_a_lobby(g); !lobby) return lobby;
    return relay_spectates(g);
}

testing::AssertionResult spectate_on_b(chain_game& g, q2_client& w,
                                       const std::vector<q2_client*>& others) {
    // A's admin and the relay are pumped along with the new client, because B's picture comes from
    // the relay's game, which in turn comes from the admin's.
    const std::vector<q2_client*> everyone = with(with(with(others, &g.admin()), &g.relay), &w);
    if (auto chose = choose_spectate(w, relay_name, everyone); !chose) return chose << " (in B)";
    if (!w.reconnect(8s)) return testing::AssertionFailure() << w.name() << ": its join failed";
    if (w.server_data().map_name != with_nul(g.server().level_name()))
        return testing::AssertionFailure()
               << w.name() << " joined " << w.server_data().map_name << ", not the server's level";
    return testing::AssertionSuccess();
}

}  // namespace varrow::test
