// What a spectator's stock client makes of its stream, judged with the stock client's frame model:
// a spectator that joins a running game holds the player's world, frame for frame; one lost
// datagram is repaired by a complete frame; a join during a level change belongs to one level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "codec/pending.hpp"
#include "support/bytes.hpp"
#include "support/client_frames.hpp"
#include "support/hex.hpp"
#include "support/inproc_net.hpp"

namespace varrow {
namespace {

using test::client_core;
using test::client_core_options;
using test::client_frame;
using test::compare_frames;
using test::first_game_frame;
using test::holds_text;
using test::inproc_net;

bool has_frame(const client_frame& f) {
    return f.valid;
}

// Every frame of the game the spectator rebuilt from `from` on is whole and equals the player's
// frame of the same number, its own fov aside; the number of frames compared.
int expect_same_world(const inproc_net::peer& player, const inproc_net::peer& w, int32_t from = 0,
                      int fov = 0) {
    int compared = 0;
    for (const auto& [number, mine] : w.all_frames) {
        if (number < from || number < first_game_frame) continue;
        EXPECT_TRUE(has_frame(mine)) << "frame " << number << " is not whole";
        const auto theirs = player.all_frames.find(number);
        if (theirs == player.all_frames.end()) {
            ADD_FAILURE() << "the player has no frame " << number;
            continue;
        }
        EXPECT_EQ(compare_frames(theirs->second, mine, true), "") << "frame " << number;
        if (fov != 0) {
            EXPECT_EQ(mine.player.fov, fov) << "frame " << number;
        }
        ++compared;
    }
    return compared;
}

TEST(SpectatorView, ASpectatorJoiningARunningGameHoldsThePlayersWorldFrameForFrame) {
    inproc_net net;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    // The ring fills, then twenty more frames go by before the spectator asks.
    ASSERT_TRUE(net.run_until([&] { return net.ring_full(net.slot_of(*admin)); }, 2000));
    net.run(40);
    inproc_net::peer* w = net.add_spectator("watcher", 105);
    ASSERT_NE(w, nullptr);
    net.run(100);

    const auto& history = w->core.frames().history();
    ASSERT_FALSE(history.empty());
    const client_frame& first = history.begin()->second;
    EXPECT_EQ(first.delta, -1) << "its first frame is a complete one";
    EXPECT_TRUE(first.valid);
    EXPECT_GT(first.entities.size(), 3u) << "items at rest, the door and the player are in it";
    EXPECT_EQ(w->core.frames().invalid_frames(), 0);
    EXPECT_GE(expect_same_world(*admin, *w, 0, 105), 40);
}

TEST(SpectatorView, OneLostDatagramCostsOnlyItsOwnFrame) {
    inproc_net net;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 90);
    ASSERT_NE(w, nullptr);
    net.run(40);
    ASSERT_EQ(w->core.frames().invalid_frames(), 0);

    // The next fed frame is lost on the way (the answers to the spectator's moves are bare
    // headers; the fed datagrams carry a frame).
    const int32_t lost_after = w->core.frames().latest()->number;
    bool dropped = false;
    w->drop = [&](const std::vector<uint8_t>& d) {
        if (dropped || d.size() < 40 || w->core.frames().latest()->number != lost_after)
            return false;
        dropped = true;
        return true;
    };
    ASSERT_TRUE(net.run_until([&] { return dropped; }, 40));
    const int32_t lost = lost_after + 1;
    w->drop = nullptr;
    ASSERT_TRUE(net.run_until(
        [&] {
            const client_frame* latest = w->core.frames().latest();
            return latest && latest->number >= lost + 12;
        },
        200));

