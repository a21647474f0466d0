// The demo files in the recording folder as /demos/ lists them, and the listing's page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varrow {

struct demo_entry {
    std::string name;
    uint64_t size = 0;
    int64_t modified_s = 0;  // seconds since the Unix epoch
};

// No more files than this are listed, the newest names first.
inline constexpr size_t max_listed_demos = 1000;

// The regular files of `dir` whose names the recorder could have given (is_demo_name), newest
// name first; links and anything else are left out. Empty when the folder cannot be read.
std::vector<demo_entry> list_demos(const std::string& dir);

// The listing page: a table of names (each a link to the file), sizes and dates (UTC).
std::string demo_list_page(const std::vector<demo_entry>& demos, bool recording);

}  // namespace varrow
