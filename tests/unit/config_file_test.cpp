// config.cfg: line numbers, defaults and limits, the MOTD block and the server lines.
#include "core/config_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lobby/menu_layout.hpp"
#include "support/scripted_client.hpp"
#include "support/test_proxy.hpp"

namespace varrow {
namespace {

// A config.cfg from its value lines; labels are written on the skipped lines, as an operator would.
struct config_lines {
    // These defaults read without a warning, so a test can change one line and see only that
    // line's effect. Most also differ from the built-in values, for example 16 slots against 32
    // and delay 50 against 100, which shows that the file was really applied.
    std::string public_host = "10.1.1.1";
    std::string port = "27999";
    std::string maxclients = "16";
    std::string delay = "50";
    std::string password = "secret";
    std::string debug = "false";
    std::string trace_slot = "3";
    std::string game_dir = "baseq2";
    std::vector<std::string> tail;  // line 20 on: MOTD block and server lines

    std::string text() const {
        std::string t = "# Varrow settings\n# public host\n" + public_host + "\n# port\n" + port +
                        "\n# maxclients\n" + maxclients + "\n# delay\n" + delay + "\n# password\n" +
                        password + "\n# debug\n" + debug + "\n# trace slot\n" + trace_slot +
                        "\n# lobby game dir\n" + game_dir + "\n# motd\n# (block)\n";
        for (const auto& line : tail) t += line + "\n";
        return t;
    }
};

// Each test gets its own proxy. The member t must stay declared before px, because the reference
// is bound to a part of it.
struct ConfigFile : testing::Test {
    test::test_proxy t;
    Proxy& px = t.px;
    // Fills the menu before a file is read, so the server lines replace existing entry texts.
    // Tests without a file see these defaults.
    void SetUp() override { menu_defaults(px); }
    // Counts from 1 like the server lines in the file: server 1 is the entry at first_server_entry
    // itself, server 4 the one three places on.
    std::string server_entry(int i) { return px.menu(first_server_entry + i - 1).text; }
};

TEST_F(ConfigFile, EveryValueLineSetsItsSetting) {
    config_lines c;
    c.tail = {"Welcome",
              "to Varrow",
              "",
              "10.0.0.1:27910",
              "10.0.0.2:27911",
              "10.0.0.3:27912",
              "10.0.0.4:27913",
              "ignored after the fourth server line"};
    apply_config(px, c.text());
    const Settings& s = px.settings;
    EXPECT_EQ(s.public_host, "10.1.1.1");
    EXPECT_EQ(s.public_port, "27999");
    EXPECT_EQ(s.client_port, 27999);
    EXPECT_EQ(s.maxclients, 16);
    EXPECT_EQ(s.delay, 50);
    EXPECT_EQ(s.admin_password, "secret");
    EXPECT_FALSE(s.debug);
    EXPECT_EQ(s.trace_slot, 3);
    EXPECT_EQ(s.lobby_game_dir, "baseq2");
    EXPECT_EQ(px.motd(1), "Welcome");
    EXPECT_EQ(px.motd(2), "to Varrow");
    EXPECT_EQ(px.motd(3), "");
    EXPECT_EQ(px.motd(4), "");
    EXPECT_EQ(server_entry(1), "10.0.0.1:27910");
    EXPECT_EQ(server_entry(4), "10.0.0.4:27913");
}

// Blanks at both ends survive, so a password may begin or end with one. It also means that a stray
// blank in the file becomes part of the value.
TEST_F(ConfigFile, LinesAreTakenWholeWithoutTrimming) {
    config_lines c;
    c.public_host = " 10.1.1.1 ";
    c.password = " pass word ";
    apply_config(px, c.text());
    EXPECT_EQ(px.settings.public_host, " 10.1.1.1 ");
    EXPECT_EQ(px.settings.admin_password, " pass word ");
}

// The carriage return has to go before a line is used. If it stayed, "27999\r" would be no number
// and give port 666, and the "\r" line would not count as the empty line that closes the MOTD
// block.
TEST_F(ConfigFile, WindowsLineEndsReadLikeUnixOnes) {
    config_lines c;
    c.tail = {"Hi", "", "1.2.3.4:5"};
    std::string text = c.text();
    std::string crlf;
    // Turns each line feed into a pair and copies other characters unchanged.
    for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    apply_config(px, crlf);
    EXPECT_EQ(px.settings.client_port, 27999);
    EXPECT_EQ(px.settings.admin_password, "secret");
    EXPECT_EQ(px.motd(1), "Hi");
    EXPECT_EQ(server_entry(1), "1.2.3.4:5");
}

struct number_case {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its table.
    const char* name;
    std::string text;
    int32_t expected;
};

class MaxclientsLine : public ConfigFile, public testing::WithParamInterface<number_case> {};
// Only text that is no number, or a number above 128, falls back to 32. Zero and negative numbers
// are kept as written, so code that uses maxclients must cope with 0 and -3.
TEST_P(MaxclientsLine, ParsesWithItsDefaultAndLimit) {
    config_lines c;
    c.maxclients = GetParam().text;
    apply_config(px, c.text());
    EXPECT_EQ(px.settings.maxclients, GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Table, MaxclientsLine,
    testing::Values(number_case{"max", "128", 128}, number_case{"above_max", "129", 32},
                    number_case{"not_a_number", "abc", 32}, number_case{"zero", "0", 0},
                    number_case{"negative", "-3", -3}, number_case{"empty", "", 32}),
    [](const auto& info) { return std::string(info.param.name); });

class DelayLine : public ConfigFile, public testing::WithParamInterface<number_case> {};
// Unlike maxclients, the delay is limited at both ends: 1 and 600 are kept, while 0, -5, 601 and
// text all become 100. A stored delay read from a file is therefore at least 1.
TEST_P(DelayLine, ParsesWithItsDefaultAndLimits) {
    config_lines c;
    c.delay = GetParam().text;
    apply_config(px, c.text());
    EXPECT_EQ(px.settings.delay, GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Table, DelayLine,
                         testing::Values(number_case{"max", "600", 600},
                                         number_case{"above_max", "601", 100},
                                         number_case{"one", "1", 1}, number_case{"zero", "0", 100},
                                         number_case{"negative", "-5", 100},
                                         number_case{"not_a_number", "x", 100}),
                         [](const auto& info) { return std::string(info.param.name); });

class PortLine : public ConfigFile, public testing::WithParamInterface<number_case> {};
// One line feeds two settings that can disagree: for "abc" the client port falls back to 666,
// while public_port still holds "abc".
TEST_P(PortLine, SetsTheClientPortAndKeepsTheText) {
    config_lines c;
    c.port = GetParam().text;
    apply_config(px, c.text());
    EXPECT_EQ(px.settings.client_port, GetParam().expected);
    EXPECT_EQ(px.settings.public_port, GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(Table, PortLine,
                         testing::Values(number_case{"number", "27910", 27910},
                                         number_case{"not_a_number", "abc", 666},
                                         number_case{"empty", "", 666}),
                         [](const auto& info) { return std::string(info.param.name); });

class DebugLine : public ConfigFile,
                  public testing::WithParamInterface<std::pair<std::string, bool>> {};
// Letter case is ignored but blanks are not, so "TRUE" switches debug on while " true" and "true "
// leave it off. Other common spellings such as "yes" or "1" count as false.
TEST_P(DebugLine, IsOnOnlyForTrueInAnyCase) {
    config_lines c;
    c.debug = GetParam().first;
    apply_config(px, c.text());
    EXPECT_EQ(px.settings.debug, GetParam().second);
}
INSTANTIATE_TEST_SUITE_P(Table, DebugLine,
                         testing::Values(std::pair<std::string, bool>{"true", true},
                                         std::pair<std::string, bool>{"TRUE", true},
                                         std::pair<std::string, bool>{"True", true},
                                         std::pair<std::string, bool>{" true", false},
                                         std::pair<std::string, bool>{"true ", false},
                                         std::pair<std::string, bool>{"yes", false},
                                         std::pair<std::string, bool>{"1", false}));

// The fallback for unreadable text is 1, which differs from the built-in 2 that stays when there
// is no file.
TEST_F(ConfigFile, TraceSlotThatIsNotANumberIsOne) {
    config_lines c;
    c.trace_slot = "two";
    apply_config(px, c.text());
    EXPECT_EQ(px.settings.trace_slot, 1);
}

// The reader takes one closing line even after a full block, without looking at whether it is
// empty. Here s1 is used up as that line, the servers move up by one, and the fourth is read past
// the end as empty.
TEST_F(ConfigFile, FourLineMotdBlockLosesTheLineThatClosesIt) {
    config_lines c;
    c.tail = {"m1", "m2", "m3", "m4", "s1", "s2", "s3", "s4"};
    apply_config(px, c.text());
    EXPECT_EQ(px.motd(4), "m4");
    EXPECT_EQ(server_entry(1), "s2");
    EXPECT_EQ(server_entry(2), "s3");
    EXPECT_EQ(server_entry(3), "s4");
    EXPECT_EQ(server_entry(4), "");
}

TEST_F(ConfigFile, EmptyMotdBlockIsClosedByItsFirstLine) {
    config_lines c;
    c.tail = {"", "s1", "s2", "s3", "s4"};
    apply_config(px, c.text());
    EXPECT_EQ(px.motd(1), "");
    EXPECT_EQ(server_entry(1), "s1");
    EXPECT_EQ(server_entry(4), "s4");
}

// Lines past the end count as empty, not as absent. The password and the server entries are
// therefore cleared instead of keeping their defaults, and the trace slot becomes 1, as for any
// text that is no number.
TEST_F(ConfigFile, FileEndingAfterLineNineEmptiesTheRest) {
    apply_config(px, "a\nb\n10.2.2.2\nc\n28000\nd\n12\ne\n30\n");
    const Settings& s = px.settings;
    EXPECT_EQ(s.public_host, "10.2.2.2");
    EXPECT_EQ(s.client_port, 28000);
    EXPECT_EQ(s.maxclients, 12);
    EXPECT_EQ(s.delay, 30);
    EXPECT_EQ(s.admin_password, "");
    EXPECT_EQ(s.lobby_game_dir, "");
    EXPECT_FALSE(s.debug);
    EXPECT_EQ(s.trace_slot, 1);
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(px.motd(j), "");
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(server_entry(i), "");
}

// The text stops right after "s4", so a reader that only accepts lines ended by a line feed would
// lose the fourth server.
TEST_F(ConfigFile, LastLineWithoutLineFeedIsRead) {
    config_lines c;
    c.tail = {"", "s1", "s2", "s3"};
    std::string text = c.text() + "s4";
    apply_config(px, text);
    EXPECT_EQ(server_entry(4), "s4");
}

// Every value line that is not taken as written is named with its text and what is used instead;
// a file read as written gives no warning at all.
struct warning_case {
    const char* name;
    // Applied to lines that already read without a warning. A plain function pointer is enough,
    // because the lambdas in the table capture nothing.
    void (*edit)(config_lines&);
    // The complete list in order, so an additional warning fails the case just as a missing one
    // does.
    std::vector<std::string> expected;
};

// GoogleTest calls this to show the parameter in its output; without it a struct like this would
// be printed as raw bytes.
void PrintTo(const warning_case& c, std::ostream* os) {
    *os << c.name;
}

// Turns the warnings into their texts, so that one vector comparison checks wording, number and
// order together.
std::vector<std::string> described(const std::vector<config_warning>& warnings) {
    std::vector<std::string> out;
    for (const auto& w : warnings) out.push_back(describe(w));
    return out;
}

const std::vector<warning_case> warning_cases = {
    {"as_written", [](config_lines& c) { c.tail = {"Hi", "", "a:1", "b:2", "c:3", "d:4"}; }, {}},
    {"port_with_trailing_blank",
     [](config_lines& c) { c.port = "27911 "; },
     {"line 5: '27911 ' is not a port number; using 666"}},
    {"maxclients_not_a_number",
     [](config_lines& c) { c.maxclients = "lots"; },
     {"line 7: 'lots' is not a number of slots; using 32"}},
    {"maxclients_above_the_table",
     [](config_lines& c) { c.maxclients = "129"; },
     {"line 7: '129' is above 128 slots; using 32"}},
    {"maxclients_zero",
     [](config_lines& c) { c.maxclients = "0"; },
     {"line 7: '0' leaves no slot in use; no client can connect"}},
    {"delay_above_the_ring",
     [](config_lines& c) { c.delay = "601"; },
     {"line 9: '601' is not a delay from 1 to 600 packets; using 100"}},
    {"delay_zero",
     [](config_lines& c) { c.delay = "0"; },
     {"line 9: '0' is not a delay from 1 to 600 packets; using 100"}},
    {"debug_with_leading_blank",
     [](config_lines& c) { c.debug = " true"; },
     {"line 13: ' true' is neither true nor false; using false"}},
    {"debug_false_in_capitals", [](config_lines& c) { c.debug = "FALSE"; }, {}},
    {"trace_slot_not_a_number",
     [](config_lines& c) { c.trace_slot = "two"; },
     {"line 15: 'two' is not a slot number; using 1"}},
    {"traced_slot_outside_the_slots_in_use",
     [](config_lines& c) {
         // Debug has to be on for this warning. In maxclients_zero it is off, and there slot 3
         // with no slot in use brings no second warning.
         c.debug = "true";
         c.maxclients = "4";
         c.trace_slot = "9";
     },
     {"line 15: '9' is neither 0 (senders without a slot) nor a slot from 1 to 4; nothing is "
      "traced"}},
    {"traced_slot_zero_for_senders_without_a_slot",
     [](config_lines& c) {
         // With debug on the slot is checked, and 0 passes although it lies below the first slot.
         c.debug = "true";
         c.trace_slot = "0";
     },
     {}},
    {"fifth_motd_line",
     [](config_lines& c) { c.tail = {"m1", "m2", "m3", "m4", "lost", "a:1", "b:2", "c:3", "d:4"}; },
     {"line 24: 'lost' follows four MOTD lines and closes the block; it is dropped"}},
    {"file_ends_before_the_servers",
     [](config_lines& c) {
         c.tail = {"Hi", "", "a:1"};
     },
     {"line 23: '' is past the end of the file; this and every later setting reads as an empty "
      "line"}},
    {"control_bytes_are_shown",
     [](config_lines& c) { c.port = "27\t9\x01"; },
     {"line 5: '27\\x099\\x01' is not a port number; using 666"}},
    {"warnings_in_line_order",
     [](config_lines& c) {
         // Set in the opposite order to the file, to make plain that the warnings follow the
         // lines.
         c.delay = "x";
         c.port = "y";
     },
     {"line 5: 'y' is not a port number; using 666",
      "line 9: 'x' is not a delay from 1 to 600 packets; using 100"}},
};

class ConfigWarnings : public ConfigFile, public testing::WithParamInterface<warning_case> {};
TEST_P(ConfigWarnings, NameTheLineTheTextAndTheValueUsed) {
    config_lines c;
    // A full tail is needed before the edit: without it each case would also get the warning about
    // the end of the file. Cases about the tail replace it as a whole.
    c.tail = {"Hi", "", "a:1", "b:2", "c:3", "d:4"};
    GetParam().edit(c);
    EXPECT_EQ(described(apply_config(px, c.text())), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Table, ConfigWarnings, testing::ValuesIn(warning_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The file on disk: missing, present, named, unreadable.
struct ConfigOnDisk : ConfigFile {
    std::filesystem::path dir;
    // The base SetUp has to be called here because this override replaces it; otherwise the menu
    // would have no default entries.
    void SetUp() override {
        ConfigFile::SetUp();
        // mkdtemp writes the unique name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/varrow-config-XXXXXX";
        dir = mkdtemp(tmpl);
        px.work_dir = dir.string();
    }
    // Runs after a failed assertion too, so the folder and the files in it do not stay behind.
    void TearDown() override { std::filesystem::remove_all(dir); }
};

// A missing file is no error: found is false, the path that was tried is still reported, and
// nothing is changed. The built-in port 85 and trace slot 2 are not the 666 and 1 used for
// unreadable lines, so an empty file and no file give different results.
TEST_F(ConfigOnDisk, MissingFileKeepsEveryBuiltInValue) {
    const config_result r = read_config(px);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.path, (dir / "config.cfg").string());
    EXPECT_TRUE(r.warnings.empty());
    const Settings& s = px.settings;
    EXPECT_EQ(s.maxclients, 32);
    EXPECT_EQ(s.delay, 100);
    EXPECT_FALSE(s.debug);
    EXPECT_EQ(s.trace_slot, 2);
    EXPECT_EQ(s.client_port, 85);
    EXPECT_EQ(s.public_host, "127.0.0.1");
    EXPECT_EQ(s.public_port, "85");
    EXPECT_EQ(s.lobby_game_dir, "ctf");
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(server_entry(i), "127.0.0.1:27910");
}

TEST_F(ConfigOnDisk, PresentFileIsAppliedWithItsWarnings) {
    config_lines c;
    c.delay = "700";
    c.tail = {"", "a:1", "b:2", "c:3", "d:4"};
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before read_config opens the file.
    std::ofstream(dir / "config.cfg") << c.text();
    const config_result r = read_config(px);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(px.settings.client_port, 27999);
    EXPECT_EQ(px.settings.admin_password, "secret");
    EXPECT_EQ(
        described(r.warnings),
        std::vector<std::string>{"line 9: '700' is not a delay from 1 to 600 packets; using 100"});
}

// A relative name is joined to work_dir, and the result reports the joined path.
TEST_F(ConfigOnDisk, NamedFileIsTakenFromTheWorkingDirectoryOrAsAnAbsolutePath) {
    config_lines c;
    c.port = "27001";
    std::filesystem::create_directory(dir / "etc");
    std::ofstream(dir / "etc" / "proxy.cfg") << c.text();
    const config_result relative = read_config(px, "etc/proxy.cfg");
    EXPECT_TRUE(relative.found);
    EXPECT_EQ(relative.path, px.work_dir + "/etc/proxy.cfg");
    EXPECT_EQ(px.settings.client_port, 27001);

    // A new port number tells the second read from the first, which left 27001 in the same proxy.
    c.port = "27002";
    std::ofstream(dir / "etc" / "proxy.cfg") << c.text();
    // With a working directory that does not exist, the read can only succeed if the absolute path
    // is used by itself.
    px.work_dir = "/nonexistent";
    const config_result absolute = read_config(px, (dir / "etc" / "proxy.cfg").string());
    EXPECT_TRUE(absolute.found);
    EXPECT_EQ(px.settings.client_port, 27002);
}

// Only a missing file is tolerated. One that exists but cannot be read raises proxy_error, whose
// text must carry both the system's reason and the full path.
TEST_F(ConfigOnDisk, UnreadableFileRaisesTheSystemsErrorText) {
    std::filesystem::create_directory(dir / "config.cfg");  // reading a folder fails
    try {
        read_config(px);
        // Reached only if read_config returns. FAIL records the failure and leaves the test, so it
        // does not end up in the catch block below.
        FAIL() << "no error raised";
    } catch (const proxy_error& e) {
        EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find((dir / "config.cfg").string()), std::string::npos)
            << e.what();
    }
}

// The example shipped in examples/, read by the real reader: every setting as its labels say.
TEST_F(ConfigFile, ShippedExampleSetsEverySettingWithoutAWarning) {
    const std::string example = std::string(VARROW_FIXTURES_DIR) + "/../../examples/config.cfg";
    const config_result r = read_config(px, example);
    // Stops here if the example is not found, since the checks below would otherwise compare
    // built-in values.
    ASSERT_TRUE(r.found) << example;
    // 32 slots and a delay of 100 are also what a bad line falls back to; the empty warning list
    // shows that here they were read from the file.
    EXPECT_EQ(described(r.warnings), std::vector<std::string>{});
    const Settings& s = px.settings;
    EXPECT_EQ(s.public_host, "127.0.0.1");
    EXPECT_EQ(s.public_port, "27911");
    EXPECT_EQ(s.client_port, 27911);
    EXPECT_EQ(s.maxclients, 32);
    EXPECT_EQ(s.delay, 100);
    EXPECT_EQ(s.admin_password, "");
    EXPECT_FALSE(s.debug);
    EXPECT_EQ(s.trace_slot, 2);
    EXPECT_EQ(s.lobby_game_dir, "baseq2");
    EXPECT_EQ(px.motd(1), "Welcome to Varrow.");
    EXPECT_EQ(px.motd(2), "Choose Spectate to watch the game.");
    EXPECT_EQ(px.motd(3), "");
    EXPECT_EQ(px.motd(4), "");
    EXPECT_EQ(server_entry(1), "127.0.0.1:27910");
    EXPECT_EQ(server_entry(2), "127.0.0.1:27920");
    EXPECT_EQ(server_entry(3), "127.0.0.1:27930");
    EXPECT_EQ(server_entry(4), "127.0.0.1:27940");
}

// The two example files of a chain of proxies, read by the real reader: B's first server entry
// is A's public address and port, which is what B's admin chooses as its game server.
TEST_F(ConfigFile, ShippedChainExamplesPointProxyBAtProxyA) {
    const std::string dir = std::string(VARROW_FIXTURES_DIR) + "/../../examples/";
    const config_result a = read_config(px, dir + "chain-a.cfg");
    ASSERT_TRUE(a.found);
    EXPECT_EQ(described(a.warnings), std::vector<std::string>{});
    const Settings proxy_a = px.settings;
    const std::string a_first_server = server_entry(1);
    EXPECT_EQ(proxy_a.public_host, "198.51.100.10");
    EXPECT_EQ(proxy_a.client_port, 27911);
    EXPECT_EQ(proxy_a.maxclients, 128);
    EXPECT_EQ(proxy_a.delay, 100);
    EXPECT_EQ(proxy_a.admin_password, "change-me-a");
    EXPECT_FALSE(proxy_a.debug);
    EXPECT_EQ(px.motd(1), "Proxy A: the match server's first relay.");
    EXPECT_EQ(px.motd(2), "Full? Try proxy B at 198.51.100.11:27911.");
    EXPECT_EQ(px.motd(3), "");
    EXPECT_EQ(a_first_server, "198.51.100.20:27910");
    EXPECT_EQ(server_entry(4), "198.51.100.20:27940");

    // A second proxy keeps A's menu and settings intact for the comparison. The fixture prepared
    // only px, so this one needs its own menu_defaults call.
    test::test_proxy other;
    menu_defaults(other.px);
    const config_result b = read_config(other.px, dir + "chain-b.cfg");
    ASSERT_TRUE(b.found);
    EXPECT_EQ(described(b.warnings), std::vector<std::string>{});
    const Settings& proxy_b = other.px.settings;
    EXPECT_EQ(proxy_b.public_host, "198.51.100.11");
    EXPECT_EQ(proxy_b.client_port, 27911);
    EXPECT_EQ(proxy_b.maxclients, 128);
    EXPECT_EQ(proxy_b.delay, 20);
    EXPECT_EQ(proxy_b.admin_password, "change-me-b");
    EXPECT_EQ(other.px.motd(1), "Proxy B: the match, relayed through proxy A.");
    EXPECT_EQ(other.px.motd(2), "");
    EXPECT_EQ(other.px.menu(first_server_entry).text,
              proxy_a.public_host + ":" + proxy_a.public_port);
    EXPECT_EQ(other.px.menu(first_server_entry + 1).text, a_first_server);
}

TEST(AdminPassword, BuiltInIsSixRandomDigits) {
    const std::string a = random_admin_password();
    // The length must hold for small numbers too: a draw of 42 has to come out as "000042".
    ASSERT_EQ(a.size(), 6u);
    for (char ch : a) EXPECT_TRUE(ch >= '0' && ch <= '9');
    // Two draws agree with probability 1e-6 each; five equal draws would mean no randomness.
    bool differs = false;
    for (int i = 0; i < 5 && !differs; ++i) differs = random_admin_password() != a;
    EXPECT_TRUE(differs);
}

// A MOTD line of 1 050 characters made the menu too large for any datagram, and nobody got it:
// each line is cut to what four of them leave room for, with a warning, and the menu reaches a
// lobby client whole.
TEST_F(ConfigFile, ALongMotdLineIsCutWithAWarningAndTheMenuStillArrives) {
    config_lines c;
    // The largest menu a file can ask for: four overlong MOTD lines, the empty line that closes
    // the block, and four addresses of 21 characters, the longest an IPv4 address with a port can
    // be.
    c.tail = {std::string(1050, 'm'),
              std::string(1050, 'o'),
              std::string(1050, 't'),
              std::string(1050, 'd'),
              "",
              "255.255.255.255:65535",
              "255.255.255.255:65535",
              "255.255.255.255:65535",
              "255.255.255.255:65535"};
    const std::vector<config_warning> warnings = apply_config(px, c.text());
    // One warning for each cut line, and none for the closing line or the servers.
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_NE(describe(warnings[0]).find("1050 characters"), std::string::npos)
        << describe(warnings[0]);
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(px.motd(j).size(), motd_line_limit);

    // Set after the file is applied, because apply_config would overwrite it with the 16 from the
    // file.
    px.settings.maxclients = 4;
    test::scripted_client eve(t, "10.0.0.1", 5001);
    const test::client_reply r = eve.enter_lobby(test::userinfo_of("Eve"));
    // A fatal failure inside enter_lobby only leaves that helper, so the test has to stop itself
    // before it uses the reply.
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    bool menu = false;
    for (const test::server_message& m : r.messages) menu = menu || (m.type == 13 && m.index == 5);
    EXPECT_TRUE(menu) << "the menu rides in the answer to begin";
    // The server page, with the longest entries and the four longest lines, fits a datagram with
    // the packet header, the config string's own bytes and a lobby frame.
    eve.state().menu_page = 2;
    const std::string server_page = menu_layout(px, eve.slot());
    EXPECT_NE(server_page.find("255.255.255.255:65535"), std::string::npos);
    // The 8, 4 and 50 bytes around the page add up to 62, so the page itself must stay below 1338
    // bytes. Raising motd_line_limit uses up this room four times over, once per line.
    EXPECT_LT(8 + 4 + server_page.size() + 50, 1400u) << server_page.size();
    // The same bound for what was really sent to clients during this test, not just for the
    // computed page.
    for (const auto& d : t.client.sent) EXPECT_LT(d.bytes.size(), 1400u);
}

}  // namespace
}  // namespace varrow