    // The next frame is whole: a delta from the frame the spectator's moves named, which it holds.
    EXPECT_EQ(w->all_frames.count(lost), 0u) << "frame " << lost << " never arrived";
    ASSERT_EQ(w->all_frames.count(lost + 1), 1u);
    const client_frame& next = w->all_frames.at(lost + 1);
    EXPECT_TRUE(next.valid);
    EXPECT_EQ(next.delta, lost_after) << "a delta from the frame it had";
    EXPECT_EQ(w->core.frames().invalid_frames(), 0);
    EXPECT_GE(expect_same_world(*admin, *w, lost + 1), 10);
}

TEST(SpectatorView, AJoinDuringALevelChangeBelongsToOneLevel) {
    // Long enough a delay that the player's whole join of the next level fits in it.
    test::inproc_settings settings;
    settings.delay = 150;
    inproc_net net(settings);
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    ASSERT_TRUE(net.run_until([&] { return net.ring_full(net.slot_of(*admin)); }, 2000));
    const std::string first_map = admin->core.frames().configstrings().at(33);

    // The player goes to the next level; with a delay of 20 its spectators are still on the first.
    net.server.change_level("Second Arena", "maps/e2e_second.bsp");
    ASSERT_TRUE(
        net.run_until([&] { return inproc_net::in_game_on(*admin, "maps/e2e_second.bsp"); }, 400));
    inproc_net::peer* w = net.add_spectator("late", 90);
    ASSERT_NE(w, nullptr) << "the join completes";
    EXPECT_EQ(w->core.frames().configstrings().at(33), first_map)
        << "the join is the delayed level's";
    EXPECT_GE(expect_same_world(*admin, *w), 1) << "and so are its frames";
    // Then "changing" reaches the delayed stream, and the spectator goes back to the lobby.
    ASSERT_TRUE(net.run_until(
        [&] { return net.slot_of(*w) != 0 && !is_spectator(net.px.slot(net.slot_of(*w))); }, 400));
    expect_same_world(*admin, *w);
}

// The spectator's frame holds the player's entities numbered below some number, each equal to
// the player's, and no other: what a frame cut short in entity-number order leaves its client.
// The number of entities it holds.
size_t expect_lowest_entities(const client_frame& theirs, const client_frame& mine) {
    size_t held = 0;
    for (const auto& [n, e] : theirs.entities) {
        const auto it = mine.entities.find(n);
        if (it == mine.entities.end()) break;
        EXPECT_TRUE(e == it->second) << "frame " << mine.number << " entity " << n;
        ++held;
    }
    EXPECT_EQ(held, mine.entities.size())
        << "frame " << mine.number << ": a gap in entity-number order or an entity too many";
    return held;
}

// A world of 250 entities, grown through deltas, is too big for one complete frame below 1 400
// bytes. A spectator that joins gets a complete frame of the entities that fit, in entity-number
// order, then deltas from the part it holds that add the ones still missing: it is whole within
// a few frames, and stays whole when it loses a datagram. Nothing it is sent reaches 1 400 bytes.
TEST(SpectatorView, AWorldTooBigForACompleteFrameIsWholeWithinAFewFrames) {
    test::inproc_settings settings;
    settings.game.big_world = true;
    settings.game.debris = 240;
    inproc_net net(settings);
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    net.run(200);  // the debris comes into view a few a frame
    const size_t player_entities = admin->core.frames().latest()->entities.size();
    ASSERT_GE(player_entities, 250u);
    inproc_net::peer* w = net.add_spectator("watcher", 90);
    ASSERT_NE(w, nullptr);
    const size_t received_before = w->received.size();
    net.run(60);

    for (size_t i = received_before; i < w->received.size(); ++i)
        EXPECT_LT(w->received[i].size(), 1400u);
    int32_t first = 0, whole = 0;
    size_t first_held = 0;
    for (const auto& [number, mine] : w->all_frames) {
        if (number < first_game_frame) continue;
        EXPECT_TRUE(mine.valid) << "frame " << number;
        const auto theirs = admin->all_frames.find(number);
        ASSERT_NE(theirs, admin->all_frames.end());
        const size_t held = expect_lowest_entities(theirs->second, mine);
        EXPECT_EQ(mine.player.stats, theirs->second.player.stats);
        if (first == 0) {
            first = number;
            first_held = held;
            EXPECT_EQ(mine.delta, -1) << "its first frame is a complete one";
        }
        if (whole == 0 && held == theirs->second.entities.size()) whole = number;
    }
    ASSERT_NE(first, 0);
    std::printf("[          ] first frame %d held %zu of %zu entities; whole at frame %d\n", first,
                first_held, player_entities, whole);
    EXPECT_LT(first_held, player_entities) << "the complete frame did not fit whole";
    ASSERT_NE(whole, 0) << "never whole";
    EXPECT_LE(whole - first, 4);
    EXPECT_GE(expect_same_world(*admin, *w, whole), 25);

    // One lost datagram: the next frame is a delta from the whole one the spectator named.
    const int32_t lost_after = w->core.frames().latest()->number;
    bool dropped = false;
    w->drop = [&](const std::vector<uint8_t>& d) {
        if (dropped || d.size() < 40 || w->core.frames().latest()->number != lost_after)
            return false;
        dropped = true;
        return true;
    };
    ASSERT_TRUE(net.run_until([&] { return dropped; }, 40));
    w->drop = nullptr;
    net.run(20);
    EXPECT_EQ(w->core.frames().invalid_frames(), 0);
    EXPECT_GE(expect_same_world(*admin, *w, lost_after + 2), 5);
}

// A crowd of 80 that surges together fills the player's frames to 1 000 bytes and more. A
// spectator whose moves take 100 ms to reach the proxy (or 150, or 200) names a frame two or
// three back: its deltas are from there, and they fit whole, as a game server's deltas from such
// a base do. Its complete frames until its moves name one may not fit (a crowd that has moved
// away from its baselines costs more than a datagram holds); from its first delta on, every frame
// is the player's, and nothing it is sent reaches 1 400 bytes.
TEST(SpectatorView, ACrowdWatchedFromAfarIsWholeInEveryFrame) {
    for (const int late_steps : {2, 3, 4}) {
        SCOPED_TRACE("moves " + std::to_string(late_steps * 50) + " ms late");
        test::inproc_settings settings;
        settings.game.lively_player = true;
        settings.game.crowd = 80;
        inproc_net net(settings);
        inproc_net::peer* admin = net.bring_admin_in();
        ASSERT_NE(admin, nullptr);
        inproc_net::peer* w = net.add_spectator("far", 100);
        ASSERT_NE(w, nullptr);
        w->up_latency_steps = late_steps;
        const size_t received_before = w->received.size();
        net.run(200);  // 100 server frames, five surges

        for (size_t i = received_before; i < w->received.size(); ++i)
            EXPECT_LT(w->received[i].size(), 1400u);
        const auto first = w->all_frames.lower_bound(first_game_frame);
        ASSERT_NE(first, w->all_frames.end());
        int32_t first_delta = 0, older_bases = 0;
        for (auto it = first; it != w->all_frames.end(); ++it) {
            if (it->second.delta < 0) continue;
            if (first_delta == 0) first_delta = it->first;
            if (it->first - it->second.delta >= 2) ++older_bases;
        }
        ASSERT_NE(first_delta, 0) << "no delta";
        EXPECT_LE(first_delta - first->first, 4);
        EXPECT_GE(expect_same_world(*admin, *w, first_delta, 100), 90);
        EXPECT_GE(older_bases, 80) << "its frames were deltas from two frames back or more";
        EXPECT_EQ(w->core.frames().invalid_frames(), 0);
    }
}

// With a tenth or a fifth of the datagrams lost each way on the spectator's link, every frame that
// reaches it is whole and the player's: each is a delta from a frame its moves named, or complete.
struct loss_case {
    double loss;
    uint64_t seed;
    bool big_world;
};

void PrintTo(const loss_case& c, std::ostream* os) {
    *os << c.loss * 100 << "% loss, seed " << c.seed << (c.big_world ? ", big world" : "");
}

class SpectatorUnderLoss : public testing::TestWithParam<loss_case> {};

TEST_P(SpectatorUnderLoss, EveryFrameThatArrivesIsWholeAndThePlayers) {
    const loss_case c = GetParam();
    test::inproc_settings settings;
    settings.game.lively_player = true;
    settings.game.big_world = c.big_world;
    inproc_net net(settings);
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 110, c.seed, c.loss);
    ASSERT_NE(w, nullptr) << "the join did not complete";
    // A second one with another fov, often naming the same frames as the first.
    inproc_net::peer* other = net.add_spectator("other", 90, c.seed + 100, c.loss);
    ASSERT_NE(other, nullptr) << "the second join did not complete";
    const int32_t joined_at = admin->core.frames().latest()->number;
    net.run(400);  // 200 server frames

