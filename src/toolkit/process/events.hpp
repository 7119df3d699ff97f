#pragma once

// The event stream of one child process: output chunks, errors of the facility's readers and the child's end.

#include <condition_variable>
#include <cstddef>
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

// What a child's event stream keeps of its output while the receiver has not taken it. Errors and the end are
// always kept.
enum class Backlog {
    // The latest output_backlog_limit bytes, older output dropped: the child is never held up, and a receiver
    // that is held unread costs bounded memory however much the child writes.
    latest,
    // Every byte: past the limit the readers wait for the receiver, as a full pipe holds up its writer.
    all,
};

inline constexpr std::size_t output_backlog_limit = std::size_t{1} << 20;

namespace detail {

// Shared between the facility's threads of one child and the receiver. Once the receiver is closed, events
// are dropped as they come.
class EventChannel {
  public:
    EventChannel(int senders, Backlog backlog, std::size_t limit = output_backlog_limit)
        : m_open_senders(senders), m_backlog(backlog), m_limit(limit) {}

    // With Backlog::all, waits while the queued output is at the limit.
    void send(ProcessEvent event);
    void sender_done();
    // Lets senders waiting for room go on, and any that come later pass: their threads are being stopped.
    void stop_senders();
    std::optional<ProcessEvent> receive();
    void close_receiver();

    std::size_t queued_output_bytes() const;

  private:
    void drop_oldest_output();

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::condition_variable m_taken;
    std::deque<ProcessEvent> m_events;
    std::size_t m_output_bytes = 0;
    int m_open_senders;
    const Backlog m_backlog;
    const std::size_t m_limit;
    bool m_receiver_closed = false;
    bool m_senders_stopped = false;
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
