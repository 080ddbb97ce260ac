/*
 * Runs a body on a pthread with a chosen stack size, and the thread names itself before the body
 * starts. The heap-held Handle carries the name and body to thread_entry. It keeps one address
 * while NamedThread objects move, so the raw pointer the thread holds stays valid. The destructor,
 * move assignment and join each join the thread before they release a Handle.
 */
#include "platform/thread.h"

#include <cstring>
#include <pthread.h>

namespace orv::platform {

struct NamedThread::Handle {
    pthread_t id{};
    std::string name;
    std::function<void()> body;
};

namespace {

void* thread_entry(void* arg) {
    auto* h = static_cast<NamedThread::Handle*>(arg);
    // The name is set from inside the thread, so it is in place before any of the body's work
    // shows up in a debugger.
    pthread_setname_np(pthread_self(), h->name.c_str());
    try {
        h->body();
    } catch (...) {
    }
    return nullptr;
}

} // namespace

Result<NamedThread> NamedThread::spawn(const std::string& name, size_t stack_bytes,
                                       std::function<void()> body) {
    auto handle = std::make_unique<Handle>();
    // Pthread names hold 15 bytes plus the terminating NUL, so a longer name would make
    // pthread_setname_np fail.
    handle->name = name.substr(0, 15);
    handle->body = std::move(body);
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0) return Error(std::strerror(e));
    int e = pthread_attr_setstacksize(&attr, stack_bytes);
    // A stack size the system rejects skips the create, so no thread starts and that size's error
    // is returned.
    if (e == 0) e = pthread_create(&handle->id, &attr, thread_entry, handle.get());
    // The attributes are destroyed on both paths. On failure the Handle is freed with `handle`,
    // since no thread ever received it.
    pthread_attr_destroy(&attr);
    if (e != 0) return Error(std::strerror(e));
    NamedThread t;
    t.handle_ = std::move(handle);
    return t;
}

NamedThread::NamedThread() = default;
NamedThread::NamedThread(NamedThread&& other) noexcept = default;

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        join();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

NamedThread::~NamedThread() {
    join();
}

void NamedThread::join() {
    if (!handle_) return;
    pthread_join(handle_->id, nullptr);
    handle_.reset();
}

} // namespace orv::platform
