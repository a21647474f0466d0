// The trace file: a buffered writer, flushed after every block, that reports its first error and
// then falls silent.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace varrow {

class trace_file {
  public:
    trace_file() = default;
    trace_file(const trace_file&) = delete;
    trace_file& operator=(const trace_file&) = delete;
    ~trace_file() { close(); }

    // Creates the file, or empties an earlier one, making its folder when that is missing. A
    // failure is reported on stderr with the system's error text and leaves the trace closed.
    void open(const std::string& path);
    bool is_open() const { return file_ != nullptr; }
    // Appends through the writer's buffer; nothing is flushed here. A write error is reported
    // and closes the trace, so later writes do nothing.
    void write(std::string_view text);
    // Hands what the buffer holds to the file, so that a reader following it sees whole blocks;
    // an error is handled as in write().
    void flush();
    // Hands what the buffer still holds to the file and closes it; a failure is reported.
    void close();

  private:
    void fail(int error);

    std::FILE* file_ = nullptr;
    std::string path_;
};

}  // namespace varrow
