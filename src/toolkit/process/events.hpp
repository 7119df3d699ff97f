#pragma once

// The event stream of one child process: output chunks, errors of the facility's readers and the child's end.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace toolkit {

enum class OutputStream { standard_output, standard_error };

// Bytes as they came from one of the child's output pipes, unchanged.
struct OutputChunk {
    OutputStream stream;
    std::string bytes;
};

// A reader or the waiter could not go on; the text is the system's message.
struct ProcessError {
    std::string message;
};

// How the child ended: its exit code, or the signal that ended it.
struct Terminated {
    std::optional<int> code;
    std::optional<int> signal;
};

using ProcessEvent = std::variant<OutputChunk, ProcessError, Terminated>;

namespace detail {

// Shared between the facility's three threads of one child and the receiver. Unbounded while the receiver is
// open, so that the child is never held up by an event nobody reads yet; once the receiver is closed, events
// are dropped as they come.
class EventChannel {
  public:
    explicit EventChannel(int senders) : m_open_senders(senders) {}

    void send(ProcessEvent event);
    void sender_done();
    std::optional<ProcessEvent> receive();
    void close_receiver();

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<ProcessEvent> m_events;
    int m_open_senders;
    bool m_receiver_closed = false;
};

} // namespace detail

// The receiving end of a child's events. Closing it (or letting it go) drops what is queued and what follows.
class EventReceiver {
  public:
    explicit EventReceiver(std::shared_ptr<detail::EventChannel> channel) : m_channel(std::move(channel)) {}
    ~EventReceiver() { close(); }
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&& other) noexcept {
        if (this != &other) {
            close();
            m_channel = std::move(other.m_channel);
        }
        return *this;
    }
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;

    // The next event, waiting for it; nothing once every reader and the waiter are done and the queue is
    // empty.
    std::optional<ProcessEvent> receive();
    void close();

  private:
    std::shared_ptr<detail::EventChannel> m_channel;
};

} // namespace toolkit
