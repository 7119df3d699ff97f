/*
 * An EventChannel is a queue under one mutex with two condition variables: m_arrived wakes the
 * receiver, m_taken wakes senders waiting for room. Senders call send and then sender_done once;
 * the receiver calls receive until it gets nothing. Only OutputChunk bytes count against the
 * limit, so errors and Terminated are never held back or dropped. EventReceiver holds the channel
 * and closes it when closed, reassigned or destroyed.
 */
#include "toolkit/process/events.hpp"

#include <algorithm>

namespace toolkit {

namespace detail {

namespace {

std::size_t output_size(const ProcessEvent& event) {
    const auto* chunk = std::get_if<OutputChunk>(&event);
    return chunk ? chunk->bytes.size() : 0;
}

} // namespace

void EventChannel::send(ProcessEvent event) {
    std::unique_lock lock(m_mutex);
    const std::size_t size = output_size(event);
    // Only non-empty output waits, and only while the count is at or above the limit, so one chunk
    // may overshoot it: with 1 MiB minus one byte queued, a 64 KiB chunk still goes in.
    if (size > 0 && m_backlog == Backlog::all) {
        m_taken.wait(lock,
                     [&] { return m_output_bytes < m_limit || m_receiver_closed || m_senders_stopped; });
    }
    if (m_receiver_closed) {
        return;
    }
    m_events.push_back(std::move(event));
    m_output_bytes += size;
    // Trimming runs after the push, so a new chunk larger than the limit is itself cut to its last
    // m_limit bytes.
    if (m_backlog == Backlog::latest) {
        drop_oldest_output();
    }
    m_arrived.notify_one();
}

// Keeps the newest m_limit bytes of output: whole chunks go first, then the front of the oldest one left.
void EventChannel::drop_oldest_output() {
    auto oldest = m_events.begin();
    // Limit 10 with chunks of 2 and 12 bytes queued: excess 4 removes the 2-byte chunk, then
    // excess 2 cuts the front of the 12-byte one, leaving 10.
    while (m_output_bytes > m_limit) {
        oldest = std::find_if(oldest, m_events.end(),
                              [](const ProcessEvent& event) { return output_size(event) > 0; });
        auto& bytes = std::get<OutputChunk>(*oldest).bytes;
        const std::size_t excess = m_output_bytes - m_limit;
        if (bytes.size() <= excess) {
            m_output_bytes -= bytes.size();
            oldest = m_events.erase(oldest);
        } else {
            bytes.erase(0, excess);
            m_output_bytes -= excess;
        }
    }
}

void EventChannel::sender_done() {
    std::lock_guard lock(m_mutex);
    // Wakes the receiver so it can see the count reach zero and return nothing.
    --m_open_senders;
    m_arrived.notify_one();
}

void EventChannel::stop_senders() {
    std::lock_guard lock(m_mutex);
    m_senders_stopped = true;
    m_taken.notify_all();
}

std::optional<ProcessEvent> EventChannel::receive() {
    std::unique_lock lock(m_mutex);
    // Queued events are still handed out after every sender is done; nothing is returned only when
    // the queue is empty.
    m_arrived.wait(lock, [&] { return !m_events.empty() || m_open_senders == 0 || m_receiver_closed; });
    if (m_events.empty()) {
        return std::nullopt;
    }
    ProcessEvent event = std::move(m_events.front());
    m_events.pop_front();
    m_output_bytes -= output_size(event);
    // Frees room for Backlog::all senders waiting in send.
    m_taken.notify_all();
    return event;
}

void EventChannel::close_receiver() {
    std::deque<ProcessEvent> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_receiver_closed = true;
        // Swapped into a local so the dropped events are destroyed after the lock is let go.
        dropped.swap(m_events);
        m_output_bytes = 0;
    }
    m_arrived.notify_all();
    m_taken.notify_all();
}

std::size_t EventChannel::queued_output_bytes() const {
    std::lock_guard lock(m_mutex);
    return m_output_bytes;
}

} // namespace detail

std::optional<ProcessEvent> EventReceiver::receive() {
    // After close or a move, the channel is null and nothing is returned without waiting.
    if (!m_channel) {
        return std::nullopt;
    }
    return m_channel->receive();
}

void EventReceiver::close() {
    if (m_channel) {
        m_channel->close_receiver();
        // Reset so that a second close, or the destructor, does nothing.
        m_channel.reset();
    }
}

} // namespace toolkit
