// Helpers of the trace tests: a temporary working directory, a config.cfg, datagram bytes built
// field by field, and trace text written line by line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/hex.hpp"

namespace varrow::test {

// A fresh temporary directory, made the process's working directory for the life of the object:
// start-up takes its working directory from the process.
class scoped_work_dir {
  public:
    scoped_work_dir() : previous_(std::filesystem::current_path()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "varrow_test_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary directory";
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~scoped_work_dir() {
        std::filesystem::current_path(previous_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    scoped_work_dir(const scoped_work_dir&) = delete;
    scoped_work_dir& operator=(const scoped_work_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void write_file(const std::string& name, const std::string& content) const {
        std::ofstream(path_ / name, std::ios::binary) << content;
    }

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

// The whole content of a file, byte for byte; empty when it cannot be read.
inline std::string file_content(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A config.cfg, line by line: only the value lines matter, the others are labels.
inline std::string trace_config(bool debug, int trace_slot, int maxclients = 4, int delay = 2) {
    std::string lines[24] = {"Varrow config",
                             "public host:",
                             "127.0.0.1",
                             "public port:",
                             "27999",
                             "max clients:",
                             std::to_string(maxclients),
                             "delay:",
                             std::to_string(delay),
                             "admin password:",
                             "secret",
                             "debug:",
                             debug ? "true" : "false",
                             "trace slot:",
                             std::to_string(trace_slot),
                             "lobby game dir:",
                             "ctf",
                             "motd:",
                             "",
                             "Welcome",
                             "",
                             "127.0.0.1:27910",
                             "127.0.0.1:27911",
                             "127.0.0.1:27912"};
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text + "127.0.0.1:27913\n";
}

// Little-endian datagram bytes, appended field by field.
class wire_bytes {
  public:
    wire_bytes& byte(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    wire_bytes& word(uint32_t v) { return byte(v).byte(v >> 8); }
    wire_bytes& dword(uint32_t v) { return word(v).word(v >> 16); }
    // The bytes of a text as they stand; a NUL goes in only where the text has one.
    wire_bytes& text(std::string_view t) {
        bytes.insert(bytes.end(), t.begin(), t.end());
        return *this;
    }
    wire_bytes& hex(std::string_view h) {
        const std::vector<uint8_t> more = from_hex(h);
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    wire_bytes& fill(size_t n, uint8_t value) {
        bytes.insert(bytes.end(), n, value);
        return *this;
    }

    std::vector<uint8_t> bytes;
};

// Trace text: each line followed by CR LF.
inline std::string crlf_lines(const std::vector<std::string_view>& lines) {
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

}  // namespace varrow::test
