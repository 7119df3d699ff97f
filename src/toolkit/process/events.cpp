#include "toolkit/process/events.hpp"

namespace toolkit {

namespace detail {

void EventChannel::send(ProcessEvent event) {
    std::lock_guard lock(m_mutex);
    if (m_receiver_closed) {
        return;
    }
    m_events.push_back(std::move(event));
    m_changed.notify_one();
}

void EventChannel::sender_done() {
    std::lock_guard lock(m_mutex);
    --m_open_senders;
    m_changed.notify_one();
}

std::optional<ProcessEvent> EventChannel::receive() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_events.empty() || m_open_senders == 0 || m_receiver_closed; });
    if (m_events.empty()) {
        return std::nullopt;
    }
    ProcessEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

void EventChannel::close_receiver() {
    std::deque<ProcessEvent> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_receiver_closed = true;
        dropped.swap(m_events);
    }
    m_changed.notify_all();
}

} // namespace detail

std::optional<ProcessEvent> EventReceiver::receive() {
    if (!m_channel) {
        return std::nullopt;
    }
    return m_channel->receive();
}

void EventReceiver::close() {
    if (m_channel) {
        m_channel->close_receiver();
        m_channel.reset();
    }
}

} // namespace toolkit
