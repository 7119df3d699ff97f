#pragma once

// Each end-to-end process gets 127.0.0.1:3000 to itself: a network namespace of its own, so that cases run in
// parallel and never meet a developer's own server on that port. Where the system refuses new namespaces, the
// processes take turns on the machine's loopback instead.

#include "toolkit/owned.hpp"
#include "toolkit/result.hpp"

#include <string>
#include <vector>

namespace e2e {

struct PrivateNetwork {
    // False when the system refused a new namespace; nothing changed then.
    bool entered = false;
    std::string refusal;
};

// Moves the process into a network namespace of its own and brings its loopback up. Needs the right to
// administer namespaces, which root has, and so does any user inside a user namespace of their own. An error
// means a namespace was made but its loopback could not be brought up; the process must not go on then.
toolkit::Result<PrivateNetwork> enter_private_network();

// For a user without that right: whether this system lets them have a user namespace with a network namespace
// (util-linux's `unshare -rn` tries). A user namespace has to be made by a process with one thread, and
// WebKit's libraries start threads before main, so the program cannot make one for itself.
bool user_namespace_allowed();

// Runs the program again, with the same arguments, as root of a new user namespace with a new network
// namespace, through `unshare -rn`; it then enters its own network namespace as root does. Returns only when
// that cannot start.
void restart_in_user_namespace(const std::vector<std::string>& arguments);

// Whether this process is such a restart. Asks once: the mark goes, so that what the cases start never sees
// it.
bool restarted_in_user_namespace();

// Waits for, and holds until the descriptor goes, the turn on the machine's own loopback that end-to-end
// processes without a private namespace share.
toolkit::Result<toolkit::UniqueFd> take_turn_on_machine_loopback();

} // namespace e2e
