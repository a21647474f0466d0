// Creating, writing and closing the trace file, with its errors reported on stderr.
#include "core/trace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace varrow {

namespace {

void report(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "trace file %s: %s\n", path.c_str(), reason.c_str());
}

// Makes the folder of `path` when it is missing; false after reporting why it could not.
bool make_folder(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) return true;
    std::error_code ec;
    if (std::filesystem::exists(folder, ec)) return true;
    std::filesystem::create_directories(folder, ec);
    if (!ec) return true;
    report(folder.string(), ec.message());
    return false;
}

}  // namespace

void trace_file::open(const std::string& path) {
    close();
    path_ = path;
    if (!make_folder(path)) return;
    // Readable by the proxy's user alone: the trace holds what its clients send.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        report(path_, std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return;
    }
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        report(path_, std::strerror(errno));
        ::close(fd);
    }
}

void trace_file::write(std::string_view text) {
    if (!file_) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) fail(errno);
}

void trace_file::flush() {
    if (!file_) return;
    errno = 0;
    if (std::fflush(file_) != 0) fail(errno);
}

void trace_file::close() {
    if (!file_) return;
    std::FILE* file = file_;
    file_ = nullptr;
    // A flush of all streams elsewhere may have met the error first and left only the flag.
    const bool failed_before = std::ferror(file) != 0;
    errno = 0;
    const bool failed_now = std::fclose(file) != 0;
    if (!failed_before && !failed_now) return;
    report(path_, std::strerror(errno != 0 ? errno : EIO));
}

void trace_file::fail(int error) {
    report(path_, std::strerror(error));
    // What is still buffered would fail the same way; it is dropped without a second report.
    std::FILE* file = file_;
    file_ = nullptr;
    std::fclose(file);
}

}  // namespace varrow
