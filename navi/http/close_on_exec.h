// Sockets opened and accepted close-on-exec from the start.
//
// Asio opens and accepts without the flag, and the browser engine starts its own
// children from the game window's process: a socket of ours would live on in
// them (a listener so held keeps its port and takes connections after we closed
// it).  Setting the flag afterwards leaves a moment in which a child may start.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

namespace http {

// Opens the socket or acceptor (it must be closed) for the protocol.
template <class Socket, class Protocol>
void open_close_on_exec(Socket& s, const Protocol& protocol, boost::system::error_code& ec) {
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        ec.assign(errno, boost::asio::error::get_system_category());
        return;
    }
    s.assign(protocol, fd, ec);
    if (ec)
        ::close(fd);
}

// Accepts one waiting connection of the (non-blocking) acceptor into the closed
// socket; boost::asio::error::would_block when none waits.
template <class Acceptor, class Socket, class Protocol>
void accept_close_on_exec(Acceptor& acceptor, Socket& peer, const Protocol& protocol,
                          boost::system::error_code& ec) {
    int fd;
    do {
        fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ec.assign(errno == EAGAIN ? EWOULDBLOCK : errno, boost::asio::error::get_system_category());
        return;
    }
    peer.assign(protocol, fd, ec);
    if (ec)
        ::close(fd);
}

}  // namespace http
