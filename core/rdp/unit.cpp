// The RDP unit: option texts, modes, write tracking, waits and batches.

#include "core/rdp/unit.h"

#include "base/panic.h"
#include "base/utf8.h"

#include <algorithm>
#include <charconv>

namespace orv {

namespace {

// Parses all of `s` as a decimal number with an optional sign ('+' always allowed).
template <typename T> std::optional<T> parse_number(std::string_view s) {
    // std::from_chars accepts no leading '+', so one is stripped here; a second sign after it is
    // refused, so "+-1" and "++1" fail instead of parsing as -1 or failing deeper.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
    }
    // An empty string or a lone "+" fails here, before from_chars runs.
    if (s.empty()) return std::nullopt;
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be consumed: "4a" stops at 'a' and fails, and an out-of-range value such
    // as "4294967296" for uint32_t fails with result_out_of_range.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\n\v\f\r";
    size_t a = s.find_first_not_of(space);
    // All-whitespace input gives an empty view, which parse_number then refuses.
    if (a == std::string_view::npos) return {};
    size_t b = s.find_last_not_of(space);
    return s.substr(a, b - a + 1);
}

} // namespace

uint32_t parse_rdp_workers(const char* text) {
    // No text, invalid UTF-8, or an unparsable number all give the default; "9" clamps to the
    // maximum of 8.
    if (!text || !valid_utf8(text)) return RDP_WORKERS_DEFAULT;
    auto n = parse_number<uint32_t>(text);
    if (!n) return RDP_WORKERS_DEFAULT;
    if (*n == 0) return 1;
    return *n > RDP_WORKERS_MAX ? RDP_WORKERS_MAX : *n;
}

