#pragma once
// The writer of save-state files. The UI thread encodes a state and hands the finished slot file
// and its side picture over in one move; one thread "orvintale-state" writes them (atomically,
// in the order handed over), and the outcomes come back for the UI thread to report. Until a
// write has finished, its bytes stay readable here, so a load never finds the older file.

#include "app/slots.h"
#include "base/error.h"
#include "platform/thread.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace orv::app {

// A slot file ready to be written, with its side picture (256×192 × 3 bytes of RGB).
struct SlotWrite {
    std::filesystem::path image;
    uint8_t slot = 0;
    std::shared_ptr<const std::vector<uint8_t>> file;
    std::vector<uint8_t> picture_rgb;
    uint8_t announce = 0; // what the caller wants said once the write has succeeded (its bits)
};

// How a write ended: the slot as read back, or the error.
struct SlotWritten {
    uint8_t slot = 0;
    uint8_t announce = 0;
    Result<SlotInfo> result = Error("not written");
};

class StateWriter {
  public:
    using WriteFn = std::function<Result<SlotInfo>(const std::filesystem::path& image, uint8_t slot,
                                                   std::span<const uint8_t> file,
                                                   std::span<const uint8_t> picture_rgb)>;

    // `write` does the work of one slot; tests hand in one that fails or waits.
    explicit StateWriter(WriteFn write = write_slot_file);
    StateWriter(const StateWriter&) = delete;
    StateWriter& operator=(const StateWriter&) = delete;
    // Writes everything still queued, then joins the thread.
    ~StateWriter();

    // Replaces what does the work of one slot, for the writes started after it.
    void set_write(WriteFn write);
    // Queues a write; the thread starts with the first one. A write of the same slot that is
    // still waiting its turn is replaced (the newer bytes, announced when either was). Without a
    // thread the write happens here and now.
    void write(SlotWrite job);
    // The file bytes of the newest write of that slot that has not finished, else null.
    std::shared_ptr<const std::vector<uint8_t>> pending(const std::filesystem::path& image,
                                                        uint8_t slot) const;
    // The writes finished since the last call, oldest first. Never waits.
    std::vector<SlotWritten> take_finished();
    // Waits until every queued write has finished.
    void drain();
    // True while a write is queued or under way.
    bool busy() const;

  private:
    void run();
    static SlotWritten perform(const SlotWrite& job, const WriteFn& write);

    mutable std::mutex m_;
    std::condition_variable cv_;
    WriteFn write_; // under `m_`
    // Under `m_`. The front job stays queued while it is written, so `pending` still sees it.
    std::deque<SlotWrite> queue_;
    std::vector<SlotWritten> finished_;
    bool stop_ = false;
    bool started_ = false;
    // Declared last, so it is joined before the queue goes.
    platform::NamedThread thread_;
};

} // namespace orv::app
