#pragma once

// The readiness wait for the bundled server: TCP connection tries counted, not timed by a clock. The two
// timing steps are seams, so that tests count tries and pauses instead of sleeping.

#include "toolkit/process/system.hpp"
#include "toolkit/result.hpp"

#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <string_view>

namespace arvelle {

inline constexpr std::string_view server_address = "127.0.0.1:3000";
inline constexpr int server_probe_tries = 300;
inline constexpr std::chrono::milliseconds probe_connect_timeout{100};
inline constexpr std::chrono::milliseconds probe_pause{100};

struct ServerProbe {
    // One try: true when a connection was accepted (it is closed at once, no byte sent or read).
    std::function<bool()> try_connect;
    // The pause after a failed try.
    std::function<void()> pause;
};

// "a.b.c.d:port" as an IPv4 socket address.
toolkit::Result<sockaddr_in> parse_socket_address(std::string_view text);

// An open TCP connection to the address, or the system's error ("connection timed out" after the time-out).
toolkit::Result<toolkit::UniqueFd> connect_with_timeout(const sockaddr_in& address,
                                                             std::chrono::milliseconds timeout);

// Real tries against the address (a constant: a text that does not parse is fatal) and real pauses.
ServerProbe tcp_server_probe(std::string_view address_text = server_address);

// Up to server_probe_tries tries, a pause after each failed one (the last included). True when one connected.
bool wait_for_server(const ServerProbe& probe);

} // namespace arvelle
