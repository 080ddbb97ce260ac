/*
 * Reads the L3 cache topology from a sysfs cpu tree and, when there are at least two L3 caches,
 * sets the calling thread's affinity to the processors of the largest. read_l3_caches walks the
 * cpuN/cache/indexM folders in numeric order, and choose_l3 picks a cache from what it finds.
 * pin_to_one_l3 joins them with the ORVINTALE_PIN switch and the affinity call held in PinSystem,
 * returning a status line in every case. Any failure along the way leaves the process unpinned.
 */
#include "frontend/pinning.h"

#include <fmt/format.h>

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace orv {

namespace {

namespace fs = std::filesystem;

// The number after `prefix` in a folder name such as "cpu12" or "index3".
std::optional<unsigned> numbered(const std::string& name, std::string_view prefix) {
    // The name must be longer than prefix, so "cpu" alone is rejected; a name such as "cpufreq"
    // then fails the number parse.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return {};
    unsigned v = 0;
    const char* begin = name.data() + prefix.size();
    const char* end = name.data() + name.size();
    auto [p, ec] = std::from_chars(begin, end, v);
    // All the rest must be digits: "cpu1a" gives nothing rather than 1.
    if (ec != std::errc() || p != end) return {};
    return v;
}

// Subfolders named prefix + number, in numeric order.
std::vector<std::pair<unsigned, fs::path>> numbered_dirs(const fs::path& dir,
                                                         std::string_view prefix) {
    std::vector<std::pair<unsigned, fs::path>> out;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list, and an error while iterating ends the
    // walk with what was found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto n = numbered(it->path().filename().string(), prefix);
        // With ec passed, an entry that cannot be examined counts as not a folder.
        if (n && it->is_directory(ec)) out.emplace_back(*n, it->path());
    }
    // Pairs sort by number first, so cpu2 comes before cpu10, unlike a text sort.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> read_trimmed(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Trailing newlines, spaces and carriage returns are removed; leading ones stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::optional<uint64_t> parse_uint(std::string_view s) {
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Only digits filling the whole text pass: "12 " or "+1" fail.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return {};
    return v;
}

// "0-3,8,10-11" → a mask; empty when a processor number does not fit in 64 bits.
std::optional<uint64_t> parse_cpu_list(std::string_view s) {
    uint64_t mask = 0;
    while (!s.empty()) {
        size_t comma = s.find(',');
        std::string_view part = s.substr(0, comma);
        // The part before the next comma is taken; with no comma the whole rest is the last part.
        s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
        size_t dash = part.find('-');
        auto lo = parse_uint(part.substr(0, dash));
        auto hi = dash == std::string_view::npos ? lo : parse_uint(part.substr(dash + 1));
        // For example, "0-3,8" sets bits 0 to 3, then bit 8, giving mask 0x10F. A reversed range,
        // or a processor 64 or above, fails the whole list.
        if (!lo || !hi || *lo > *hi || *hi >= 64) return {};
        // hi is below 64, so the shift stays in range and c <= hi cannot wrap.
        for (uint64_t c = *lo; c <= *hi; ++c) mask |= uint64_t{1} << c;
    }
    return mask;
}

// "32768K" → bytes.
std::optional<uint64_t> parse_cache_size(std::string_view s) {
    uint64_t unit = 1;
    if (!s.empty()) {
        switch (s.back()) {
        case 'K': unit = uint64_t{1} << 10; break;
        case 'M': unit = uint64_t{1} << 20; break;
        case 'G': unit = uint64_t{1} << 30; break;
        default: break;
        }
        // Only K, M and G are read as suffixes; a plain number is bytes, and any other suffix
        // makes parse_uint fail.
        if (unit != 1) s.remove_suffix(1);
    }
    auto v = parse_uint(s);
    // The overflow check comes before the multiply: 32768K is 32768 * 1024 = 33554432 bytes.
    if (!v || *v > UINT64_MAX / unit) return {};
    return *v * unit;
}

bool set_thread_affinity(uint64_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Only the 64 processors a mask can name can be set.
    for (int c = 0; c < 64; ++c)
        if (mask >> c & 1) CPU_SET(c, &set);
    // The calling thread's mask; threads started later inherit it.
    return sched_setaffinity(0, sizeof(set), &set) == 0;
}

} // namespace

std::vector<L3Cache> read_l3_caches(const fs::path& cpu_root) {
    std::vector<L3Cache> caches;
    for (const auto& [cpu, cpu_dir] : numbered_dirs(cpu_root, "cpu")) {
        // A processor beyond the 64 one mask can name: more than one processor group.
        if (cpu >= 64) return {};
        for (const auto& [index, cache_dir] : numbered_dirs(cpu_dir / "cache", "index")) {
            (void)index;
            auto level = read_trimmed(cache_dir / "level");
            // Only level 3 entries count; L1 and L2 folders are skipped.
            if (!level || *level != "3") continue;
            auto list = read_trimmed(cache_dir / "shared_cpu_list");
            auto size_text = read_trimmed(cache_dir / "size");
            if (!list || !size_text) continue;
            auto mask = parse_cpu_list(*list);
            // A shared list that cannot be parsed voids the whole topology, while a missing file
            // or an unreadable size only skips this entry.
            if (!mask) return {};
            auto size = parse_cache_size(*size_text);
            if (!size) continue;
            // Every processor of a cache lists it; keep its first sighting.
            bool known = std::any_of(caches.begin(), caches.end(),
                                     [&](const L3Cache& c) { return c.mask == *mask; });
            if (!known) caches.push_back({*size, *mask});
        }
    }
    return caches;
}

std::optional<L3Cache> choose_l3(const std::vector<L3Cache>& caches) {
    // With one cache or none there is nothing to choose.
    if (caches.size() < 2) return {};
    const L3Cache* best = &caches[0];
    for (const L3Cache& c : caches)
        if (c.size > best->size) best = &c;
    if (best->mask == 0) return {};
    return *best;
}

std::string pinned_status(const L3Cache& cache) {
    // The size is in whole megabytes, rounded down: 32 MiB plus 12345 bytes still shows 32. The
    // mask is shown in hex with 0x.
    return fmt::format("CPUs kept on one L3: {} MB, mask {:#x}", cache.size >> 20, cache.mask);
}

std::string pin_to_one_l3(const PinSystem& system) {
    // Only the exact text "0" turns pinning off; "00", " 0" or "false" leave it on.
    if (system.pin_variable && *system.pin_variable == "0") return kUnpinnedStatus;
    auto choice = choose_l3(read_l3_caches(system.cpu_root));
    if (!choice) return kUnpinnedStatus;
    // A missing affinity call counts the same as a refused one.
    if (!system.set_affinity || !system.set_affinity(choice->mask)) return kUnpinnedStatus;
    return pinned_status(*choice);
}

std::string pin_to_one_l3() {
    PinSystem system;
    // The variable is read here once, before the tree is walked.
    if (const char* v = std::getenv("ORVINTALE_PIN")) system.pin_variable = v;
    system.set_affinity = set_thread_affinity;
    return pin_to_one_l3(system);
}

} // namespace orv