std::optional<std::pair<int32_t, int32_t>> parse_rdp_pixel(const char* text) {
    if (!text || !valid_utf8(text)) return std::nullopt;
    std::string_view s(text);
    // Only the first comma splits, so "10,20,30" fails because "20,30" is not a whole number; each
    // side is trimmed, so " 10 ,\t20 " gives (10, 20), but "1 0,2" fails.
    size_t comma = s.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto x = parse_number<int32_t>(trim(s.substr(0, comma)));
    auto y = parse_number<int32_t>(trim(s.substr(comma + 1)));
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

RdpUnit::RdpUnit(size_t rdram_size, const RdpOptions& options)
    : rdram_size_(rdram_size),
      page_marks_(std::max<size_t>(rdram_size / RDP_PAGE_SIZE, 1), uint8_t(0)),
      main_(std::make_shared<LockedRdp>(Rdp(rdram_size))),
      worker_count_(std::clamp<uint32_t>(options.workers, 1, RDP_WORKERS_MAX)) {
    main_->rdp.trace = options.trace;
    main_->rdp.pixel_trace = options.pixel_trace;
}

RdpUnit::~RdpUnit() {
    stop();
}

// ---- Modes

void RdpUnit::set_serial(RdramSpan rdram) {
    // With a batch pending and no RDRAM passed, the pool's RDRAM is reused; without a pool there
    // is none to send with.
    if (batch_entries() != 0 && rdram.empty()) {
        if (!workers_) panic("RDP batch not sent before waiting");
        rdram = workers_->rdram;
    }
    // The order matters: the pending batch is sent, every sent batch is awaited, and finished
    // records are dropped while progress() still reads the pool's counter. After stop_workers it
    // reads seq_.
    submit(rdram);
    wait_for(seq_);
    retire(progress());
    stop_workers();
    threaded_ = false;
    // Records of a batch that was never filled describe nothing that will be drawn.
    retire(UINT64_MAX);
}

bool RdpUnit::run_serial(uint64_t word, RdramSpan rdram) {
    // A running pool shares the main RDP, so drawing on this thread would race the workers.
    if (workers_) panic("serial RDP is not shared");
    // No pool: no other thread can hold the lock, only a dead worker may have poisoned it.
    if (main_->mutex.poisoned) panic(RDP_STATE_POISONED);
    return main_->rdp.process_word(word, rdram);
}

void RdpUnit::replace_main_rdp(std::shared_ptr<Rdp> rdp) {
    // The pool is stopped before the swap so no worker still uses the old main RDP; the caller's
    // Rdp is moved from.
    stop();
    main_ = std::make_shared<LockedRdp>(std::move(*rdp));
}

// ---- Write tracking

void RdpUnit::record_write(uint32_t base, uint32_t start, uint32_t end) {
    // Records always belong to seq_ + 1, the batch under construction. last_write_seq_ lets
    // write_in_flight skip the lookup once progress reaches it.
    const uint64_t n = seq_ + 1;
    last_write_seq_ = n;
    bool found = false;
    // Records are in creation order, so those of batch n come last.
    for (auto it = pending_.rbegin(); it != pending_.rend() && it->seq == n; ++it) {
        if (it->base != base) continue;
        // An already covered range changes nothing; its pages were marked by the first call.
        // Otherwise the record grows to the hull: [0x1000,0x3000) plus [0x2800,0x4001) gives
        // [0x1000,0x4001), though only the new range's pages are marked.
        if (it->start <= start && end <= it->end) return;
        it->start = std::min(it->start, start);
        it->end = std::max(it->end, end);
        found = true;
        break;
    }
    if (!found) pending_.push_back(PendingWrite{n, base, start, end});

    // Pages are clamped to the marks: an inverted range marks nothing, and 0x200000..0x200100 over
    // 16 pages marks only page 15.
    const uint32_t last = last_page();
    const uint32_t first = std::min(start / RDP_PAGE_SIZE, last);
    const uint32_t end_page = (end - 1) / RDP_PAGE_SIZE;
    if (end_page < first) return;
    const uint32_t stop = std::max(first, std::min(end_page, last));
    for (uint32_t p = first; p <= stop; ++p) {
        // marked_pages_ lists each set page once, so retire clears exactly those.
        if (page_marks_[p] == 0) {
            page_marks_[p] = 1;
            marked_pages_.push_back(p);
        }
    }
}

std::optional<uint64_t> RdpUnit::pending_write(uint32_t start, uint32_t end) const {
    if (end <= start) return std::nullopt;
    const uint32_t last = last_page();
    const uint32_t first = std::min(start / RDP_PAGE_SIZE, last);
    const uint32_t end_page = (end - 1) / RDP_PAGE_SIZE;
    if (end_page < first) return std::nullopt;
    const uint32_t stop = std::max(first, std::min(end_page, last));
    bool marked = false;
    // The page test is cheap and rejects most lookups before the scan of every record.
    for (uint32_t p = first; p <= stop && !marked; ++p) marked = page_marks_[p] != 0;
    if (!marked) return std::nullopt;
    std::optional<uint64_t> best;
    for (const PendingWrite& w : pending_) {
        // Records of every base count, using a half-open overlap test. With batch 3 at
        // [0x1000,0x1100) and batch 5 at [0x10F0,0x1200), the range [0x10F8,0x1100) gives 5.
        if (start < w.end && w.start < end && (!best || w.seq > *best)) best = w.seq;
    }
    return best;
}

bool RdpUnit::write_in_flight(uint32_t start, uint32_t end) const {
    if (marked_pages_.empty()) return false;
    const uint32_t p = start / RDP_PAGE_SIZE;
    // For an empty range, max(end, start + 1) tests start's own page.
    const uint32_t q = (std::max(end, start + 1) - 1) / RDP_PAGE_SIZE;
    if (p == q && p < page_marks_.size() && page_marks_[p] == 0) return false;
    const uint64_t g = progress();
    // Once every recorded batch is finished, nothing is in flight, even while records still await
    // retiring.
    if (g >= last_write_seq_) return false;
    const std::optional<uint64_t> s = pending_write(start, end);
    return s && *s > g;
}

void RdpUnit::retire(uint64_t progress) {
    // Pages do not know which record marked them, so marks are cleared only when no record is
    // left; retire(1) keeps page 1 marked while batch 2 remains.
    std::erase_if(pending_, [&](const PendingWrite& w) { return w.seq <= progress; });
    if (!pending_.empty()) return;
    for (uint32_t p : marked_pages_) page_marks_[p] = 0;
    marked_pages_.clear();
}

// ---- Waits

uint64_t RdpUnit::progress() const {
    // Without a pool no batch is in flight, so every sent batch counts as done.
    return workers_ ? workers_->stats->progress.load() : seq_;
}

void RdpUnit::wait_range(uint32_t start, uint32_t end, RdramSpan rdram) {
    if (marked_pages_.empty()) return;
    const uint32_t p = start / RDP_PAGE_SIZE;
    const uint32_t q = (std::max(end, start + 1) - 1) / RDP_PAGE_SIZE;
    if (p == q && p < page_marks_.size() && page_marks_[p] == 0) return;
    settle_range(start, end, rdram);
}

void RdpUnit::settle_range(uint32_t start, uint32_t end, RdramSpan rdram) {
    const uint64_t g = progress();
    // Retiring only when progress has moved spares the erase scan on repeated calls; if it cleared
    // every mark, nothing can write the range.
    if (g != last_seen_progress_) {
        last_seen_progress_ = g;
        retire(g);
        if (marked_pages_.empty()) return;
    }
    const std::optional<uint64_t> s = pending_write(start, end);
    if (!s) return;
    uint64_t n = *s;
    if (n > seq_) {
        // The record is for the unsent batch, so it must be sent before it can be awaited. If that
        // batch is empty, seq_ stays put and n clamps to it, e.g. one batch sent and a record for
        // batch 2 waits for 1.
        submit(rdram);
        // A record whose batch never got an entry: nothing will write there.
        n = std::min(n, seq_);
    }
    wait_for(n);
    retire(progress());
}

void RdpUnit::wait_range_sent(uint32_t start, uint32_t end) const {
    if (marked_pages_.empty()) return;
    const std::optional<uint64_t> s = pending_write(start, end);
    if (!s) return;
    // Being const, it neither sends nor retires; an empty unsent batch only clamps the wait.
    if (*s > seq_ && batch_entries() != 0) panic("RDP batch not sent before the VI read");
    wait_for(std::min(*s, seq_));
}

void RdpUnit::drain() const {
    // A pending batch is refused only in threaded mode; the wait covers batches already sent.
    if (threaded_ && batch_entries() != 0) panic("RDP batch not sent before waiting");
    wait_for(seq_);
}

RdpIdleLock RdpUnit::lock_idle() {
    // Draining first means no worker is mid-batch when the main RDP's lock is taken.
    drain();
    return RdpIdleLock{PoisonGuard(main_->mutex, RDP_STATE_POISONED), main_->rdp};
}

// ---- Read copies

std::shared_ptr<RdpReadCopy> RdpUnit::read_copy(uint32_t start, uint32_t end, RdramSpan rdram,
                                                std::vector<uint8_t> buffer) {
    auto copy = std::make_shared<RdpReadCopy>();
    // end is clamped to RDRAM and start to end. The bytes sit at their absolute offsets, so the
    // buffer is sized to at least end.
    end = uint32_t(std::min<uint64_t>(end, rdram.size()));
    start = std::min(start, end);
    copy->start = start;
    copy->end = end;
    copy->bytes = std::move(buffer);
    if (copy->bytes.size() < end) copy->bytes.resize(end);
    const std::optional<uint64_t> s =
        start < end && !marked_pages_.empty() ? pending_write(start, end) : std::nullopt;
    if (!s || *s <= progress()) {
        std::copy(rdram.begin() + start, rdram.begin() + end, copy->bytes.begin() + start);
        copy->done.store(1);
        return copy;
    }
    // The extra's index is the current word count, so workers copy at exactly this point of the
    // stream; recording [start, end) as written by this batch makes later users of the range wait
    // for the copy.
    batch_.extras.push_back(RdpBatchExtra{uint32_t(batch_.words.size()), 0, {}, copy});
    ++batch_copies_;
    record_write(start, start, end);
    submit(rdram);
    // submit always started a pool here, because batch_copies_ made the batch non-empty; seq_ is
    // now the copying batch's number.
    copy->stats = workers_->stats;
    copy->batch = seq_;
    copy->wait_ns = wait_ns_;
    return copy;
}

// ---- Batches

void RdpUnit::append_word(uint64_t word) {
    batch_.words.push_back(word);
}

void RdpUnit::append_load(uint64_t word, std::vector<uint8_t> snapshot, uint32_t base) {
    // The intake compares this total with RDP_SNAPSHOT_BUDGET. The extra's index is taken before
    // the push, so it names the load word itself.
    batch_bytes_ += snapshot.size();
    batch_.extras.push_back(
        RdpBatchExtra{uint32_t(batch_.words.size()), base, std::move(snapshot), nullptr});
    batch_.words.push_back(word);
}

void RdpUnit::submit(RdramSpan rdram) {
    // An empty batch is never sent and does not advance seq_, which is what lets records of empty
    // batches clamp.
    if (batch_entries() == 0) return;
    // A pool is bound to one RDRAM block, so another block is refused.
    if (workers_ &&
        (workers_->rdram.data() != rdram.data() || workers_->rdram.size() != rdram.size()))
        panic("RDP batch not sent before waiting");
    if (!workers_) start_workers(rdram);
    // One const batch is shared by every worker's channel, not copied per worker.
    auto batch = std::make_shared<const RdpBatchData>(std::move(batch_));
    batch_ = {};
    batch_.words.reserve(RDP_BATCH_LIMIT + 1);
    batch_copies_ = 0;
    batch_bytes_ = 0;
    for (auto& channel : workers_->channels)
        if (!channel->send(batch)) panic("RDP worker gone");
    // seq_ advances only after every channel took the batch; the retire then drops records already
    // finished.
    seq_ += 1;
    retire(progress());
}

} // namespace orv
