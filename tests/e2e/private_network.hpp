#pragma once

// Each end-to-end process gets 127.0.0.1:3000 to itself: a network namespace of its own, so that cases run in
// parallel and never meet a developer's own server on that port. Where the system refuses new namespaces, the
// processes take turns on the machine's loopback instead.

#include "toolkit/owned.hpp"
#include "toolkit/result.hpp"

#include <string>

namespace e2e {

struct PrivateNetwork {
    // False when the system refused a new namespace; nothing changed then.
    bool entered = false;
    std::string refusal;
};

// Moves the process into a network namespace of its own with its loopback up: as root a new network
// namespace, otherwise a user namespace with it that maps the caller's own ids. Must run before any thread
// exists. An error means a namespace was made but could not be set up; the process must not go on then.
toolkit::Result<PrivateNetwork> enter_private_network();

// Waits for, and holds until the descriptor goes, the turn on the machine's own loopback that end-to-end
// processes without a private namespace share.
toolkit::Result<toolkit::UniqueFd> take_turn_on_machine_loopback();

} // namespace e2e
