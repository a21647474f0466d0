// The HTTP pages as pure functions of the proxy's state: which page a request names, the game
// server's status answer, the escapes of game texts, and the facts, JSON, page and metrics of a
// game played and watched through the proxy's real entry points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/process_events.hpp"
#include "http/http_route.hpp"
#include "http/metrics_text.hpp"
#include "http/page_text.hpp"
#include "http/server_status_answer.hpp"
#include "http/status_facts.hpp"
#include "http/status_json.hpp"
#include "http/status_page.hpp"
#include "support/hex.hpp"
#include "support/inproc_net.hpp"

namespace varrow {
namespace {

using namespace std::string_literals;
using test::inproc_net;

// One request and the route it must give. demo stays empty except in the demo_file rows, so the
// table also states that no other outcome carries a demo name. name becomes part of the test's
// name, so it must be unique in the table and hold only letters, digits and underscores.
struct route_row {
    const char* name;
    std::string method;
    // A std::string and not a char pointer, because the "nul" row has a zero byte in the middle of
    // its path.
    std::string path;
    resource what;
    std::string demo = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// route_row. PrintToString escapes the path, which keeps zero and high bytes visible in a failure
// message.
void PrintTo(const route_row& r, std::ostream* os) {
    *os << r.method << " " << testing::PrintToString(r.path);
}

// The rows separate two kinds of refusal. A path with a percent escape, a backslash, a blank, a
// zero or high byte, two dots in a row or no leading slash is a bad_request, even below /demos/. A
// well-formed path that names nothing served, such as /demos/config.cfg, is not_found. Methods are
// compared with their case, so "get" is refused like POST.
const route_row route_rows[] = {
    {"page", "GET", "/", resource::page},
    {"head_of_the_page", "HEAD", "/", resource::page},
    {"status", "GET", "/status.json", resource::status_json},
    {"metrics", "GET", "/metrics", resource::metrics},
    {"demo_list", "GET", "/demos/", resource::demo_list},
    {"demo_list_without_slash", "GET", "/demos", resource::demo_list},
    {"demo", "GET", "/demos/20261222-154501-q2dm1.dm2", resource::demo_file,
     "20261222-154501-q2dm1.dm2"},
    {"demo_second_of_a_second", "GET", "/demos/20261222-154501-q2dm1-2.dm2", resource::demo_file,
     "20261222-154501-q2dm1-2.dm2"},
    {"camera_demo", "GET", "/demos/20261222-154501-q2dm1-camera2.dm2", resource::demo_file,
     "20261222-154501-q2dm1-camera2.dm2"},
    {"not_a_demo_name", "GET", "/demos/config.cfg", resource::not_found},
    {"bare_suffix", "GET", "/demos/.dm2", resource::not_found},
    {"demo_in_a_subfolder", "GET", "/demos/a/b.dm2", resource::not_found},
    {"dot_segment", "GET", "/demos/../config.cfg", resource::bad_request},
    {"dots_in_a_name", "GET", "/demos/a..dm2", resource::bad_request},
    {"escaped_dots", "GET", "/demos/%2e%2e/config.cfg", resource::bad_request},
    {"escaped_nul", "GET", "/status.json%00", resource::bad_request},
    {"nul", "GET", "/demos/\0x.dm2"s, resource::bad_request},
    {"backslash", "GET", "/demos/..\\config.cfg", resource::bad_request},
    {"space", "GET", "/status json", resource::bad_request},
    {"high_byte", "GET", "/\xe9", resource::bad_request},
    {"empty", "GET", "", resource::bad_request},
    {"no_slash", "GET", "status.json", resource::bad_request},
    {"unknown", "GET", "/rcon", resource::not_found},
    {"post", "POST", "/", resource::method_not_allowed},
    {"put_of_a_demo", "PUT", "/demos/20261222-154501-q2dm1.dm2", resource::method_not_allowed},
    {"lower_case_get", "get", "/", resource::method_not_allowed},
};

class RouteRequest : public testing::TestWithParam<route_row> {};

TEST_P(RouteRequest, NamesThePage) {
    const route_row& r = GetParam();
    const route got = route_request(r.method, r.path);
    EXPECT_EQ(got.what, r.what);
    // Compared for refused requests too: a PUT of a valid demo path must leave the name empty.
    EXPECT_EQ(got.demo_name, r.demo);
}

INSTANTIATE_TEST_SUITE_P(Paths, RouteRequest, testing::ValuesIn(route_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// A datagram and what must be read from it. The fields after is_answer count only when it is true,
// since the test stops earlier for the other rows.
struct answer_row {
    const char* name;
    std::string datagram;
    bool is_answer;
    std::string host = {};
    std::string map = {};
    std::vector<listed_player> players = {};
};

void PrintTo(const answer_row& r, std::ostream* os) {
    *os << testing::PrintToString(r.datagram);
}

// Four 0xFF bytes mark a datagram outside the sequenced channel; the command and a line feed
// follow. This must stay above answer_rows, which is built from it at start-up in the order of
// definition.
const std::string head = "\xFF\xFF\xFF\xFFprint\n";

// A player line holds frags, ping and the quoted name, and the name runs to the last quote, so 1 2
// "a"b" names a"b. A line without a name is dropped while the lines behind it still count. The
// print command alone does not make an answer: its text must be server info. The challenge literal
// is split because \xFF followed by a "c" would be read as one longer hex escape.
const answer_row answer_rows[] = {
    {"stock_server_without_players",
     head + "\\cheats\\0\\deathmatch\\1\\hostname\\stock-q2ded\\mapname\\q2dm1\\maxclients\\8\n",
     true, "stock-q2ded", "q2dm1"},
    {"two_players",
     head + "\\mapname\\q2dm2\\hostname\\Big Room\n12 48 \"Eve\"\n-3 999 \"Ann Lee\"\n",
     true,
     "Big Room",
     "q2dm2",
     {{"Eve", 12, 48}, {"Ann Lee", -3, 999}}},
    {"name_with_quotes_inside",
     head + "\\hostname\\h\n1 2 \"a\"b\"\n",
     true,
     "h",
     "",
     {{"a\"b", 1, 2}}},
    {"line_without_name_is_skipped",
     head + "\\hostname\\h\n1 2\n3 4 \"ok\"\n",
     true,
     "h",
     "",
     {{"ok", 3, 4}}},
    {"last_line_without_line_feed",
     head + "\\hostname\\h\n5 6 \"end\"",
     true,
     "h",
     "",
     {{"end", 5, 6}}},
    {"info_without_line_feed", head + "\\hostname\\cut", true, "cut", ""},
    {"a_refusal_is_no_answer", head + "Server is full.\n", false},
    {"empty_print", head, false},
    {"other_command",
     "\xFF\xFF\xFF\xFF"
     "challenge 123 p=34",
     false},
    {"sequenced_datagram", "\x01\x00\x00\x00\x01\x00\x00\x00", false},
    {"empty", "", false},
};

class ReadStatusAnswer : public testing::TestWithParam<answer_row> {};

TEST_P(ReadStatusAnswer, TakesTheServerInfoAndThePlayers) {
    const answer_row& r = GetParam();
    const auto got = read_status_answer(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(r.datagram.data()), r.datagram.size()));
    // Fatal, so that a wrong verdict ends the test before got is dereferenced. Rows that rightly
    // give no answer leave at the next line.
    ASSERT_EQ(got.has_value(), r.is_answer);
    if (!got) return;
    EXPECT_EQ(got->host_name, r.host);
    EXPECT_EQ(got->map_name, r.map);
    // Fatal as well, because the loop indexes both lists by the expected size.
    ASSERT_EQ(got->players.size(), r.players.size());
    for (size_t i = 0; i < r.players.size(); ++i) {
        EXPECT_EQ(got->players[i].name, r.players[i].name) << i;
        EXPECT_EQ(got->players[i].frags, r.players[i].frags) << i;
        EXPECT_EQ(got->players[i].ping, r.players[i].ping) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ReadStatusAnswer, testing::ValuesIn(answer_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// Surplus players are cut off without the answer being refused. The lines are identical, so this
// also shows that equal names are kept as separate players.
TEST(ReadStatusAnswer, TakesNoMorePlayersThanItLists) {
    std::string datagram = head + "\\hostname\\h\n";
    for (size_t i = 0; i < max_listed_players + 10; ++i) datagram += "1 1 \"p\"\n";
    const auto got = read_status_answer(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size()));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->players.size(), max_listed_players);
}

TEST(ReadStatusAnswer, TheRequestIsWhatAServerBrowserSends) {
    const auto request = status_request();
    // Built from both iterators, so the exact length is compared: the line feed is the last byte
    // and no NUL follows it.
    EXPECT_EQ(std::string(request.begin(), request.end()), "\xFF\xFF\xFF\xFFstatus\n");
}

TEST(PageText, GameTextsAreMadeReadableAndEscaped) {
    // A NUL at the end is dropped, whereas the control characters in the next check each become
    // one question mark.
    EXPECT_EQ(readable_text("Eve\0"s), "Eve");
    EXPECT_EQ(readable_text("a\nb\x7f"), "a?b?");
    // The game's coloured letters: the top bit set over plain ASCII.
    EXPECT_EQ(readable_text("\xc5\xf6\xe5"), "Eve");
    // Both kinds of quote are escaped too, so the result can also stand inside an attribute value.
    EXPECT_EQ(html_escaped("<b a=\"x\">&'"), "&lt;b a=&quot;x&quot;&gt;&amp;&#39;");
    // The result already includes its surrounding quotes, so a caller must not add its own.
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string("</script>\x01"), "\"\\u003c/script\\u003e\\u0001\"");
}

TEST(PageText, WatchingTimes) {
    EXPECT_EQ(watching_time(0), "0 s");
    EXPECT_EQ(watching_time(59), "59 s");
    EXPECT_EQ(watching_time(65), "1 min 05 s");
    // From an hour on the seconds are left out: 7505 s is 2 h, 7 min and 5 s, and the 5 s are
    // dropped.
    EXPECT_EQ(watching_time(3600 * 2 + 7 * 60 + 5), "2 h 07 min");
}

// The admin in the game on the scripted server and one spectator watching it, through the
// proxy's entry points; the server's status answer on the board.
class WatchedGamePages : public testing::Test {
  protected:
    // The order matters: the admin's game must exist and its ring be full before the spectator
    // joins, and the status answer is stamped last, relative to the clock at that moment. A fatal
    // failure here keeps the test body from running.
    void SetUp() override {
        admin = net.bring_admin_in();
        ASSERT_NE(admin, nullptr);
        ASSERT_TRUE(net.run_until([&] { return net.ring_full(net.slot_of(*admin)); }, 2000));
        // The name holds markup on purpose, so the tests can follow it unescaped into the facts
        // and escaped into the page and the JSON.
        watcher = net.add_spectator("<b>watcher</b>", 90);
        ASSERT_NE(watcher, nullptr);
        net.run(20);
        // The scripted server is asked directly, and its reply goes through the same reader the
        // tests above check.
        const auto answer = net.server.receive(test::bytes_of("\xFF\xFF\xFF\xFFstatus\n"s));
        ASSERT_EQ(answer.size(), 1u);
        const auto read = read_status_answer(answer[0]);
        ASSERT_TRUE(read);
        // The second time is the one the age is counted from: 3 s old now, and 68 s once a test
        // has moved the clock by 65 s. The first time would give 69.
        board.entries.push_back({net.server_address, now() - 4000, now() - 3000, *read});
    }

    // The proxy's own clock, which tests move by hand, so ages come out exact.
    int64_t now() const { return net.px.clock.now_ms(); }

    inproc_net net;
    // Both peers are handed out by net; the fixture only points at them and never deletes them.
    inproc_net::peer* admin = nullptr;
    inproc_net::peer* watcher = nullptr;
    status_board board;
};

TEST_F(WatchedGamePages, TheFactsNameTheGameItsPlayersAndItsSpectator) {
    // Only the clock moves here and no traffic is run, so the times grow while the ring keeps its
    // contents.
    net.px.clock.advance_ms(65000);
    const status_facts f = gather_status(net.px, board, now());
    EXPECT_EQ(f.version, VARROW_VERSION);
    // The admin's slot and the spectator's.
    EXPECT_EQ(f.slots_in_use, 2);
    EXPECT_EQ(f.slot_count, net.px.settings.maxclients);
    ASSERT_EQ(f.games.size(), 1u);
    const game_facts& g = f.games[0];
    EXPECT_EQ(g.id, "player-" + std::to_string(net.slot_of(*admin)));
    EXPECT_EQ(g.player, "admin");
    EXPECT_EQ(g.server, "10.9.9.9:27910");
    EXPECT_EQ(g.server_name, test::status_host_name);
    EXPECT_EQ(g.map, "e2e_arena");
    EXPECT_EQ(g.level, "Scripted Arena");
    EXPECT_TRUE(g.watchable);
    EXPECT_EQ(g.ring_fill, 1.0);
    // A ring that counts as full may hold one entry fewer than the delay, while its fill is still
    // exactly 1.0.
    EXPECT_GE(g.ring_entries, net.px.settings.delay - 1);
    EXPECT_LE(g.ring_entries, net.px.settings.delay);
    ASSERT_TRUE(g.players_age_seconds);
    EXPECT_EQ(*g.players_age_seconds, 68);
    ASSERT_EQ(g.players.size(), 1u);
    EXPECT_EQ(g.players[0].ping, test::status_ping);
    ASSERT_EQ(g.spectators.size(), 1u);
    // The facts keep the name raw; escaping belongs to the writers of the page and the JSON.
    EXPECT_EQ(g.spectators[0].name, "<b>watcher</b>");
    EXPECT_TRUE(g.spectators[0].joined);
    EXPECT_EQ(g.spectators[0].watching_seconds, 65);
}

TEST_F(WatchedGamePages, TheJsonAndThePageCarryTheFactsEscaped) {
    net.px.clock.advance_ms(65000);
    const status_facts f = gather_status(net.px, board, now());
    const std::string json = status_json(f);
    // The whole run of text is matched, so the order of the keys is fixed by this check as well.
    EXPECT_NE(json.find("\"spectator_count\":1,\"spectators\":[{\"name\":"
                        "\"\\u003cb\\u003ewatcher\\u003c/b\\u003e\",\"watching_seconds\":65,"
                        "\"joined\":true}]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"map\":\"e2e_arena\",\"level\":\"Scripted Arena\""), std::string::npos)
        << json;
    const std::string page = status_page(f);
    EXPECT_NE(page.find("<li>&lt;b&gt;watcher&lt;/b&gt; - watching for 1 min 05 s</li>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("<b>watcher"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"spectator-count\">1</span>"), std::string::npos);
    EXPECT_NE(page.find("<td>admin</td>"), std::string::npos) << page;
    // Neither shows the admin password.
    EXPECT_EQ(page.find(net.px.settings.admin_password), std::string::npos);
    EXPECT_EQ(json.find(net.px.settings.admin_password), std::string::npos);
}

TEST_F(WatchedGamePages, AGameWithoutAServerAnswerSaysSo) {
    // With an empty board the game is still listed, since it comes from the proxy's state.
    const status_facts f = gather_status(net.px, status_board{}, now());
    ASSERT_EQ(f.games.size(), 1u);
    EXPECT_FALSE(f.games[0].players_age_seconds);
    const std::string json = status_json(f);
    EXPECT_NE(json.find("\"host_name\":null"), std::string::npos) << json;
    // The null age tells "no answer yet" from an answer that lists no players, which would have
    // the same empty list but a number for its age.
    EXPECT_NE(json.find("\"players\":[],\"players_age_seconds\":null"), std::string::npos) << json;
    EXPECT_NE(status_page(f).find("no answer from the server yet"), std::string::npos);
}

TEST_F(WatchedGamePages, TheMetricsCountBothSidesAndTheGame) {
    // The HTTP response counts are passed in by the caller, here three responses with code 200.
    const std::string text = metrics_text(net.px, watched_games(net.px, now()), {{{200, 3}}});
    const auto& c = net.px.counters;
    // Without this, the next check could pass by comparing a zero with a zero.
    EXPECT_GT(c.from_servers.datagrams, 0u);
    EXPECT_NE(text.find("varrow_datagrams_total{side=\"server\",direction=\"in\"} " +
                        std::to_string(c.from_servers.datagrams) + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("varrow_datagrams_total{side=\"client\",direction=\"out\"} " +
                        std::to_string(net.px.client->datagrams_sent()) + "\n"),
              std::string::npos)
        << text;
    const std::string labels =
        "{game=\"player-" + std::to_string(net.slot_of(*admin)) + "\",server=\"10.9.9.9:27910\"}";
    // The line feed belongs to the match: without it a value of 10 would pass as 1.
    EXPECT_NE(text.find("varrow_game_spectators" + labels + " 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("varrow_game_ring_fill_ratio" + labels + " 1\n"), std::string::npos);
    EXPECT_NE(text.find("varrow_spectators 1\n"), std::string::npos);
    EXPECT_NE(text.find("varrow_slots_in_use 2\n"), std::string::npos);
    EXPECT_NE(text.find("varrow_http_responses_total{code=\"200\"} 3\n"), std::string::npos);
}

TEST(Metrics, RefusalsByTheFloodLimitsAreCounted) {
    inproc_net net;
    const net_address asker = test::addr("10.1.1.1", 4000);
    memory_stream query(test::bytes_of("\xFF\xFF\xFF\xFFstatus"s));
    // Ten at once from one address pass; the eleventh is refused.
    for (int i = 0; i < 11; ++i) {
        // Each round hands over its own copy, so what a call does to the stream does not reach the
        // next round.
        memory_stream d = query;
        receive_client_datagram(net.px, d, asker);
    }
    EXPECT_EQ(net.px.counters.refused_queries, 1u);
    // The refused query still counts as a received datagram: 11 arrived, 1 was refused.
    EXPECT_EQ(net.px.counters.from_clients.datagrams, 11u);
    const std::string text = metrics_text(net.px, {}, {});
    EXPECT_NE(text.find("varrow_rate_limit_refusals_total{limit=\"query\"} 1\n"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace varrow
