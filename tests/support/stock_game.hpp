// The real-program game of the end-to-end tests: the stock dedicated server on q2dm1, the built
// proxy in front of it, the admin's scripted client playing there through the lobby, and what the
// tests read from a stock client's console.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/relay_game.hpp"
#include "support/stock_peers.hpp"

namespace varrow::test {

inline const std::string rcon_password = "e2e-rcon";
// The banner the stock client prints when it enters the proxy's lobby, and what it prints when a
// level's map has loaded (the lobby's own map is q2dm1 as well).
inline const std::string lobby_banner = "Varrow (beta)";
inline const std::string first_map_loaded = "Map: q2dm1";

// The relay game's proxy settings for a stock client: the lobby in the stock game folder.
config_values stock_config(int server_port);

// The admin's client, its moves with the checksum the stock server checks.
client_options admin_options();

// The stock server on q2dm1, the proxy in front of it and the admin's client.
struct stock_game {
    explicit stock_game(std::vector<std::string> proxy_arguments = {})
        : server("q2dm1", {"+set", "rcon_password", rcon_password}),
          proxy(stock_config(server.port()), {}, std::move(proxy_arguments)),
          admin(proxy.port(), admin_options()) {}

    // Without the table the stock server ignores the admin's moves: it does not move or turn.
    bool admin_checksums_missing() const { return move_checksum_table().empty(); }

    stock_server server;
    e2e_proxy proxy;
    q2_client admin;
};

// The admin chooses the stock server in the lobby and joins its game through the proxy; it plays
// until the proxy's ring is full, so that the lobby offers to spectate it.
testing::AssertionResult bring_admin_to_stock_server(stock_game& g);

// The first and the latest frame of the admin's client in which the stock server had taken its
// moves: the admin's origin changed between them.
testing::AssertionResult admin_moved(const q2_client& a);

// Keeps the admin playing until the stock client's run has ended (its own timeout bounds it).
bool play_until_client_ends(q2_client& a, stock_client& c, int client_timeout_seconds);

// The part of a console from the `n`th `part` (counted from 1) on; empty when there are fewer.
std::string from_nth(const std::string& text, const std::string& part, int n);

// The stock client's actions as a spectator: the lobby, Spectate (the cursor starts on it), the
// admin's game, then `then`.
std::string spectate_then(const std::string& then);

// Plays a demo file in the stock client with demomap, and expects its level to load with no
// block dumped and no error. Skips the test when the client cannot start.
void expect_demo_plays_in_stock_client(const std::filesystem::path& file);

}  // namespace varrow::test

// Skips the test when the stock programs cannot run here.
#define SKIP_WITHOUT_STOCK_PROGRAMS()                                                    \
    do {                                                                                 \
        if (const std::string why = ::varrow::test::stock_peers_missing(); !why.empty()) \
            GTEST_SKIP() << "the stock server and client cannot run here: " << why;      \
    } while (false)

// Skips the test when the stock server of `game` did not start.
#define SKIP_UNLESS_STARTED(game)                                         \
    do {                                                                  \
        if (!(game).server.started())                                     \
            GTEST_SKIP() << "the stock dedicated server did not start:\n" \
                         << (game).server.console();                      \
    } while (false)

// Skips the test when the stock client's start failed before it could connect: its console
// never came up.
#define SKIP_UNLESS_CLIENT_RAN(client)                                                    \
    do {                                                                                  \
        if ((client).console().find("Initialized") == std::string::npos)                  \
            GTEST_SKIP() << "the stock client did not start:\n" << (client).driver_log(); \
    } while (false)