    int arrived = 0;
    for (const auto& [number, mine] : w->all_frames) {
        if (number < first_game_frame) continue;
        EXPECT_TRUE(mine.valid) << "frame " << number << " (a delta of " << mine.delta << ")";
        ++arrived;
    }
    EXPECT_EQ(w->core.frames().invalid_frames(), 0);
    // Once whole (a big world takes a few frames), every frame is the player's.
    int32_t whole = 0;
    for (const auto& [number, mine] : w->all_frames) {
        const auto theirs = admin->all_frames.find(number);
        if (number >= first_game_frame && theirs != admin->all_frames.end() &&
            mine.entities.size() == theirs->second.entities.size()) {
            whole = number;
            break;
        }
    }
    ASSERT_NE(whole, 0);
    const int compared = expect_same_world(*admin, *w, whole);
    const int32_t last = w->all_frames.rbegin()->first;
    std::printf(
        "[          ] loss %.0f%%: %d of the %d frames since the first whole one arrived, "
        "all whole\n",
        c.loss * 100, compared, last - whole + 1);
    EXPECT_GE(compared, static_cast<int>((last - whole + 1) * (1 - c.loss) * 0.8));
    EXPECT_GT(last - joined_at, 100);
    EXPECT_EQ(other->core.frames().invalid_frames(), 0);
    for (const auto& [number, mine] : other->all_frames) {
        if (number >= first_game_frame) {
            EXPECT_TRUE(mine.valid) << "frame " << number;
        }
    }
}

