#pragma once

#include "toolkit/result.hpp"

#include <cstddef>
#include <functional>
#include <string_view>

namespace arvelle {

// Runs `body` on a new thread with that name and stack size, and waits for it to end. The stack is reserved,
// not committed: pages are taken only as the thread touches them. The only error is a thread that could not
// be created; `body` must not let an exception escape.
toolkit::Result<void> run_on_named_thread(std::string_view name, std::size_t stack_size,
                                          const std::function<void()>& body);

} // namespace arvelle
