#include "host/named_thread.hpp"

#include <pthread.h>
#include <string>

namespace arvelle {

namespace {

struct ThreadStart {
    std::string os_name;
    const std::function<void()>* body;
};

void* thread_main(void* data) {
    auto* start = static_cast<ThreadStart*>(data);
    pthread_setname_np(pthread_self(), start->os_name.c_str());
    (*start->body)();
    return nullptr;
}

class ThreadAttributes {
  public:
    ThreadAttributes() { m_status = pthread_attr_init(&m_attributes); }
    ~ThreadAttributes() {
        if (m_status == 0) {
            pthread_attr_destroy(&m_attributes);
        }
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    int status() const { return m_status; }
    pthread_attr_t* get() { return &m_attributes; }

  private:
    pthread_attr_t m_attributes;
    int m_status;
};

} // namespace

toolkit::Result<void> run_on_named_thread(std::string_view name, std::size_t stack_size,
                                          const std::function<void()>& body) {
    ThreadAttributes attributes;
    if (attributes.status() != 0) {
        return toolkit::Error::from_errno(attributes.status());
    }
    if (int status = pthread_attr_setstacksize(attributes.get(), stack_size); status != 0) {
        return toolkit::Error::from_errno(status);
    }
    // Linux keeps at most 15 bytes of a thread's name.
    ThreadStart start{std::string(name.substr(0, 15)), &body};
    pthread_t thread;
    if (int status = pthread_create(&thread, attributes.get(), thread_main, &start); status != 0) {
        return toolkit::Error::from_errno(status);
    }
    pthread_join(thread, nullptr);
    return {};
}

} // namespace arvelle
