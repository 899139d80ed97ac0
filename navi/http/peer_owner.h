// Who owns the other end of a loopback connection.  The proxy listens on
// 127.0.0.1, where every local user can reach it; it serves only connections
// whose peer socket belongs to its own user.  The kernel lists each socket with
// its two addresses and its owner: the peer's socket is the one whose local
// address is the connection's remote end and whose remote address is our end.
// It is looked up exactly through the kernel's socket diagnostics; where those
// cannot be asked, in the socket tables (/proc/net/tcp, and /proc/net/tcp6 for
// an IPv6 socket speaking IPv4), which lists every socket of the system.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace http {

// The owner's user id of the socket at `peer` connected to `ours`; -1 when the
// kernel knows no such socket (the peer already went, say).
long socket_owner(const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& ours);

// The same over the text of one table in the kernel's format (tests feed
// their own); `v6` says whether it is the IPv6 table.
long socket_owner_in(const std::string& table, bool v6, const boost::asio::ip::tcp::endpoint& peer,
                     const boost::asio::ip::tcp::endpoint& ours);

// Whether the connection's peer belongs to this process's user.
bool peer_is_own_user(const boost::asio::ip::tcp::socket& socket);

}  // namespace http
