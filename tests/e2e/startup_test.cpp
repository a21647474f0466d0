// End-to-end start-up and shutdown of the built proxy: the command line, the banner and the report
// of the settings in effect, the configuration file's warnings and errors, the bound client port,
// the stop signals, a client port that cannot be had, junk datagrams that must not stop it, and
// the trace followed while it runs.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/config_builder.hpp"
#include "support/process.hpp"
#include "support/udp_peer.hpp"

namespace varrow::test {
namespace {

// Only the configuration text is filled in, so callers that also need command-line options set
// `arguments` on the result afterwards, as the --follow-map-changes test does.
launch_options with_config(const config_values& values) {
    launch_options options;
    options.config = config_text(values);
    return options;
}

// Every setting other than the client port keeps the default that config_values gives it.
launch_options with_client_port(int port) {
    config_values values;
    values.client_port = std::to_string(port);
    return with_config(values);
}

// `config` is left unset, so a proxy launched this way finds no config.cfg in its working
// directory and sees only the arguments.
launch_options with_arguments(std::vector<std::string> arguments) {
    launch_options options;
    options.arguments = std::move(arguments);
    return options;
}

// A proxy started on a free client port that has printed its banner.
struct running_proxy {
    // The order of these three members matters, as they are initialised in the order they are
    // declared: the port goes into the process's configuration, and the process must be running
    // before its banner can be awaited.
    int client_port = free_udp_port();
    proxy_process process{with_client_port(client_port)};
    // Empty when no banner came, so each test asserts it before using `*banner`.
    std::optional<std::string> banner = process.wait_for_banner();
};

// Stops the proxy with `signal` and checks how it ended. The ASSERT returns from this helper only,
// not from the calling test, so a test should call it last or not rely on the exit having been
// clean.
void expect_clean_exit(proxy_process& process, int signal) {
    const auto status = process.stop(signal);
    ASSERT_TRUE(status.has_value()) << "the proxy did not end in time\n" << process.output();
    // A process killed by the signal's default action fails here; the proxy has to handle the
    // signal and exit by itself for the code below to mean anything.
    EXPECT_TRUE(status->exited) << "ended by signal " << status->signal << "\n" << process.output();
    EXPECT_EQ(status->code, 0) << process.output();
}

// Waits until the proxy has read everything queued on `port`; false when it has not in time.
bool wait_until_drained(int port) {
    // 500 tries with 10 ms between them give the proxy about five seconds.
    for (int i = 0; i < 500; ++i) {
        // A queue length that could not be had counts as not drained yet, so the loop tries again
        // instead of taking it for zero.
        const auto queued = udp_receive_queue(port);
        if (queued && *queued == 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(startup, banner_names_version_and_both_ports) {
    running_proxy proxy;
    ASSERT_TRUE(proxy.banner) << proxy.process.output();
    EXPECT_NE(proxy.banner->find("Varrow 0.6"), std::string::npos) << *proxy.banner;
    const auto ports = parse_banner_ports(*proxy.banner);
    ASSERT_TRUE(ports) << *proxy.banner;
    EXPECT_EQ(ports->client, proxy.client_port);
    // The system picks the server port, so the test can only ask for a real port that differs from
    // the client one.
    EXPECT_GT(ports->server, 0);
    EXPECT_NE(ports->server, proxy.client_port);
    expect_clean_exit(proxy.process, SIGTERM);
}

// Tries to bind each port from the test process: EADDRINUSE shows that somebody holds it, and the
// last probe, after the exit, shows that it was the proxy.
TEST(startup, both_ports_are_bound) {
    running_proxy proxy;
    ASSERT_TRUE(proxy.banner) << proxy.process.output();
    const auto ports = parse_banner_ports(*proxy.banner);
    ASSERT_TRUE(ports) << *proxy.banner;
    EXPECT_EQ(loopback_bind_error(proxy.client_port), EADDRINUSE);
    EXPECT_EQ(loopback_bind_error(ports->server), EADDRINUSE);
    expect_clean_exit(proxy.process, SIGTERM);
    // Once the proxy is gone the port is free again, so the probe above did see the proxy.
    EXPECT_EQ(loopback_bind_error(proxy.client_port), 0);
}

TEST(startup, sigterm_ends_with_exit_code_zero) {
    running_proxy proxy;
    ASSERT_TRUE(proxy.banner) << proxy.process.output();
    expect_clean_exit(proxy.process, SIGTERM);
}

TEST(startup, sigint_ends_with_exit_code_zero) {
    running_proxy proxy;
    ASSERT_TRUE(proxy.banner) << proxy.process.output();
    expect_clean_exit(proxy.process, SIGINT);
}

// The peer is declared before the process and so destroyed after it, which keeps the port taken
// for the proxy's whole life.
TEST(startup, taken_client_port_fails_and_names_the_port) {
    udp_peer holder;  // holds 127.0.0.1 at a free port
    proxy_process process(with_client_port(holder.port()));
    const auto status = process.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "the proxy kept running\n" << process.output();
    EXPECT_TRUE(status->exited) << process.output();
    EXPECT_NE(status->code, 0) << process.output();
    // The port number has to appear on stderr, so that the reader of the message knows which port
    // to free.
    EXPECT_NE(process.stderr_text().find(std::to_string(holder.port())), std::string::npos)
        << process.output();
    // The banner stands for a proxy that is ready, so it must not be printed when the bind fails.
    EXPECT_EQ(process.stdout_text().find("Varrow 0.6"), std::string::npos) << process.output();
}

TEST(startup, client_port_out_of_range_fails_and_names_it) {
    config_values values;
    // Port numbers are 16 bits wide and end at 65535. The setting is passed as text, so 70000
    // reaches the proxy unchanged instead of being cut down to a valid port.
    values.client_port = "70000";
    proxy_process process(with_config(values));
    const auto status = process.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "the proxy kept running\n" << process.output();
    EXPECT_TRUE(status->exited) << process.output();
    EXPECT_NE(status->code, 0) << process.output();
    EXPECT_NE(process.stderr_text().find("70000"), std::string::npos) << process.output();
}

TEST(startup, junk_datagrams_leave_it_running) {
    running_proxy proxy;
    ASSERT_TRUE(proxy.banner) << proxy.process.output();
    udp_peer peer;
    // A fixed seed sends the same junk on every run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 rng(34);
    std::uniform_int_distribution<int> byte(0, 255);
    auto junk = [&](size_t n) {
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<uint8_t>(byte(rng));
        return bytes;
    };
    // The sizes run from an empty datagram, which is legal in UDP and must not be taken for a
    // closed socket, to 65000 bytes, just below the 65507 that fit in one IPv4 UDP datagram.
    std::vector<std::vector<uint8_t>> datagrams = {{},       junk(1),    junk(4),
                                                   junk(11), junk(1400), junk(65000)};
    // Connectionless and sequenced-looking heads with garbage behind them.
    auto connectionless = junk(40);
    // Four 0xff bytes are the head that the getchallenge packet in the last test also carries; the
    // 36 bytes behind it stay random, so no known command follows.
    std::fill_n(connectionless.begin(), 4, 0xff);
    datagrams.push_back(connectionless);
    auto sequenced = junk(30);
    // The first eight bytes become zero and the other 22 stay random.
    std::fill_n(sequenced.begin(), 8, 0x00);
    datagrams.push_back(sequenced);
    // Three rounds of eight datagrams make 24, so junk also arrives after earlier junk has been
    // handled.
    for (int round = 0; round < 3; ++round) {
        for (const auto& d : datagrams) peer.send_to(proxy.client_port, d);
    }
    // Without this wait the check that the proxy still runs could pass while the junk was still
    // queued and unread.
    ASSERT_TRUE(wait_until_drained(proxy.client_port)) << proxy.process.output();
    EXPECT_TRUE(proxy.process.running()) << proxy.process.output();
    // The process being alive is not enough: it must also still hold its client port after the
    // junk.
    EXPECT_EQ(loopback_bind_error(proxy.client_port), EADDRINUSE);
    expect_clean_exit(proxy.process, SIGTERM);
}

// The command lines that end at once, with what they print where.
struct command_line_case {
    // Becomes the end of the test's name, where GoogleTest takes only letters, digits and
    // underscores, and it must be unique among the cases.
    const char* name;
    std::vector<std::string> arguments;
    // The cases expect 0 for help and version, 2 for a command line that is wrong in itself, and 1
    // for a well-formed one whose folder cannot be used.
    int code;
    std::string stdout_starts;  // empty: stdout stays empty
    std::string stderr_has;     // empty: stderr stays empty
};

// GoogleTest finds this overload through the namespace of the argument, so it must stay in the
// same one as the struct. Failures then show the case's name instead of the raw bytes of the
// object.
void PrintTo(const command_line_case& c, std::ostream* os) {
    *os << c.name;
}

// Compared character by character with what the proxy prints, so a change to its usage text has to
// be made here too. It must stay above the table of cases, which copies it while the globals are
// initialised in order of definition.
const std::string usage_head =
    "usage: varrow [--config FILE] [--record DIR] [--idle-interval-ms N]\n"
    "              [--delay-seconds S] [--follow-map-changes] [--camera HOST[:PORT]]\n"
    "              [--cameras N] [--camera-password PW] [--camera-name NAME]\n"
    "              [--http [ADDRESS:]PORT] [--help] [--version]\n";

// Values just outside a range pin its limits: 99 for the minimum of 100 ms, and 0 and 1801 around
// 1 to 1800 s. Options are given both as two arguments and joined with '='. The case with x.cfg, a
// file that no one creates, shows that help is answered before a configuration file is needed.
const std::vector<command_line_case> command_line_cases = {
    {"help", {"--help"}, 0, usage_head, ""},
    {"h", {"-h"}, 0, usage_head, ""},
    {"help_after_options", {"--config", "x.cfg", "-h"}, 0, usage_head, ""},
    {"version", {"--version"}, 0, "Varrow " VARROW_VERSION "\n", ""},
    {"unknown_option",
     {"--port=27999"},
     2,
     "",
     "varrow: unknown option '--port=27999'\n" + usage_head},
    {"stray_argument", {"config.cfg"}, 2, "", "varrow: unknown option 'config.cfg'\n" + usage_head},
    {"config_without_file",
     {"--config"},
     2,
     "",
     "varrow: --config needs a file name\n" + usage_head},
    {"record_without_folder",
     {"--record"},
     2,
     "",
     "varrow: --record needs a folder name\n" + usage_head},
    {"record_into_a_file", {"--record", "/dev/null"}, 1, "", "varrow: --record /dev/null: "},
    {"idle_interval_too_short",
     {"--idle-interval-ms", "99"},
     2,
     "",
     "varrow: --idle-interval-ms needs a number of milliseconds from 100 to 30000\n" + usage_head},
    {"idle_interval_not_a_number", {"--idle-interval-ms=5s"}, 2, "", "--idle-interval-ms needs"},
    {"delay_seconds_zero",
     {"--delay-seconds", "0"},
     2,
     "",
     "varrow: --delay-seconds needs a number of seconds from 1 to 1800\n" + usage_head},
    {"delay_seconds_past_half_an_hour", {"--delay-seconds=1801"}, 2, "", "--delay-seconds needs"},
    {"delay_seconds_without_number", {"--delay-seconds"}, 2, "", "--delay-seconds needs"},
    {"delay_seconds_not_a_number", {"--delay-seconds=90s"}, 2, "", "--delay-seconds needs"},
};

class command_line : public testing::TestWithParam<command_line_case> {};

// Runs one command line to its end and checks status, stdout and stderr together, so text on the
// wrong stream fails as well as wrong text.
TEST_P(command_line, ends_with_its_status_and_text) {
    const command_line_case& c = GetParam();
    proxy_process process(with_arguments(c.arguments));
    const auto status = process.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "the proxy kept running\n" << process.output();
    EXPECT_TRUE(status->exited) << process.output();
    EXPECT_EQ(status->code, c.code) << process.output();
    if (c.stdout_starts.empty()) {
        EXPECT_EQ(process.stdout_text(), "");
    } else {
        // rfind with position 0 can match only at the very start, which makes this a prefix test;
        // the help text may go on after the usage lines.
        EXPECT_EQ(process.stdout_text().rfind(c.stdout_starts, 0), 0u) << process.stdout_text();
    }
    if (c.stderr_has.empty()) {
        EXPECT_EQ(process.stderr_text(), "");
    } else {
        // A match anywhere is enough, so a case may give just a part of the message, or stop
        // before a reason that comes from the system, as the /dev/null one does.
        EXPECT_NE(process.stderr_text().find(c.stderr_has), std::string::npos)
            << process.stderr_text();
    }
}

INSTANTIATE_TEST_SUITE_P(cases, command_line, testing::ValuesIn(command_line_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(startup, help_documents_every_option) {
    proxy_process process(with_arguments({"--help"}));
    ASSERT_TRUE(process.wait_for_exit().has_value());
    const std::string text = process.stdout_text();
    for (const char* option : {"--config FILE", "--idle-interval-ms N", "--follow-map-changes",
                               "-h, --help", "--version"}) {
        // The two blanks in front tie the match to the list of options: in the usage lines each
        // option follows a '[', so being named there does not count as being documented.
        EXPECT_NE(text.find(std::string("  ") + option), std::string::npos) << option << "\n"
                                                                            << text;
    }
}

// Waits until stdout holds `text`; false when it does not in time.
bool wait_for_stdout(proxy_process& process, const std::string& text) {
    // Gives up after about five seconds, that is 500 looks 10 ms apart.
    for (int i = 0; i < 500; ++i) {
        if (process.stdout_text().find(text) != std::string::npos) return true;
        // Looks once more after the process has ended, as the text may have been written between
        // the first look and the exit. There is no point in waiting longer, since no more output
        // can come.
        if (!process.running()) return process.stdout_text().find(text) != std::string::npos;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The report's line for one setting: its name, padded, and its value.
std::string report_line(const std::string& name, const std::string& value) {
    std::string padded = "  " + name;
    // Values start after 19 characters: "  client port" is 13 long and gets 6 blanks. resize also
    // cuts, so a name longer than 17 characters would lose its end.
    padded.resize(19, ' ');
    return padded + value + "\n";
}

// The start of that line, for values with more behind them.
std::string report_start(const std::string& name, const std::string& value) {
    // Drops the newline that report_line puts at the end, so that more text may follow the value.
    const std::string line = report_line(name, value);
    return line.substr(0, line.size() - 1);
}

// Gives most settings a value of its own and compares the whole of stdout, so a missing, extra or
// reordered line fails, and not just a wrong value.
TEST(startup, reports_the_file_read_and_the_settings_in_effect) {
    config_values values;
    values.client_port = std::to_string(free_udp_port());
    values.maxclients = "16";
    // 51 packets have 50 gaps between them, which at 10 packets a second is the 5.0 s expected in
    // the report below, not 5.1 s.
    values.delay = "51";
    // A word that occurs nowhere else in the output, so the search for it at the end would find a
    // leaked password.
    values.admin_password = "hunter2-secret";
    values.debug = "true";
    values.trace_slot = "3";
    values.lobby_game_dir = "baseq2";
    values.servers = {"10.0.0.1:27910", "10.0.0.2:27911", "10.0.0.3:27912", "10.0.0.4:27913"};
    proxy_process process(with_config(values));
    const auto banner = process.wait_for_banner();
    ASSERT_TRUE(banner) << process.output();
    // The line of server 4 is the last of the report. The banner comes earlier, so reading stdout
    // right after it could catch the report half written.
    ASSERT_TRUE(wait_for_stdout(process, "server 4")) << process.output();
    // The server port is not in the configuration; the banner is where the test learns the number
    // to expect in the report.
    const auto ports = parse_banner_ports(*banner);
    ASSERT_TRUE(ports) << *banner;
    const std::string out = process.stdout_text();
    // The proxy reports resolved paths, so links in the path of the temporary folder have to be
    // resolved here too before comparing.
    const std::string dir = std::filesystem::canonical(process.work_dir()).string();
    const std::vector<std::string> expected = {
        "config: read " + dir + "/config.cfg\n",
        "settings in effect:\n",
        report_line("client port", values.client_port + " (UDP)"),
        report_line("server port", std::to_string(ports->server) + " (UDP, chosen by the system)"),
        report_line("public address", "127.0.0.1:" + values.client_port),
        report_line("maxclients", "16"),
        report_line("delay",
                    "51 packets (spectators trail the player by about 5.0 s at 10 "
                    "packets a second)"),
        report_line("admin password", "on"),
        report_line("debug", "on, tracing slot 3 to " + dir + "/debug/log.txt"),
        report_line("game dir", "baseq2"),
        report_line("record", "off"),
        report_line("map changes", "spectators go back to the lobby"),
        report_line("http", "off"),
        report_line("server 1", "10.0.0.1:27910"),
        report_line("server 2", "10.0.0.2:27911"),
        report_line("server 3", "10.0.0.3:27912"),
        report_line("server 4", "10.0.0.4:27913"),
    };
    std::string block;
    for (const auto& line : expected) block += line;
    EXPECT_EQ(out, *banner + "\n" + block) << out;
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    // All these settings are valid, so none of them may cause a warning.
    EXPECT_EQ(process.stderr_text(), "");
    expect_clean_exit(process, SIGTERM);
}

// The counterpart of the "map changes" line in the test above: the same report line changes its
// text when the option is given.
TEST(startup, follow_map_changes_is_reported_in_the_settings) {
    config_values values;
    values.client_port = std::to_string(free_udp_port());
    launch_options options = with_config(values);
    options.arguments = {"--follow-map-changes"};
    proxy_process process(options);
    ASSERT_TRUE(process.wait_for_banner()) << process.output();
    ASSERT_TRUE(wait_for_stdout(process, "server 4")) << process.output();
    EXPECT_NE(process.stdout_text().find(report_line(
                  "map changes", "spectators follow the player (--follow-map-changes)")),
              std::string::npos)
        << process.stdout_text();
    EXPECT_EQ(process.stderr_text(), "");
    expect_clean_exit(process, SIGTERM);
}

TEST(startup, empty_password_line_reports_admin_access_off) {
    config_values values;
    values.client_port = std::to_string(free_udp_port());
    // An empty password turns admin access off, and the report says which line of the file caused
    // it. This differs from having no file at all, where a random password is drawn.
    values.admin_password = "";
    proxy_process process(with_config(values));
    ASSERT_TRUE(process.wait_for_banner()) << process.output();
    ASSERT_TRUE(wait_for_stdout(process, "server 4")) << process.output();
    EXPECT_NE(process.stdout_text().find(report_line("admin password", "off (line 11 is empty)")),
              std::string::npos)
        << process.stdout_text();
    EXPECT_NE(process.stdout_text().find(report_line("debug", "off")), std::string::npos);
    expect_clean_exit(process, SIGTERM);
}

// Without config.cfg the built-in client port is 85: as root the proxy starts and says that the
// built-in values apply, otherwise the port is refused and the reason names the missing file.
TEST(startup, without_a_config_file_names_the_folder_and_the_built_in_values) {
    // Only a port in use skips the test. A probe refused for lack of rights goes on, because that
    // is the case the branch without a banner checks.
    if (loopback_bind_error(85) == EADDRINUSE) GTEST_SKIP() << "port 85 is taken on this machine";
    launch_options options;  // no config.cfg
    proxy_process process(options);
    const std::string dir = std::filesystem::canonical(process.work_dir()).string();
    const auto banner = process.wait_for_banner();
    // Ports below 1024 normally need privileges, so an ordinary user ends up here: the proxy must
    // exit with 1, name port 85 and say that the number came from the built-in values and not from
    // a file.
    if (!banner) {
        const auto status = process.wait_for_exit();
        ASSERT_TRUE(status.has_value()) << process.output();
        EXPECT_EQ(status->code, 1) << process.output();
        EXPECT_NE(process.stderr_text().find("cannot bind UDP port 85"), std::string::npos)
            << process.output();
        EXPECT_NE(
            process.stderr_text().find("the built-in port, as " + dir + "/config.cfg is missing"),
            std::string::npos)
            << process.output();
        return;
    }
    // From here on the proxy did get port 85, and the report has to show the built-in value of
    // each setting checked.
    ASSERT_TRUE(wait_for_stdout(process, "server 4")) << process.output();
    const std::string out = process.stdout_text();
    EXPECT_NE(out.find("config: no config.cfg found in " + dir + "; the built-in settings apply\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(report_line("client port", "85 (UDP)")), std::string::npos) << out;
    EXPECT_NE(out.find(report_line("maxclients", "32")), std::string::npos) << out;
    // The drawn password itself is kept out of the report, which only says that there is one.
    EXPECT_NE(out.find(report_line("admin password",
                                   "on, six random digits drawn at this start and not shown")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(report_line("game dir", "ctf")), std::string::npos) << out;
    EXPECT_NE(out.find(report_line("server 1", "127.0.0.1:27910")), std::string::npos) << out;
    expect_clean_exit(process, SIGTERM);
}

TEST(startup, config_lines_not_taken_as_written_are_warned_about_and_it_runs_on) {
    config_values values;
    values.client_port = std::to_string(free_udp_port());
    // One past the largest delay. The proxy falls back to the default of 100 and does not clamp to
    // 600, as the warning and the report both show.
    values.delay = "601";
    values.debug = "yes";
    proxy_process process(with_config(values));
    ASSERT_TRUE(process.wait_for_banner()) << process.output();
    const std::string path =
        std::filesystem::canonical(process.work_dir()).string() + "/config.cfg";
    // Comparing all of stderr also proves that the other lines of the file raise no warning and
    // that the two come in the order of their lines, 9 before 13.
    EXPECT_EQ(process.stderr_text(),
              "varrow: " + path +
                  " line 9: '601' is not a delay from 1 to 600 packets; using 100\n" +
                  "varrow: " + path + " line 13: 'yes' is neither true nor false; using false\n");
    ASSERT_TRUE(wait_for_stdout(process, "server 4")) << process.output();
    // Only the start of the line is compared, as the delay in seconds follows in the brackets.
    EXPECT_NE(process.stdout_text().find(report_start("delay", "100 packets (")),
              std::string::npos);
    expect_clean_exit(process, SIGTERM);
}

// A port line with a trailing blank is not a port number: the warning says so before the proxy
// goes on to port 666 (which a test cannot count on getting).
TEST(startup, port_line_with_a_trailing_blank_is_warned_about) {
    config_values values;
    values.client_port = "27911 ";
    proxy_process process(with_config(values));
    // May well come back empty, as port 666 can be refused or taken. The wait still matters: by
    // its end the warning is on stderr.
    const auto banner = process.wait_for_banner(5s);
    const std::string path =
        std::filesystem::canonical(process.work_dir()).string() + "/config.cfg";
    // Matched at the very start of stderr, so the warning must come first; a failure to get port
    // 666 may add its own message after it.
    EXPECT_EQ(process.stderr_text().rfind(
                  "varrow: " + path + " line 5: '27911 ' is not a port number; using 666\n", 0),
              0u)
        << process.output();
    if (banner) {
        EXPECT_NE(banner->find("clients on UDP port 666,"), std::string::npos) << *banner;
        expect_clean_exit(process, SIGTERM);
    }
}

// Zero is a number but no usable port, since binding to it would make the system choose one. So it
// stops the start, unlike the unreadable port line above, which is replaced by 666.
TEST(startup, port_zero_is_refused) {
    config_values values;
    values.client_port = "0";
    proxy_process process(with_config(values));
    const auto status = process.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "the proxy kept running\n" << process.output();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 1) << process.output();
    // The message has to lead to the line of the file as well as name the value.
    EXPECT_NE(process.stderr_text().find("line 5 of "), std::string::npos) << process.output();
    EXPECT_NE(process.stderr_text().find("'0' is not a port from 1 to 65535"), std::string::npos)
        << process.output();
    EXPECT_EQ(process.stdout_text(), "");
}

// A configuration file that is there but cannot be read, or a named one that is not there, stops
// the start with status 1 and the reason; the proxy never runs on the built-in values instead.
struct config_failure_case {
    // Used as the end of the test's name, so the same limits hold as for command_line_case.
    const char* name;
    std::vector<std::string> arguments;
    std::string reason;  // after the path
};

void PrintTo(const config_failure_case& c, std::ostream* os) {
    *os << c.name;
}

class config_failure : public testing::TestWithParam<config_failure_case> {};

TEST_P(config_failure, stops_with_status_one_and_the_reason) {
    launch_options options;
    // A good config.cfg lies in the working directory in every case. A proxy that fell back to it
    // when the named file fails would start and print to stdout, which the last check catches.
    options.config = config_text(config_values{});
    options.arguments = GetParam().arguments;
    proxy_process process(options);
    const auto status = process.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "the proxy kept running\n" << process.output();
    EXPECT_TRUE(status->exited) << process.output();
    EXPECT_EQ(status->code, 1) << process.output();
    EXPECT_NE(process.stderr_text().find(GetParam().reason), std::string::npos) << process.output();
    EXPECT_EQ(process.stdout_text(), "");
}

// The three cases fail in different ways: a path that opens but is no file, one that does not
// exist, and one that treats a file as a folder. The reasons begin with the end of the path, so
// the message must name the file as well.
INSTANTIATE_TEST_SUITE_P(
    cases, config_failure,
    testing::Values(config_failure_case{"a_folder", {"--config", "."}, "/.: Is a directory"},
                    config_failure_case{"a_named_file_that_is_missing",
                                        {"--config", "missing.cfg"},
                                        "/missing.cfg: no such file"},
                    config_failure_case{"inside_a_file",
                                        {"--config=config.cfg/x"},
                                        "/config.cfg/x: Not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(startup, named_config_file_is_read) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/varrow-named-config-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::filesystem::path named = std::filesystem::path(folder) / "named.cfg";
    const int port = free_udp_port();
    config_values values;
    values.client_port = std::to_string(port);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the proxy starts.
    std::ofstream(named) << config_text(values);
    launch_options options;  // the working directory has no config.cfg
    // An absolute path, as the proxy runs in a working directory of its own.
    options.arguments = {"--config", named.string()};
    {
        // The inner block ends the process before its configuration folder is removed.
        proxy_process process(options);
        const auto banner = process.wait_for_banner();
        ASSERT_TRUE(banner) << process.output();
        const auto ports = parse_banner_ports(*banner);
        ASSERT_TRUE(ports) << *banner;
        // The port stands only in the named file, so seeing it in the banner proves that the file
        // was used and not just mentioned.
        EXPECT_EQ(ports->client, port);
        ASSERT_TRUE(wait_for_stdout(process, "server 4")) << process.output();
        EXPECT_NE(process.stdout_text().find("config: read " + named.string() + "\n"),
                  std::string::npos)
            << process.stdout_text();
        expect_clean_exit(process, SIGTERM);
    }
    std::filesystem::remove_all(folder);
}

TEST(startup, sighup_ends_with_exit_code_zero_and_the_trace_written) {
    config_values values;
    values.client_port = std::to_string(free_udp_port());
    values.debug = "true";
    values.trace_slot = "0";
    proxy_process process(with_config(values));
    ASSERT_TRUE(process.wait_for_banner()) << process.output();
    const std::filesystem::path log = process.work_dir() / "debug" / "log.txt";
    // Opens the log afresh on each call and returns what is there now, or an empty string while
    // the file does not exist. Binary mode keeps the "\r\n" line ends that are checked below.
    auto content = [&] {
        std::ifstream in(log, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // A newcomer's first getchallenge comes from an address without a slot: slot 0, the traced
    // one. Its block is in the file while the proxy still runs, as `tail -f` would show it.
    udp_peer newcomer;
    std::vector<uint8_t> getchallenge = {0xff, 0xff, 0xff, 0xff};
    for (char c : std::string("getchallenge\n")) getchallenge.push_back(static_cast<uint8_t>(c));
    newcomer.send_to(std::stoi(values.client_port), getchallenge);
    std::string running;
    // Polls for about two seconds, 200 times 10 ms, since the proxy handles the packet and writes
    // the trace in its own time.
    for (int i = 0; i < 200 && running.find("getchallenge") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
        running = content();
    }
    EXPECT_NE(running.find("getchallenge"), std::string::npos) << running;
    // A whole block ends in "}\r\n", three bytes, so in a file of 120 bytes the last one must
    // start at 117. Anything behind it would be the beginning of an unfinished block.
    EXPECT_EQ(running.rfind("}\r\n"), running.size() - 3) << "a block is cut short: " << running;
    expect_clean_exit(process, SIGHUP);
    const std::string after = content();
    // What was in the file during the run must still be its beginning afterwards: the shutdown may
    // append to the trace but not rewrite or truncate it.
    EXPECT_EQ(after.rfind(running, 0), 0u) << after;
}

}  // namespace
}  // namespace varrow::test
