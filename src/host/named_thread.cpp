/*
 * Runs a callable on a new POSIX thread with a chosen stack size and a visible name, and blocks
 * until it ends. The name, cut to 15 bytes, and a pointer to the body travel to thread_main in a
 * ThreadStart on the caller's stack.
 */
#include "host/named_thread.hpp"

#include "toolkit/process/system.hpp"

#include <pthread.h>
#include <string>

namespace arvelle {

namespace {

// Read by the new thread while it runs; it stays valid only because the creator joins before
// returning.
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

using ThreadAttributes = toolkit::InitializedObject<pthread_attr_t, pthread_attr_init, pthread_attr_destroy>;

} // namespace

toolkit::Result<void> run_on_named_thread(std::string_view name, std::size_t stack_size,
                                          const std::function<void()>& body) {
    ThreadAttributes attributes;
    if (attributes.init_error() != 0) {
        return toolkit::Error::from_errno(attributes.init_error());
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
