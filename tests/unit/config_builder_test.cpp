// The tests' config.cfg builder read back by the proxy's own reader, so that every value lands on
// the line the proxy takes it from.
#include "support/config_builder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/config_file.hpp"
#include "support/test_proxy.hpp"

namespace varrow::test {
namespace {

// Fills a config_values, renders it with config_text and feeds that text to apply_config on a
// fresh test_proxy, so builder and reader are checked against each other. A value written one line
// off would show up in the wrong setting. Input that the line format cannot hold must be refused
// with an exception before any text exists.
TEST(config_builder, every_value_reaches_its_setting) {
    config_values v;
    v.public_host = "10.1.2.3";
    v.client_port = "31234";
    v.maxclients = "7";
    v.delay = "42";
    v.admin_password = "pw";
    v.debug = "true";
    v.trace_slot = "5";
    v.lobby_game_dir = "baseq2";
    v.motd = {"first", "second"};
    v.servers = {"1.1.1.1:1", "2.2.2.2:2", "3.3.3.3:3", "4.4.4.4:4"};
    test_proxy t;
    apply_config(t.px, config_text(v));
    const Settings& s = t.px.settings;
    EXPECT_EQ(s.public_host, "10.1.2.3");
    EXPECT_EQ(s.public_port, "31234");
    EXPECT_EQ(s.client_port, 31234);
    EXPECT_EQ(s.maxclients, 7);
    EXPECT_EQ(s.delay, 42);
    EXPECT_EQ(s.admin_password, "pw");
    EXPECT_TRUE(s.debug);
    EXPECT_EQ(s.trace_slot, 5);
    EXPECT_EQ(s.lobby_game_dir, "baseq2");
    EXPECT_EQ(t.px.motd(1), "first");
    EXPECT_EQ(t.px.motd(2), "second");
    EXPECT_EQ(t.px.motd(3), "");
    EXPECT_EQ(t.px.menu(7).text, "1.1.1.1:1");
    EXPECT_EQ(t.px.menu(10).text, "4.4.4.4:4");
}

TEST(config_builder, four_motd_lines_are_all_kept) {
    config_values v;
    v.motd = {"a", "b", "c", "d"};
    v.client_port = "30001";
    v.servers = {"1.1.1.1:1", "2.2.2.2:2", "3.3.3.3:3", "4.4.4.4:4"};
    test_proxy t;
    apply_config(t.px, config_text(v));
    EXPECT_EQ(t.px.motd(1), "a");
    EXPECT_EQ(t.px.motd(4), "d");
    EXPECT_EQ(t.px.settings.client_port, 30001);
    EXPECT_EQ(t.px.menu(7).text, "1.1.1.1:1");
    EXPECT_EQ(t.px.menu(10).text, "4.4.4.4:4");
}

// The block has room for four lines, and an empty one would end it early.
TEST(config_builder, refuses_what_the_file_cannot_carry) {
    config_values five;
    five.motd = {"1", "2", "3", "4", "5"};
    EXPECT_THROW(config_text(five), std::invalid_argument);
    config_values empty_line;
    empty_line.motd = {"1", ""};
    EXPECT_THROW(config_text(empty_line), std::invalid_argument);
}

}  // namespace
}  // namespace varrow::test
