// Start-up through its real entry points: the command line, start_up's configuration result
// and the report printed from it, where no socket is needed.
#include "app/startup_report.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/command_line.hpp"
#include "app/process_events.hpp"
#include "support/test_proxy.hpp"
#include "support/trace_support.hpp"

namespace varrow {
namespace {

// A row pairs an argument list with the `command_line` expected from it. Rows that expect `refuse`
// are checked for the action and a non-empty error only, so the remaining columns of such rows are
// never compared.
struct parse_case {
    const char* name;
    std::vector<std::string> arguments;
    command_line::action what;
    std::string config_path;
    bool config_named;
    int idle_interval_ms;
    // Comes last and has a default, so rows without `--record` can leave it out and still demand
    // an empty folder.
    std::string record_dir = {};
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when a parameter is
// printed, in place of a dump of the struct's bytes. It must stay in the same namespace as
// `parse_case`.
void PrintTo(const parse_case& c, std::ostream* os) {
    *os << c.name;
}

using action = command_line::action;

// Options with a value appear both as two arguments and joined by `=`, because either form has to
// give the same result. The interval rows sit on the edges of the range: 100 and 30000 are taken,
// 30001 is refused. An empty or absent value is refused too, and does not fall back to the
// default.
const std::vector<parse_case> parse_cases = {
    {"nothing", {}, action::run, "config.cfg", false, 30000},
    {"config_separate", {"--config", "a.cfg"}, action::run, "a.cfg", true, 30000},
    {"config_joined", {"--config=/etc/v.cfg"}, action::run, "/etc/v.cfg", true, 30000},
    {"config_empty", {"--config="}, action::refuse, "config.cfg", false, 30000},
    {"idle_shortest", {"--idle-interval-ms", "100"}, action::run, "config.cfg", false, 100},
    {"idle_longest", {"--idle-interval-ms=30000"}, action::run, "config.cfg", false, 30000},
    {"idle_above", {"--idle-interval-ms", "30001"}, action::refuse, "config.cfg", false, 30000},
    {"idle_negative", {"--idle-interval-ms", "-500"}, action::refuse, "config.cfg", false, 30000},
    {"idle_hex", {"--idle-interval-ms", "0x200"}, action::refuse, "config.cfg", false, 30000},
    {"idle_missing", {"--idle-interval-ms"}, action::refuse, "config.cfg", false, 30000},
    {"both", {"--idle-interval-ms", "500", "--config", "b.cfg"}, action::run, "b.cfg", true, 500},
    {"unknown_before_help_is_refused",
     {"--bogus", "-h"},
     action::refuse,
     "config.cfg",
     false,
     30000},
    {"version", {"--version"}, action::version, "config.cfg", false, 30000},
    {"single_dash_word", {"-help"}, action::refuse, "config.cfg", false, 30000},
    {"record_separate", {"--record", "demos"}, action::run, "config.cfg", false, 30000, "demos"},
    {"record_joined", {"--record=/srv/q2"}, action::run, "config.cfg", false, 30000, "/srv/q2"},
    {"record_empty", {"--record="}, action::refuse, "config.cfg", false, 30000},
    {"record_missing", {"--record"}, action::refuse, "config.cfg", false, 30000},
};

// The instantiation below registers these cases as `Table/CommandLine`. The plain
// `TEST(CommandLine, ...)` cases further down therefore form a suite of their own, although the
// name in the source is the same.
class CommandLine : public testing::TestWithParam<parse_case> {};

TEST_P(CommandLine, TakesItsOptions) {
    const parse_case& c = GetParam();
    const command_line got = parse_command_line(c.arguments);
    EXPECT_EQ(got.what, c.what);
    // After a refusal only the presence of an error text counts. Its wording is left open, and the
    // other fields are not read.
    if (c.what == action::refuse) {
        EXPECT_FALSE(got.error.empty());
        return;
    }
    EXPECT_EQ(got.config_path, c.config_path);
    EXPECT_EQ(got.config_named, c.config_named);
    EXPECT_EQ(got.idle_interval_ms, c.idle_interval_ms);
    EXPECT_EQ(got.record_dir, c.record_dir);
}

// The row name becomes part of the test name, so each must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CommandLine, testing::ValuesIn(parse_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The flag takes no value, goes with the other options in any order, and is off without it.
TEST(CommandLine, FollowMapChangesIsAFlag) {
    // `follow` is compared for rows that run; in refused rows it has no effect.
    const struct {
        std::vector<std::string> arguments;
        action what;
        bool follow;
    } rows[] = {
        {{}, action::run, false},
        {{"--follow-map-changes"}, action::run, true},
        {{"--config", "m.cfg", "--follow-map-changes", "--idle-interval-ms=200"},
         action::run,
         true},
        {{"--follow-map-changes=yes"}, action::refuse, false},
        {{"--follow-map-change"}, action::refuse, false},
    };
    for (const auto& row : rows) {
        const command_line got = parse_command_line(row.arguments);
        EXPECT_EQ(got.what, row.what) << testing::PrintToString(row.arguments);
        if (row.what == action::run) {
            EXPECT_EQ(got.follow_map_changes, row.follow) << testing::PrintToString(row.arguments);
        }
    }
    // The flag must not swallow or disturb its neighbours: the path given before it still arrives.
    EXPECT_EQ(parse_command_line({"--config", "m.cfg", "--follow-map-changes"}).config_path,
              "m.cfg");
    // The spaces on both sides make this match the option's own entry in the help, not a longer
    // option that begins with the same letters.
    EXPECT_NE(usage_text().find("  --follow-map-changes "), std::string::npos);
}

// --http takes a port, or a numeric IPv4 address and a port; the pages are off without it.
TEST(CommandLine, HttpTakesAPortAndAnOptionalAddress) {
    const struct {
        std::vector<std::string> arguments;
        action what;
        uint32_t ip;
        int port;
    } rows[] = {
        {{}, action::run, 0, 0},
        {{"--http", "8080"}, action::run, 0, 8080},
        {{"--http=127.0.0.1:8080"}, action::run, 0x7F000001u, 8080},
        {{"--http", "0"}, action::run, 0, 0},
        {{"--http", "10.0.0.7:65535"}, action::run, 0x0A000007u, 65535},
        {{"--http", "65536"}, action::refuse, 0, 0},
        {{"--http", "-1"}, action::refuse, 0, 0},
        {{"--http", "localhost:8080"}, action::refuse, 0, 0},
        {{"--http", "127.0.0.1:"}, action::refuse, 0, 0},
        {{"--http", ":8080"}, action::refuse, 0, 0},
        {{"--http", "80 80"}, action::refuse, 0, 0},
        {{"--http"}, action::refuse, 0, 0},
        {{"--http="}, action::refuse, 0, 0},
    };
    for (const auto& row : rows) {
        const command_line got = parse_command_line(row.arguments);
        EXPECT_EQ(got.what, row.what) << testing::PrintToString(row.arguments);
        if (row.what != action::run) continue;
        // Each accepted row with arguments contains `--http`, so a non-empty list means the pages
        // are on. The port cannot tell this: `--http 0` switches them on with port 0, the same
        // number the row without arguments expects.
        EXPECT_EQ(got.http, !row.arguments.empty()) << testing::PrintToString(row.arguments);
        EXPECT_EQ(got.http_where.ip, row.ip) << testing::PrintToString(row.arguments);
        EXPECT_EQ(got.http_where.port, row.port) << testing::PrintToString(row.arguments);
    }
    EXPECT_NE(usage_text().find("  --http [ADDRESS:]PORT "), std::string::npos);
}

// The ports are filled in by hand, so the report is built without a listening socket.
TEST(StartupReport, TheHttpLineNamesThePortAndTheAddress) {
    // Must come before `start_up`, which looks for config.cfg in the current folder.
    test::scoped_work_dir dir;
    test::test_proxy t;
    const config_result config = start_up(t.px, 7);
    // The client port comes first, then the server port, as the full report further down shows.
    startup_ports ports{85, 40000};
    ports.http = true;
    ports.http_port = 8080;
    EXPECT_NE(startup_report(t.px, config, ports)
                  .find("\n  http             TCP port 8080 on every local address: /, "
                        "/status.json, /metrics, /demos/\n"),
              std::string::npos);
    // With an address set, the line names it in place of "every local address". The text searched
    // for ends at the colon, since the list of pages was already compared above.
    ports.http_ip = 0x7F000001u;
    EXPECT_NE(
        startup_report(t.px, config, ports).find("  http             TCP port 8080 on 127.0.0.1:"),
        std::string::npos);
}

TEST(StartupReport, TheReportSaysWhetherSpectatorsFollowMapChanges) {
    test::scoped_work_dir dir;
    test::test_proxy t;
    const config_result config = start_up(t.px, 7);
    // Set after `start_up`, directly in the settings, because no command line is parsed here. The
    // report reads the setting when it is called.
    t.px.settings.follow_map_changes = true;
    const std::string report = startup_report(t.px, config, {85, 40000});
    EXPECT_NE(
        report.find("  map changes      spectators follow the player (--follow-map-changes)\n"),
        std::string::npos)
        << report;
}

// Compares the whole report, so a changed, added or moved line shows up here. The delay line works
// out as (100 - 1) / 10 = 9.9 s.
TEST(StartupReport, WithoutAConfigFileNamesTheFolderAndTheBuiltInValues) {
    test::scoped_work_dir dir;
    test::test_proxy t;
    const config_result config = start_up(t.px, 7);
    EXPECT_FALSE(config.found);
    // Asked for at run time because the working folder is part of the expected text.
    const std::string folder = std::filesystem::current_path().string();
    EXPECT_EQ(
        startup_report(t.px, config, {85, 40000}),
        "Varrow " VARROW_VERSION
        " - a Quake II spectator proxy - clients on UDP port 85, servers from UDP port 40000\n"
        "config: no config.cfg found in " +
            folder +
            "; the built-in settings apply\n"
            "settings in effect:\n"
            "  client port      85 (UDP)\n"
            "  server port      40000 (UDP, chosen by the system)\n"
            "  public address   127.0.0.1:85\n"
            "  maxclients       32\n"
            "  delay            100 packets (spectators trail the player by about 9.9 s at "
            "10 packets a second)\n"
            "  admin password   on, six random digits drawn at this start and not shown\n"
            "  debug            off\n"
            "  game dir         ctf\n"
            "  record           off\n"
            "  map changes      spectators go back to the lobby\n"
            "  http             off\n"
            "  server 1         127.0.0.1:27910\n"
            "  server 2         127.0.0.1:27910\n"
            "  server 3         127.0.0.1:27910\n"
            "  server 4         127.0.0.1:27910\n");
    // The report says that a password was drawn, but the password itself must not appear anywhere
    // in the text.
    EXPECT_EQ(startup_report(t.px, config, {85, 40000}).find(t.px.settings.admin_password),
              std::string::npos);
}

// The lower end of the delay formula: (1 - 1) / 10 gives 0.0 s, so a delay of one packet means no
// lag at all.
TEST(StartupReport, DelayOfOneTrailsByNothing) {
    test::scoped_work_dir dir;
    dir.write_file("config.cfg", test::trace_config(false, 1, 4, 1));
    test::test_proxy t;
    const config_result config = start_up(t.px, 7);
    ASSERT_TRUE(config.found);
    const std::string report = startup_report(t.px, config, {27999, 40000});
    EXPECT_NE(
        report.find("  delay            1 packets (spectators trail the player by about 0.0 s"),
        std::string::npos)
        << report;
}

// A delay in seconds takes over the line, yet the file's packet count is still named, so that a
// reader can see which setting lost.
TEST(StartupReport, ADelayInSecondsReplacesTheFilesDelay) {
    test::scoped_work_dir dir;
    dir.write_file("config.cfg", test::trace_config(false, 1, 4, 1));
    test::test_proxy t;
    const config_result config = start_up(t.px, 7);
    t.px.settings.delay_seconds = 90;
    const std::string report = startup_report(t.px, config, {27999, 40000});
    EXPECT_NE(report.find("  delay            90 s (--delay-seconds; the file's delay of 1 packets "
                          "is not used)\n"),
              std::string::npos)
        << report;
}

TEST(StartupReport, UnreadableConfigFileStopsBeforeTheTraceIsOpened) {
    test::scoped_work_dir dir;
    // A folder named config.cfg exists but cannot be read as a file. That has to be an error,
    // unlike a missing file, which leads to the built-in settings.
    std::filesystem::create_directory(dir.path() / "config.cfg");
    test::test_proxy t;
    EXPECT_THROW(start_up(t.px, 7), proxy_error);
    // The absence of `debug` shows the order of steps: the configuration is read before anything
    // is created for the trace.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "debug"));
}

TEST(StartupReport, NamesTheRecordingFolder) {
    test::scoped_work_dir dir;
    test::test_proxy t;
    const config_result config = start_up(t.px, 7);
    // A non-empty folder replaces the "off" that the full report above shows for recording.
    t.px.demo.dir = "/srv/q2/demos";
    const std::string report = startup_report(t.px, config, {85, 40000});
    EXPECT_NE(report.find("\n  record           what spectators see, one demo file per level, "
                          "into /srv/q2/demos\n"),
              std::string::npos)
        << report;
}

TEST(StartupReport, FormCreateHandsOnTheWarnings) {
    test::scoped_work_dir dir;
    std::string config = test::trace_config(false, 1);
    // Searching with both line breaks matches a line that holds just 2, not a 2 inside another
    // value. Three characters are replaced, so the breaks stay and the line numbers do not shift.
    // If the helper's default delay changes, `find` returns npos and `replace` throws.
    config.replace(config.find("\n2\n"), 3, "\n0x\n");  // the delay line
    dir.write_file("config.cfg", config);
    test::test_proxy t;
    const config_result result = start_up(t.px, 7);
    // An ASSERT, because the next statement indexes the first warning.
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(describe(result.warnings[0]),
              "line 9: '0x' is not a delay from 1 to 600 packets; using 100");
}

}  // namespace
}  // namespace varrow