const loss_case loss_cases[] = {
    {0.1, 1, false}, {0.1, 7, false},  {0.1, 42, false}, {0.2, 1, false},
    {0.2, 7, false}, {0.2, 42, false}, {0.1, 5, true},   {0.2, 5, true},
};

INSTANTIATE_TEST_SUITE_P(Seeds, SpectatorUnderLoss, testing::ValuesIn(loss_cases),
                         [](const auto& info) {
                             return "loss_" + std::to_string(int(info.param.loss * 100)) +
                                    "_seed_" + std::to_string(info.param.seed) +
                                    (info.param.big_world ? "_big_world" : "");
                         });

// The frame part of a datagram a client received: its bytes from the Frame on, for comparing what
// two spectators were sent (their headers and reliable blocks differ).
std::vector<uint8_t> frame_bytes(const std::vector<uint8_t>& d) {
    for (const auto& m : test::read_server_messages(std::span<const uint8_t>(d).subspan(8)))
        if (m.type == test::svc::frame) {
            const auto at = std::search(d.begin() + 8, d.end(), m.bytes.begin(), m.bytes.end());
            return std::vector<uint8_t>(at, d.end());
        }
    return {};
}

// Spectators whose moves name the same frame, with the same fov, get the same bytes, built once
// per released datagram; one with another fov gets a datagram of its own.
TEST(SpectatorView, SpectatorsNamingTheSameFrameShareOneDatagram) {
    inproc_net net;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* one = net.add_spectator("one", 90);
    inproc_net::peer* two = net.add_spectator("two", 90);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    net.run(20);
    const size_t one_from = one->received.size(), two_from = two->received.size();
    net.run(40);
    std::map<int32_t, std::vector<uint8_t>> sent_one;
    for (size_t i = one_from; i < one->received.size(); ++i) {
        const auto f = frame_bytes(one->received[i]);
        if (!f.empty()) sent_one[test::read_server_messages(f).front().frame] = f;
    }
    int same = 0;
    for (size_t i = two_from; i < two->received.size(); ++i) {
        const auto f = frame_bytes(two->received[i]);
        if (f.empty()) continue;
        const auto it = sent_one.find(test::read_server_messages(f).front().frame);
        if (it == sent_one.end()) continue;
        EXPECT_EQ(test::to_hex(it->second), test::to_hex(f));
        ++same;
    }
    EXPECT_GE(same, 15);
    EXPECT_EQ(net.px.feed.built_count, 1u) << "one datagram built for both";

    inproc_net::peer* wide = net.add_spectator("wide", 120);
    ASSERT_NE(wide, nullptr);
    net.run(10);
    EXPECT_EQ(net.px.feed.built_count, 2u) << "one per fov";
    net.run(20);
    EXPECT_GE(expect_same_world(*admin, *wide, 0, 120), 10);
    EXPECT_GE(expect_same_world(*admin, *one, 0, 90), 40);
}

