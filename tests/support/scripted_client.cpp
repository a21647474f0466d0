// The scripted protocol-34 client and the reply splitter of protocol tests.
#include "support/scripted_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "client_side/client_datagram.hpp"
#include "core/delay_ring.hpp"
#include "core/memory_stream.hpp"
#include "core/slot_reset.hpp"
#include "core/slot_search.hpp"
#include "lobby/menu_layout.hpp"
#include "support/client_console.hpp"
#include "support/client_core.hpp"

namespace varrow::test {

namespace {

// Plays a game client against the proxy inside the test's own process: client_packet builds the
// messages, scripted_client wraps them in a sequenced datagram and hands it straight to the
// proxy's entry point, and the split functions cut the answer into messages. Answers are collected
// in the test proxy's shared list of sent datagrams, which a client reads with two cursors, one
// for the test and one for acknowledging. The calls follow the protocol's order: handshake,
// precache, then "begin", with level_key carried from the second to the third.
constexpr uint8_t unknown_message = 0xFF;

// Whether a message read by the stock client's reader is one of the kinds the lobby sends, whole.
bool lobby_kind(const server_message& m) {
    if (!m.known || m.cut) return false;
    switch (m.type) {
        case svc::print:
        case svc::stufftext:
        case svc::configstring:
        case svc::serverdata:
        case svc::frame:
        case svc::playerinfo:
            return true;
        case svc::spawnbaseline:
        case svc::packetentities:
            // Only the empty forms: no field bits, entity 0.
            return m.bytes.size() == 3 && m.bytes[1] == 0 && m.bytes[2] == 0;
        default:
            return false;
    }
}

// The texts the lobby's messages carry keep their NUL; one cut short lacks it.
bool texts_whole(const server_message& m) {
    // An empty text counts as cut as well, since even an empty string on the wire brings its NUL.
    auto whole = [](const std::string& t) { return !t.empty() && t.back() == '\0'; };
    switch (m.type) {
        case svc::print:
        case svc::stufftext:
        case svc::configstring:
            return whole(m.text);
        case svc::serverdata:
            return whole(m.server_data.game_dir) && whole(m.server_data.map_name);
        default:
            return true;
    }
}

}  // namespace

// Slots are numbered from 1, as 0 means "no slot" in the slot search, so the loop includes the
// last number.
void start_proxy(Proxy& px, int maxclients, std::string admin_password) {
    px.settings.maxclients = maxclients;
    px.settings.admin_password = std::move(admin_password);
    menu_defaults(px);
    for (int i = 1; i <= px.slots_in_use(); ++i) reset_slot(px, i);
}

client_packet& client_packet::command(std::string_view text) {
    command_at_end(text);
    bytes.push_back(0);
    return *this;
}

// Nothing may be added behind this: without a NUL the following bytes would read as part of the
// text.
client_packet& client_packet::command_at_end(std::string_view text) {
    bytes.push_back(clc::stringcmd);
    put_text(bytes, text);
    reliable = true;
    return *this;
}

client_packet& client_packet::userinfo(std::string_view info) {
    bytes.push_back(clc::userinfo);
    put_text(bytes, info);
    bytes.push_back(0);
    reliable = true;
    return *this;
}

// Adds 15 bytes: the type, the check byte, four for the frame and three for each of the three
// commands. A last_frame of -1 goes out as 0xFFFFFFFF, which asks for a frame without delta. The
// packet is not made reliable by it.
client_packet& client_packet::move(int32_t last_frame) {
    bytes.push_back(clc::move);
    bytes.push_back(0x5A);  // check byte
    put_long(bytes, static_cast<uint32_t>(last_frame));
    for (int command = 0; command < 3; ++command) {
        bytes.push_back(0);   // no optional fields
        bytes.push_back(16);  // msec
        bytes.push_back(0);   // light level
    }
    return *this;
}

client_packet& client_packet::raw(const std::vector<uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}

std::vector<server_message> split_messages(const std::vector<uint8_t>& bytes, size_t from) {
    from = std::min(from, bytes.size());
    std::vector<server_message> messages =
        read_server_messages(std::span<const uint8_t>(bytes).subspan(from));
    // Offset of the current message in `bytes`. Starting at 8 with whole messages of 5 and 7
    // bytes, it stands at 20 for the third; if that one is cut, it takes everything from byte 20
    // on.
    size_t at = from;
    for (size_t i = 0; i < messages.size(); ++i) {
        server_message& m = messages[i];
        // Fields that do not belong to the type are set to -1, so a test cannot mistake a leftover
        // value for a received one.
        if (m.type != svc::configstring) m.index = -1;
        if (m.type != svc::print) m.level = -1;
        if (m.type == svc::serverdata) m.text = m.server_data.map_name;  // the lobby's banner
        if (!lobby_kind(m) || !texts_whole(m)) {
            m.type = unknown_message;
            m.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
            messages.resize(i + 1);
            break;
        }
        at += m.bytes.size();
    }
    return messages;
}

client_reply split_reply(const std::vector<uint8_t>& datagram) {
    client_reply r;
    r.size = datagram.size();
    // The top bit is kept, so the sequence of a reliable packet reads as a negative number.
    r.sequence = static_cast<int32_t>(get_long(datagram, 0));
    r.ack = static_cast<int32_t>(get_long(datagram, 4));
    // Messages start at 8 here and not at 10: a datagram toward a client carries no qport.
    r.messages = split_messages(datagram, std::min<size_t>(8, datagram.size()));
    return r;
}

std::string userinfo_of(std::string_view name, std::string_view password) {
    return stock_userinfo(std::string(name), 90, std::string(password));
}

scripted_client::scripted_client(test_proxy& t, std::string ip, int port, uint16_t qport)
    : t_(t), ip_(std::move(ip)), port_(port), address_(addr(ip_, port_)), qport_(qport) {}

int scripted_client::slot() const {
    return find_client_slot(t_.px, address_);
}

// Throws rather than returning slot 0, so a test that expects a connected client stops here.
client_slot& scripted_client::state() {
    const int s = slot();
    if (s == 0)
        throw std::logic_error("the client " + ip_ + ":" + std::to_string(port_) + " has no slot");
    return t_.px.slot(s);
}

// The slot is looked up for each datagram, because a connect or disconnect changes it; a
// getchallenge from a new client goes in with 0.
void scripted_client::send_raw(const std::vector<uint8_t>& datagram) {
    memory_stream d(datagram);
    handle_client_datagram(t_.px, slot(), d, address_);
}

void scripted_client::send(const client_packet& p) {
    // Has its own cursor, so acknowledging a datagram does not take it away from take().
    for (; acked_ < t_.client.sent.size(); ++acked_) {
        const sent_datagram& it = t_.client.sent[acked_];
        if (it.to != address_ || it.bytes.size() < 8) continue;
        // A new connection: the proxy counts from 1 again.
        if (connectionless_text(it.bytes) == "client_connect") received_ = {};
        received_.take(it.bytes);
    }
    // The third packet goes out as 3, or as 0x80000003 when it is reliable. last_sequence_ keeps
    // that top bit.
    const uint32_t sequence =
        static_cast<uint32_t>(next_sequence_++) | (p.reliable ? 0x80000000u : 0u);
    if (p.reliable) sent_parity_ ^= 1;
    last_sequence_ = static_cast<int32_t>(sequence);
    send_raw(client_datagram(sequence, received_.word(), qport_, p.bytes));
}

std::vector<std::vector<uint8_t>> scripted_client::take() {
    std::vector<std::vector<uint8_t>> mine;
    // The cursor also passes datagrams to other addresses; each client has its own, so none are
    // lost to them.
    for (; seen_ < t_.client.sent.size(); ++seen_) {
        const sent_datagram& d = t_.client.sent[seen_];
        if (d.to == address_) mine.push_back(d.bytes);
    }
    return mine;
}

std::vector<uint8_t> scripted_client::take_one() {
    auto all = take();
    if (all.size() != 1) {
        // This does not end the test; the caller goes on with an empty datagram.
        ADD_FAILURE() << ip_ << ":" << port_ << " got " << all.size() << " datagrams, expected one";
        return {};
    }
    return all.front();
}

client_reply scripted_client::exchange(const client_packet& p) {
    // Drops older datagrams, so that take_one counts only the answers to this packet.
    take();
    send(p);
    return split_reply(take_one());
}

std::string scripted_client::try_connect(std::string_view userinfo) {
    take();
    send_text("getchallenge\n");
    const std::string challenge = connectionless_text(take_one());
    EXPECT_TRUE(challenge.starts_with("challenge ")) << challenge;
    // The EXPECT does not return, and std::stoi would throw on a text without a number.
    if (!challenge.starts_with("challenge ")) return {};
    send_text(connect_line(qport_, std::stoi(challenge.substr(10)), std::string(userinfo)));
    const auto replies = take();
    return replies.size() == 1 ? connectionless_text(replies[0]) : std::string();
}

void scripted_client::handshake(std::string_view userinfo) {
    ASSERT_EQ(try_connect(userinfo), "client_connect");
    // Reliable packets are counted per connection. try_connect alone leaves the parity as it was.
    sent_parity_ = 0;
}

void scripted_client::precache() {
    client_reply r = command("new");
    ASSERT_EQ(r.messages.size(), 2u);
    const std::string& stuffed = r.messages[1].text;
    ASSERT_TRUE(stuffed.starts_with("cmd configstrings ")) << stuffed;
    // "cmd configstrings " is 18 characters long. From "cmd configstrings 77 0\n" and its NUL the
    // key is "77", and the next command becomes "configstrings 77 0".
    level_key = stuffed.substr(18, stuffed.find(' ', 18) - 18);
    // "cmd " off the front, the line feed and the NUL off the end.
    std::string next = stuffed.substr(4, stuffed.size() - 6);
    // The last message of an answer names the next command. The limit of 20 ends a proxy that
    // keeps asking for config strings; the check behind the loop then fails.
    for (int batch = 0; next.starts_with("configstrings") && batch < 20; ++batch) {
        r = command(next);
        ASSERT_FALSE(r.messages.empty());
        const std::string& last = r.messages.back().text;
        ASSERT_TRUE(last.starts_with("cmd ")) << last;
        next = last.substr(4, last.size() - 6);
    }
    ASSERT_EQ(next, "baselines " + level_key + " 0");
    r = command(next);
    ASSERT_FALSE(r.messages.empty());
    ASSERT_EQ(r.messages.back().text, "precache " + level_key + "\n" + '\0');
}

client_reply scripted_client::enter_lobby(std::string_view userinfo) {
    handshake(userinfo);
    // An ASSERT in a called function leaves only that function, so its failure has to be asked for
    // here before going on.
    if (testing::Test::HasFatalFailure()) return {};
    precache();
    if (testing::Test::HasFatalFailure()) return {};
    return command("begin " + level_key + "\n");
}

}  // namespace varrow::test
