// End-to-end test of the status reply with a real server browser: Debian's qstat (installed as
// quakestat) queries the built proxy as a Quake II server while two lobby clients are connected.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/e2e_proxy.hpp"
#include "support/q2_client.hpp"

namespace varrow::test {
namespace {

// The qstat binary on PATH: Debian installs it as quakestat, other systems as qstat.
std::optional<std::string> find_qstat() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    for (const std::string name : {"quakestat", "qstat"}) {
        std::istringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
    }
    return std::nullopt;
}

struct command_result {
    std::string output;
    int status = -1;
};

// Runs a command line and collects its standard output; qstat bounds its own run with -timeout.
command_result run(const std::string& command) {
    command_result r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    r.status = ::pclose(pipe);
    return r;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    return fields;
}

TEST(qstat, parses_the_status_reply_with_two_players) {
    const auto qstat = find_qstat();
    if (!qstat)
        GTEST_SKIP() << "qstat is not installed (Debian package qstat, binary quakestat); "
                        "scripts/install-test-tools installs it";

    config_values values;
    values.maxclients = "6";
    e2e_proxy proxy(values);
    ASSERT_TRUE(proxy.started()) << proxy.output();
    client_options alice_options;
    alice_options.name = "alice";
    q2_client alice(proxy.port(), alice_options);
    ASSERT_TRUE(alice.handshake());
    client_options bob_options;
    bob_options.name = "bob";
    q2_client bob(proxy.port(), bob_options);
    ASSERT_TRUE(bob.handshake());

    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    const auto result = run(*qstat + " -q2s " + address + " -R -P -raw , -timeout 5 2>&1");
    ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.output;
    const auto lines = lines_of(result.output);
    ASSERT_GE(lines.size(), 4u) << result.output;

    // The server line: type, address, host name, map, max players, players, ping, retries.
    const auto server = fields_of(lines[0]);
    ASSERT_GE(server.size(), 6u) << lines[0];
    EXPECT_EQ(server[0], "Q2S");
    EXPECT_EQ(server[1], address);
    EXPECT_EQ(server[2].rfind("Varrow ", 0), 0u) << server[2];
    EXPECT_NE(server[2].find(" (beta) 0.6"), std::string::npos) << server[2];
    EXPECT_EQ(server[3], "q2dm1");
    EXPECT_EQ(server[4], "6");
    EXPECT_EQ(server[5], "2");
    EXPECT_EQ(lines[1], "game=pooy") << result.output;

    // One line a player: name, frags, ping.
    std::vector<std::string> names;
    for (size_t i = 2; i < lines.size(); ++i) names.push_back(fields_of(lines[i]).at(0));
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob"})) << result.output;
}

}  // namespace
}  // namespace varrow::test