// A config string the server changes in the game (a player's skin) reaches a spectator even when
// the datagrams that carry it are lost: it goes on the spectator's reliable channel.
TEST(SpectatorView, AConfigStringChangedInTheGameReachesASpectatorThroughLoss) {
    inproc_net net;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 90);
    ASSERT_NE(w, nullptr);
    net.run(20);

    constexpr int skin = 1317;
    const std::string text = "Zed\\female/athena";
    ASSERT_EQ(w->core.frames().configstrings().count(skin), 0u);
    int dropped = 0;
    w->drop = [&](const std::vector<uint8_t>& d) {
        if (dropped >= 3 || !holds_text(d, text)) return false;
        ++dropped;
        return true;
    };
    net.server.set_configstring(skin, text);
    ASSERT_TRUE(net.run_until(
        [&] {
            const auto& cs = w->core.frames().configstrings();
            return cs.count(skin) && cs.at(skin) == text;
        },
        600))
        << "the spectator never got the skin; datagrams dropped: " << dropped;
    EXPECT_EQ(dropped, 3);
    EXPECT_EQ(admin->core.frames().configstrings().at(skin), text);
    // Whole again after the lost frames, with the player's world.
    w->drop = nullptr;
    const int32_t after = w->core.frames().latest()->number + 3;
    net.run(40);
    EXPECT_GE(expect_same_world(*admin, *w, after), 10);
}

// The server prints on its reliable channel. Each of its lines reaches every spectator once and
// in order, on the spectator's own reliable channel, with datagrams lost on the spectators' links
// and on the player's: a datagram the player lost makes the server send its block again, and the
// spectators, who had the block with its first copy, get it only once.
class ServerPrints : public testing::TestWithParam<uint64_t> {};

std::vector<std::string> frag_lines(const inproc_net::peer& p) {
    std::vector<std::string> out;
    for (const std::string& line : p.core.frames().prints())
        if (line.starts_with("frag ")) out.push_back(line);
    return out;
}

TEST_P(ServerPrints, EachLineReachesEverySpectatorOnceThroughLossOnEveryLink) {
    const uint64_t seed = GetParam();
    constexpr double loss = 0.2;
    inproc_net net;
    inproc_net::peer* admin = net.bring_admin_in(seed, loss);
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* one = net.add_spectator("one", 90, seed + 1, loss);
    ASSERT_NE(one, nullptr);
    inproc_net::peer* two = net.add_spectator("two", 110, seed + 2, loss);
    ASSERT_NE(two, nullptr);
    const int again_before = net.server.blocks_sent_again();

    std::vector<std::string> lines;
    for (int i = 1; i <= 40; ++i) {
        lines.push_back("frag " + std::to_string(i) + "\n");
        net.server.print(1, lines.back());
        net.run(3);
    }
    ASSERT_TRUE(net.run_until(
        [&] {
            return frag_lines(*one).size() >= lines.size() &&
                   frag_lines(*two).size() >= lines.size();
        },
        3000))
        << "one has " << frag_lines(*one).size() << ", two has " << frag_lines(*two).size();
    net.run(60);
    // The player's lost datagrams made the server send blocks again.
    EXPECT_GT(net.server.blocks_sent_again(), again_before);
    EXPECT_EQ(frag_lines(*admin), lines);
    EXPECT_EQ(frag_lines(*one), lines);
    EXPECT_EQ(frag_lines(*two), lines);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ServerPrints, testing::Values(3, 17, 2027),
                         [](const auto& info) { return "seed_" + std::to_string(info.param); });

