// Writes seed corpora for the datagram fuzzers from a recorded session (one datagram per line:
// "<s2c|c2s> <seconds> <hex>"), and a few config.cfg and connect-line seeds.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Turns a recorded session into one seed file per datagram and fuzzer. main reads the records in
// order, from_hex turns each hex text into bytes, and write_file stores them in the folder named
// after the fuzzer that will read them. Two handwritten seeds for the text fuzzers follow at the
// end.
std::vector<unsigned char> from_hex(const std::string& hex) {
    std::vector<unsigned char> out;
    // Takes two digits at a time and leaves a lone last one out: "0aff1" gives the bytes 10 and
    // 255. Text that is not hex makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The folder must exist already, since ofstream creates files but no folders. Binary mode keeps
// newline bytes as they are.
void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
    write_file(path, std::vector<unsigned char>(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_seeds <recorded-session.txt> <corpus-root>\n";
        return 2;
    }
    const std::string root = argv[2];
    std::ifstream in(argv[1]);
    std::string direction, seconds, hex;
    int n = 0;
    // Three words separated by white space make a record, so an incomplete one at the end is
    // ignored.
    while (in >> direction >> seconds >> hex) {
        const std::vector<unsigned char> bytes = from_hex(hex);
        // One counter runs over both directions, so a seed's name is its record's place in the
        // session, starting at 0.
        const std::string name = std::to_string(n++);
        if (direction == "s2c") {
            write_file(root + "/fuzz_server_datagram/" + name, bytes);
            // The same real server's datagrams reach a camera.
            write_file(root + "/fuzz_camera_datagram/" + name, bytes);
        } else {
            // Every sender kind gets the client's datagrams: no slot, lobby, player, spectator.
            for (unsigned char sender = 0; sender < 4; ++sender) {
                // The client fuzzer takes its first byte modulo 5 as the sender, so this byte goes
                // before the datagram. Record 17 becomes "17-0" to "17-3".
                std::vector<unsigned char> seed{sender};
                seed.insert(seed.end(), bytes.begin(), bytes.end());
                write_file(root + "/fuzz_client_datagram/" + name + "-" + std::to_string(sender),
                           seed);
            }
        }
    }
    write_text(
        root + "/fuzz_config/example",
        "label\nlabel\n127.0.0.1\nport\n27911\nmax\n32\ndelay\n100\npassword\nsecret\ndebug\n"
        "false\ntrace\n2\ngame\nbaseq2\nmotd\nmotd\nWelcome\n\n10.0.0.1:27910\n10.0.0.2:27910\n"
        "10.0.0.3:27910\n10.0.0.4:27910\n");
    // The NUL is added as a char because one inside the literal would end the string there. The
    // fuzzer splits at it: "name" becomes the key, the rest the info text.
    write_text(
        root + "/fuzz_info_connect/connect",
        std::string("name") + '\0' +
            "connect 34 48578 14650 \"\\fov\\90\\name\\unnamed\\rate\\8000\\skin\\male/grunt\"\n");
    std::cout << n << " recorded datagrams written as seeds\n";
    return 0;
}
