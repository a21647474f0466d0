// Listing the demo folder and writing its page.
#include "http/demo_listing.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "http/http_route.hpp"
#include "http/page_text.hpp"

namespace varrow {

namespace {

// A folder handle that closes itself.
struct folder {
    explicit folder(const std::string& path) : dir(::opendir(path.c_str())) {}
    ~folder() {
        // opendir gives null on failure, and closedir must not be handed that.
        if (dir != nullptr) ::closedir(dir);
    }
    // A copy would close the same handle a second time.
    folder(const folder&) = delete;
    folder& operator=(const folder&) = delete;
    DIR* dir;
};

std::string utc_time(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    // The text takes 23 characters and a terminator, as in "1970-01-01 00:00:00 UTC" for 0
    // seconds, so it fits.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

}  // namespace

std::vector<demo_entry> list_demos(const std::string& dir) {
    std::vector<demo_entry> demos;
    folder f(dir);
    if (f.dir == nullptr) return demos;
    while (const dirent* e = ::readdir(f.dir)) {
        // Copied because a later readdir may overwrite the entry.
        const std::string name = e->d_name;
        // Also drops "." and "..", which are too short to be demo names.
        if (!is_demo_name(name)) continue;
        struct stat info {};
        // lstat: a link is not followed out of the folder.
        if (::lstat((dir + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        demos.push_back(
            {name, static_cast<uint64_t>(info.st_size), static_cast<int64_t>(info.st_mtime)});
    }
    // Orders by name, not by modified_s, and has to precede the cut: of 1200 files, the 1000
    // highest names stay.
    std::sort(demos.begin(), demos.end(),
              [](const demo_entry& a, const demo_entry& b) { return a.name > b.name; });
    if (demos.size() > max_listed_demos) demos.resize(max_listed_demos);
    return demos;
}

std::string demo_list_page(const std::vector<demo_entry>& demos, bool recording) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Varrow - recorded "
        "demos</title><style>body{font-family:system-ui,sans-serif;margin:1rem auto;"
        "max-width:56rem;background:#15171c;color:#e6e6e6}a{color:#8ab4f8}td,th{padding:.1rem "
        "1rem .1rem 0;text-align:left}td.n{text-align:right}</style></head>\n<body>"
        "<h1>Recorded demos</h1><p><a href=\"/\">now playing</a></p>";
    // Tested before the list, so without recording the page shows no files even if demos holds
    // some.
    if (!recording) return out + "<p>This proxy is not recording.</p></body></html>\n";
    if (demos.empty()) return out + "<p>No demo has been recorded yet.</p></body></html>\n";
    out += "<table><tr><th>File</th><th>Bytes</th><th>Last written</th></tr>";
    for (const auto& d : demos) {
        // Serves as both link and label. Names from list_demos hold just letters, digits, '-', '_'
        // and the ending, so the link needs no percent-encoding and route_request accepts it.
        const std::string name = html_escaped(d.name);
        out += "<tr><td><a href=\"/demos/" + name + "\">" + name + "</a></td><td class=\"n\">" +
               std::to_string(d.size) + "</td><td>" + utc_time(d.modified_s) + "</td></tr>";
    }
    return out +
           "</table><p>Copy a file into the game's <code>baseq2/demos/</code> and play it "
           "with <code>demomap NAME.dm2</code>.</p></body></html>\n";
}

}  // namespace varrow