// A spectator that reads nothing for a while (its link drops everything) has the game's lines
// wait for it, but only up to half of what may wait: the proxy's own word still fits. Here that
// is the level change it is told to follow, which it then follows once its link carries again.
TEST(ServerPrintsHeldBack, ASpectatorThatReadsNothingStillFollowsTheNextLevel) {
    inproc_net net;
    net.px.settings.follow_map_changes = true;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("stalled", 90);
    ASSERT_NE(w, nullptr);
    const int slot = net.slot_of(*w);
    net.run(20);
    w->drop = [](const std::vector<uint8_t>&) { return true; };
    // Long lines, then short ones that fill whatever gap the long ones leave.
    for (int i = 1; i <= 300; ++i) {
        net.server.print(1, "frag " + std::to_string(i) + " " + std::string(100, 'x') + "\n");
        net.run(2);
    }
    for (int i = 1; i <= 60; ++i) {
        net.server.print(1, ".");
        net.run(2);
    }
    ASSERT_GE(frag_lines(*admin).size(), 300u);
    EXPECT_GT(net.px.slot(slot).reliable_buf.size(), max_pending_bytes / 4);

    net.server.change_level("Second Arena", "maps/e2e_second.bsp");
    ASSERT_TRUE(net.run_until([&] { return between_levels(net.px.slot(slot)); }, 400));
    w->drop = nullptr;
    EXPECT_TRUE(
        net.run_until([&] { return inproc_net::in_game_on(*w, "maps/e2e_second.bsp"); }, 3000))
        << "the spectator never reached the next level";
}

// A config string that leaves the delay ring while a spectator is between its config strings and
// its "begin" is not in the join it got: it reaches the spectator once it is in the game.
TEST(SpectatorView, AConfigStringChangedDuringTheJoinReachesTheSpectator) {
    inproc_net net;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    const int player = net.slot_of(*admin);
    ASSERT_TRUE(net.run_until([&] { return net.ring_full(player); }, 2000));
    net.run(20);

    client_core_options o;
    o.name = "joiner";
    o.qport = 3100;
    inproc_net::peer& w = net.add_client(o);
    ASSERT_TRUE(net.reach_lobby(w));
    // The last batch of config strings ends with the command to ask for the baselines: while it
    // is held back, the join stands between its config strings and its baselines.
    bool hold = true;
    bool held = false;
    w.drop = [&](const std::vector<uint8_t>& d) {
        if (!hold || !holds_text(d, "cmd baselines")) return false;
        held = true;
        return true;
    };
    net.type(w, "invuse");
    ASSERT_TRUE(net.run_until([&] { return held; }, 800));

    constexpr int skin = 1318;
    const std::string text = "Ann\\female/jezebel";
    net.server.set_configstring(skin, text);
    // The change goes through the player's ring into the delayed view.
    net.run(4 * net.px.settings.delay + 20);
    ASSERT_EQ(net.px.slot(player).view->configstrings[skin], text + '\0');
    hold = false;
    ASSERT_TRUE(net.run_until(
        [&] {
            const int s = net.slot_of(w);
            return s != 0 && in_watched_game(net.px.slot(s)) && w.core.frames().latest() != nullptr;
        },
        800));
    net.run(20);
    const auto& cs = w.core.frames().configstrings();
    ASSERT_EQ(cs.count(skin), 1u) << "the change never reached the spectator";
    EXPECT_EQ(cs.at(skin), text);
    EXPECT_GE(expect_same_world(*admin, w), 10);
}

}  // namespace
}  // namespace varrow
