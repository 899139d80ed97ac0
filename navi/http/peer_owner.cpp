#include "navi/http/peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace http {

namespace {

typedef boost::asio::ip::tcp tcp;

// An address as the tables print it: each 32-bit word of the address bytes in
// the machine's order, as eight upper-case hex digits, then ":" and the port
// as four.  An IPv4 address in the IPv6 table is the IPv4-mapped form.
std::string table_form(const tcp::endpoint& ep, bool v6) {
    unsigned char bytes[16] = {};
    std::size_t len = 4;
    if (v6) {
        len = 16;
        const boost::asio::ip::address_v6 a =
            ep.address().is_v6() ? ep.address().to_v6()
                                 : boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, ep.address().to_v4());
        const auto b = a.to_bytes();
        std::memcpy(bytes, b.data(), 16);
    } else {
        if (!ep.address().is_v4())
            return std::string();
        const auto b = ep.address().to_v4().to_bytes();
        std::memcpy(bytes, b.data(), 4);
    }
    std::string out;
    char word_text[9];
    for (std::size_t i = 0; i < len; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        std::snprintf(word_text, sizeof word_text, "%08X", static_cast<unsigned>(word));
        out += word_text;
    }
    char port_text[6];
    std::snprintf(port_text, sizeof port_text, "%04X", static_cast<unsigned>(ep.port()));
    return out + ":" + port_text;
}

// The kernel prints upper-case digits; a table of a test may not.
std::string upper(std::string text) {
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'f')
            ch = static_cast<char>(ch - 'a' + 'A');
    return text;
}

// One pass over the table's text: the line whose local and remote columns are
// the peer's and ours, then its uid column (the fifth after the addresses).
long owner_in_text(const std::string& table, bool v6, const tcp::endpoint& peer, const tcp::endpoint& ours) {
    const std::string local = table_form(peer, v6);
    const std::string remote = table_form(ours, v6);
    if (local.empty() || remote.empty())
        return -1;
    const std::string pair = " " + local + " " + remote + " ";
    const std::string& text = table;
    const std::size_t at = text.find(pair);
    if (at == std::string::npos)
        return -1;
    const std::size_t line_end = text.find('\n', at);
    std::istringstream fields(text.substr(at + pair.size(), line_end == std::string::npos ? std::string::npos
                                                                                          : line_end - at - pair.size()));
    std::string st, queues, timer, retr, uid;
    if (!(fields >> st >> queues >> timer >> retr >> uid))
        return -1;
    char* end = nullptr;
    const long id = std::strtol(uid.c_str(), &end, 10);
    return end && *end == '\0' && id >= 0 ? id : -1;
}

std::string read_table(const char* path) {
    std::string text;
    if (FILE* f = std::fopen(path, "re")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Asks the kernel's socket diagnostics for the one socket with these two
// addresses (an exact look-up, not a walk of every socket).  The owner's id,
// -1 when there is no such socket, -2 when the kernel cannot be asked.
long diag_owner(int family, const tcp::endpoint& peer, const tcp::endpoint& ours) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -2;
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg = {};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = static_cast<__u8>(family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    msg.req.id.idiag_sport = htons(peer.port());
    msg.req.id.idiag_dport = htons(ours.port());
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    auto put = [family](const tcp::endpoint& ep, __be32* out) {
        if (family == AF_INET) {
            const auto b = ep.address().to_v4().to_bytes();
            std::memcpy(out, b.data(), 4);
        } else {
            const auto b = (ep.address().is_v6() ? ep.address().to_v6()
                                                 : boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped,
                                                                                    ep.address().to_v4()))
                               .to_bytes();
            std::memcpy(out, b.data(), 16);
        }
    };
    put(peer, msg.req.id.idiag_src);
    put(ours, msg.req.id.idiag_dst);
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    long owner = -2;
    if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof msg)) {
        alignas(nlmsghdr) char buf[8192];
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got > 0) {
            const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buf);
            if (NLMSG_OK(h, static_cast<unsigned>(got))) {
                if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                    h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    owner = static_cast<long>(reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid);
                } else if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    const int error = -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                    owner = error == ENOENT ? -1 : -2;
                }
            }
        }
    }
    ::close(fd);
    return owner;
}

}  // namespace

long socket_owner_in(const std::string& table, bool v6, const tcp::endpoint& peer, const tcp::endpoint& ours) {
    return owner_in_text(upper(table), v6, peer, ours);
}

long socket_owner(const tcp::endpoint& peer, const tcp::endpoint& ours) {
    // The exact look-up first: reading the tables walks every socket of the
    // system, milliseconds on a machine with large socket tables.
    bool asked = false;
    for (int family : {AF_INET, AF_INET6}) {
        if (family == AF_INET && !(peer.address().is_v4() && ours.address().is_v4()))
            continue;
        const long id = diag_owner(family, peer, ours);
        if (id >= 0)
            return id;
        asked = asked || id == -1;
    }
    if (asked)
        return -1;  // the kernel knows no such socket
    if (peer.address().is_v4() && ours.address().is_v4()) {
        const long id = owner_in_text(read_table("/proc/net/tcp"), false, peer, ours);
        if (id >= 0)
            return id;
    }
    return owner_in_text(read_table("/proc/net/tcp6"), true, peer, ours);
}

bool peer_is_own_user(const tcp::socket& socket) {
    boost::system::error_code ec1, ec2;
    const tcp::endpoint peer = socket.remote_endpoint(ec1);
    const tcp::endpoint ours = socket.local_endpoint(ec2);
    if (ec1 || ec2)
        return false;
    return socket_owner(peer, ours) == static_cast<long>(::geteuid());
}

}  // namespace http
