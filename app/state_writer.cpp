#include "app/state_writer.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

namespace orv::app {

namespace {

constexpr size_t WRITER_STACK = 1u << 20;

} // namespace

StateWriter::StateWriter(WriteFn write) : write_(std::move(write)) {}

StateWriter::~StateWriter() {
    {
        std::lock_guard held(m_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    // A queue the thread never took (it could not start) is written here.
    while (!queue_.empty()) {
        (void)perform(queue_.front(), write_);
        queue_.pop_front();
    }
}

void StateWriter::set_write(WriteFn write) {
    std::lock_guard held(m_);
    write_ = std::move(write);
}

SlotWritten StateWriter::perform(const SlotWrite& job, const WriteFn& write) {
    SlotWritten done;
    done.slot = job.slot;
    done.announce = job.announce;
    try {
        done.result = write(job.image, job.slot, *job.file, job.picture_rgb);
    } catch (const std::exception& e) {
        done.result = Error(fmt::format("writing slot {}: {}", job.slot, e.what()));
    } catch (...) {
        done.result = Error(fmt::format("writing slot {} failed", job.slot));
    }
    return done;
}

void StateWriter::write(SlotWrite job) {
    std::unique_lock held(m_);
    if (!started_) {
        started_ = true;
        Result<platform::NamedThread> t =
            platform::NamedThread::spawn("orvintale-state", WRITER_STACK, [this] { run(); });
        if (t) {
            thread_ = std::move(*t);
        } else {
            fmt::print(stderr, "warning: state writer thread: {}; states are written in place\n",
                       t.error());
        }
    }
    if (!thread_.joinable()) {
        const WriteFn write = write_;
        held.unlock();
        SlotWritten done = perform(job, write);
        held.lock();
        finished_.push_back(std::move(done));
        return;
    }
    // A write of the slot still waiting (not the front one, which may be under way) would only
    // be overwritten: the newer bytes take its place, so the queue stays one write per slot.
    for (size_t i = 1; i < queue_.size(); i++) {
        SlotWrite& waiting = queue_[i];
        if (waiting.slot != job.slot || waiting.image != job.image) continue;
        job.announce |= waiting.announce;
        waiting = std::move(job);
        return;
    }
    queue_.push_back(std::move(job));
    held.unlock();
    cv_.notify_all();
}

void StateWriter::run() {
    for (;;) {
        // The written job's buffers are freed after the lock is let go (declared first, dropped
        // last), so a hand-off never waits on the freeing of a state file.
        SlotWrite spent;
        std::unique_lock held(m_);
        cv_.wait(held, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return; // stopped with nothing left to write
        const SlotWrite& job = queue_.front();
        const WriteFn write = write_;
        held.unlock();
        SlotWritten done = perform(job, write);
        held.lock();
        spent = std::move(queue_.front());
        queue_.pop_front();
        finished_.push_back(std::move(done));
        held.unlock();
        cv_.notify_all();
    }
}

std::shared_ptr<const std::vector<uint8_t>> StateWriter::pending(const std::filesystem::path& image,
                                                                 uint8_t slot) const {
    std::lock_guard held(m_);
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
        if (it->slot == slot && it->image == image) return it->file;
    }
    return nullptr;
}

std::vector<SlotWritten> StateWriter::take_finished() {
    std::lock_guard held(m_);
    return std::exchange(finished_, {});
}

void StateWriter::drain() {
    std::unique_lock held(m_);
    cv_.wait(held, [&] { return queue_.empty(); });
}

bool StateWriter::busy() const {
    std::lock_guard held(m_);
    return !queue_.empty();
}

} // namespace orv::app
