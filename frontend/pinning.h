#pragma once
// Keeps the process on the processors of one L3 cache when the machine has several, so that the
// emulation thread and the RDP workers share one cache.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv {

// One L3 cache: its size and the processors that share it (bit n = processor n).
struct L3Cache {
    uint64_t size = 0; // bytes
    uint64_t mask = 0;
};

// The L3 caches under a sysfs cpu folder (normally /sys/devices/system/cpu), each listed once, in
// the order of the first processor that shares it. Empty when the machine has processors that
// a 64-bit mask cannot name (more than one processor group) or the topology cannot be read.
std::vector<L3Cache> read_l3_caches(const std::filesystem::path& cpu_root);

// The cache to pin to: with at least two, the largest (the first listed among equals), when its
// mask is not empty.
std::optional<L3Cache> choose_l3(const std::vector<L3Cache>& caches);

std::string pinned_status(const L3Cache& cache);
inline constexpr const char* kUnpinnedStatus = "CPUs: the scheduler's choice";

// What pinning looks at and the call that applies the mask; the real system by default.
struct PinSystem {
    std::optional<std::string> pin_variable; // ORVINTALE_PIN, when set
    std::filesystem::path cpu_root = "/sys/devices/system/cpu";
    std::function<bool(uint64_t)> set_affinity;
};

// Decides and applies the pinning; returns the status text. Never fails.
std::string pin_to_one_l3(const PinSystem& system);

// The same on the running system: reads ORVINTALE_PIN once and sets the affinity of the calling
// thread, which every thread started later inherits. Call it first thing in main.
std::string pin_to_one_l3();

} // namespace orv
