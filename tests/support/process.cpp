// Starting, watching and stopping the proxy binary for end-to-end tests.
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace varrow::test {

namespace {

// Launches a binary in a fresh temporary directory with both output streams captured in files,
// then follows it by polling at this interval. The constructor prepares every string and
// descriptor before the fork, so that the child has only system calls left to make. After that
// running() is the one place that reaps the child, and it keeps the result in status_; the waits,
// the signals and the destructor all go through it. The captured text is read afresh from the
// files on each call, so it can be asked for while the process runs and after it has ended.
constexpr auto poll_interval = 10ms;

std::filesystem::path make_temp_root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varrow-e2e-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and the string then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    return pattern;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as empty text, not as an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int open_capture(const std::filesystem::path& path) {
    // O_CLOEXEC keeps these descriptors out of other programs the test starts. The copies dup2
    // makes in the child do not carry the flag, so the proxy's stdout and stderr survive the exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
    return fd;
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const char* work_dir, int out_fd, int err_fd, char* const argv[],
                             char* const envp[]) {
    // Exit code 126 means the set-up before the exec failed, 127 below that the exec itself did.
    // _exit skips the exit handlers and stream buffers copied from the test.
    if (::chdir(work_dir) != 0) ::_exit(126);
    if (::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0) ::_exit(126);
    // The signal mask and ignored signals are inherited through exec. Without this reset, a test
    // that blocks or ignores SIGINT or SIGTERM would start a proxy that does not react to them.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // Sockets and files of the test itself must not stay open in the proxy.
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv, envp);
    const char message[] = "exec of the proxy binary failed\n";
    // This lands in the captured stderr, which dup2 has already put in place; the length leaves
    // out the closing NUL.
    [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(127);
}

std::string variable_name(const std::string& entry) {
    // An entry with no '=' counts as a name as a whole, since substr then runs to the end.
    return entry.substr(0, entry.find('='));
}

// The test's environment with `extra` laid over it, "NAME=value" each.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // An inherited entry with the same name is left out, not just followed by the new one,
        // because a program given a name twice may read either. With "A=2" in `extra`, an
        // inherited "A=1" goes and "AB=1" stays.
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
            return variable_name(x) == variable_name(entry);
        });
        if (!replaced) entries.push_back(entry);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

exit_status decode(int raw) {
    exit_status s;
    if (WIFEXITED(raw)) {
        s.exited = true;
        s.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        s.signal = WTERMSIG(raw);
    }
    return s;
}

std::optional<std::string> first_line(const std::string& text) {
    const size_t end = text.find('\n');
    // Without a line end the process may still be in the middle of writing: "abc" gives nothing
    // yet, "abc\nde" gives "abc".
    if (end == std::string::npos) return std::nullopt;
    return text.substr(0, end);
}

}  // namespace

std::string varrow_binary() {
#ifdef VARROW_BINARY
    return VARROW_BINARY;
#else
    return {};
#endif
}

proxy_process::proxy_process(launch_options options) {
    // Checked before the temporary directory is made: the destructor does not run when a
    // constructor throws, so nothing would remove it.
    if (options.binary.empty()) throw std::invalid_argument("no proxy binary to run");
    root_ = make_temp_root();
    work_dir_ = root_ / "work";
    stdout_path_ = root_ / "stdout.txt";
    stderr_path_ = root_ / "stderr.txt";
    std::filesystem::create_directory(work_dir_);
    if (options.config) write_file(work_dir_ / "config.cfg", *options.config);

    std::vector<std::string> words{options.binary};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which must not change or go away before the
    // fork. The same holds for `variables` below.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = child_environment(options.environment);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    // Made here because the child must not allocate: another thread of the test may have held the
    // heap's lock at the moment of the fork.
    const std::string dir = work_dir_.string();

    const int out_fd = open_capture(stdout_path_);
    const int err_fd = open_capture(stderr_path_);
    pid_ = ::fork();
    if (pid_ == 0) exec_child(dir.c_str(), out_fd, err_fd, argv.data(), envp.data());
    // Saved at once, since the close calls may overwrite errno.
    const int fork_error = errno;
    ::close(out_fd);
    ::close(err_fd);
    if (pid_ < 0) throw std::system_error(fork_error, std::generic_category(), "fork");
}

proxy_process::~proxy_process() {
    // The process goes first, so that it no longer writes into the directory while that is being
    // removed.
    kill_and_reap();
    if (std::getenv("VARROW_KEEP_E2E_DIRS") != nullptr) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

bool proxy_process::running() {
    // Once a status is stored, waitpid is not called again: the pid is free after reaping and may
    // belong to another process.
    if (status_ || pid_ <= 0) return false;
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == 0) return true;
    // A failing waitpid also counts as the end, with the default status (not exited, code -1,
    // signal 0), so that the waiting loops do not go on for a child that cannot be followed.
    status_ = r == pid_ ? decode(raw) : exit_status{};
    return false;
}

std::optional<std::string> proxy_process::wait_for_banner(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Look once more after the process has ended: it may have printed and exited.
        const bool alive = running();
        if (auto line = first_line(stdout_text())) return line;
        if (!alive || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(poll_interval);
    }
}

bool proxy_process::send_signal(int signal) {
    // A child that ends after this check stays a zombie until running() reaps it, so its pid
    // cannot have passed to another process when kill is called.
    if (!running()) return false;
    return ::kill(pid_, signal) == 0;
}

std::optional<exit_status> proxy_process::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(poll_interval);
    }
    return status_;
}

std::optional<exit_status> proxy_process::stop(int signal, std::chrono::milliseconds timeout) {
    // The result can be ignored: for a process that has already ended, wait_for_exit returns the
    // stored status at once.
    send_signal(signal);
    auto status = wait_for_exit(timeout);
    if (!status) kill_and_reap();
    return status;
}

void proxy_process::kill_and_reap() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    // Waiting is what reaps the child, as the loop calls running(); the limit keeps a destructor
    // from hanging for good.
    wait_for_exit(10s);
}

std::string proxy_process::stdout_text() const {
    return read_file(stdout_path_);
}
std::string proxy_process::stderr_text() const {
    return read_file(stderr_path_);
}

std::string proxy_process::output() const {
    return "--- stdout:\n" + stdout_text() + "--- stderr:\n" + stderr_text();
}

std::optional<banner_ports> parse_banner_ports(const std::string& banner) {
    static const std::regex pattern(R"(clients on UDP port (\d+), servers from UDP port (\d+))");
    std::smatch m;
    // Text around the match is ignored. "clients on UDP port 4000, servers from UDP port 4001"
    // gives 4000 and 4001.
    if (!std::regex_search(banner, m, pattern)) return std::nullopt;
    return banner_ports{std::stoi(m[1].str()), std::stoi(m[2].str())};
}

}  // namespace varrow::test
