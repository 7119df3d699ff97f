/*
 * Checks whether the bundled server accepts TCP connections. Text of the form "a.b.c.d:port" is
 * parsed into an IPv4 address. connect_with_timeout runs a non-blocking connect bounded by a poll.
 * tcp_server_probe wraps that in a ServerProbe whose try and pause steps wait_for_server repeats.
 */
#include "host/server_probe.hpp"

#include "toolkit/fatal.hpp"

#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <string>
#include <thread>

namespace arvelle {

toolkit::Result<sockaddr_in> parse_socket_address(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return toolkit::Error{"invalid socket address syntax"};
    }
    std::string host(text.substr(0, colon));
    std::string_view port_text = text.substr(colon + 1);
    unsigned port = 0;
    auto [end, failure] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The whole port text must be decimal digits worth at most 65535, so "", "+80", "3000x" and
    // "70000" all fail. The host must be a dotted IPv4 literal, so "localhost" fails too.
    if (port_text.empty() || failure != std::errc() || end != port_text.data() + port_text.size() ||
        port > 65535 || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return toolkit::Error{"invalid socket address syntax"};
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

toolkit::Result<toolkit::UniqueFd> connect_with_timeout(const sockaddr_in& address,
                                                        std::chrono::milliseconds timeout) {
    auto socket = toolkit::sys::tcp_socket();
    if (!socket) {
        return socket.error();
    }
    int fd = socket.value().get();
    auto started = toolkit::sys::connect_start(fd, address);
    if (!started) {
        return started.error();
    }
    // False means the connect is still in progress. Writability within the time-out marks it
    // finished, and the socket's pending error then tells success from refusal.
    if (!started.value()) {
        std::array<pollfd, 1> fds{pollfd{fd, POLLOUT, 0}};
        auto ready = toolkit::sys::poll_fds(fds, static_cast<int>(timeout.count()));
        if (!ready) {
            return ready.error();
        }
        if (ready.value() == 0) {
            return toolkit::Error{"connection timed out"};
        }
        auto pending = toolkit::sys::socket_error(fd);
        if (!pending) {
            return pending.error();
        }
        if (pending.value() != 0) {
            return toolkit::Error::from_errno(pending.value());
        }
    }
    return std::move(socket).value();
}

ServerProbe tcp_server_probe(std::string_view address_text) {
    // Parsed once for all the tries; a text that does not parse still fails at the first try.
    toolkit::Result<sockaddr_in> address = parse_socket_address(address_text);
    return ServerProbe{
        .try_connect =
            [address] {
                // The connection goes at once: nothing is sent or read.
                return connect_with_timeout(toolkit::expect_value(address), probe_connect_timeout).ok();
            },
        .pause = [] { std::this_thread::sleep_for(probe_pause); },
    };
}

bool wait_for_server(const ServerProbe& probe) {
    // With 300 tries and a 100 ms pause after each failure, a server that never listens costs 30 s
    // of pauses plus the time of every connect try.
    for (int tries = 0; tries < server_probe_tries; ++tries) {
        if (probe.try_connect()) {
            return true;
        }
        probe.pause();
    }
    return false;
}

} // namespace arvelle
