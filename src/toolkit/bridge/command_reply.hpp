#pragma once

// The answer to one page command. It is given exactly once, from any thread, now or later: a command that
// waits for something (a child's end, its output) keeps the reply and answers when it is done, and the event
// loop goes on meanwhile. A reply that goes unanswered answers with an error as it goes, so no page promise
// waits forever.

#include "toolkit/result.hpp"

#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

namespace toolkit {

inline constexpr const char* unanswered_command_message = "the command ended without an answer";

class CommandReply {
  public:
    // Hands the answer to the page; called once, on whichever thread answers.
    using Deliver = std::function<void(Result<nlohmann::json>)>;

    explicit CommandReply(Deliver deliver) : m_deliver(std::move(deliver)) {}
    CommandReply(CommandReply&& other) noexcept : m_deliver(std::exchange(other.m_deliver, nullptr)) {}
    CommandReply& operator=(CommandReply&&) = delete;
    CommandReply(const CommandReply&) = delete;
    CommandReply& operator=(const CommandReply&) = delete;
    ~CommandReply() {
        try {
            send(Error{unanswered_command_message});
        } catch (...) {
            // Nothing can be answered any more; the page's promise settles when its page goes.
        }
    }

    // The first answer goes to the page; any later one is ignored.
    void send(Result<nlohmann::json> answer) {
        if (auto deliver = std::exchange(m_deliver, nullptr)) {
            deliver(std::move(answer));
        }
    }

  private:
    Deliver m_deliver;
};

} // namespace toolkit
