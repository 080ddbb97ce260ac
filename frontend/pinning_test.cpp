/*
 * Tests pinning against fake sysfs cpu trees built in a temporary folder, with a recording
 * affinity call in place of the real one. They cover the choice among equal and unequal caches,
 * and the numeric ordering of processor folders. They also cover each refusal that leaves the
 * scheduler choosing and the exact text that turns the ORVINTALE_PIN switch off. Finally,
 * choose_l3 and pinned_status are tested on their own.
 */
#include "frontend/pinning.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

// A fake /sys/devices/system/cpu tree in a temporary folder.
class FakeCpus {
  public:
    FakeCpus() {
        // The process id and the object's address keep the folder name apart between runs and
        // between objects alive at once.
        root_ = fs::temp_directory_path() /
                fmt::format("orv-pin-{}-{}", getpid(), reinterpret_cast<uintptr_t>(this));
        fs::create_directories(root_);
    }
    ~FakeCpus() {
        std::error_code ec;
        // Removal errors are ignored through ec, so the destructor does not throw.
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

    void cache(unsigned cpu, unsigned index, int level, const std::string& size,
               const std::string& shared) {
        // The layout is cpuN/cache/indexM holding level, size and shared_cpu_list, each ending in
        // a newline.
        fs::path dir = root_ / fmt::format("cpu{}", cpu) / "cache" / fmt::format("index{}", index);
        fs::create_directories(dir);
        write(dir / "level", fmt::format("{}\n", level));
        write(dir / "size", size + "\n");
        write(dir / "shared_cpu_list", shared + "\n");
    }
    // An L1, L2 and the given L3 for each processor in [first, last].
    void cpus_on_l3(unsigned first, unsigned last, const std::string& l3_size) {
        std::string shared = fmt::format("{}-{}", first, last);
        for (unsigned c = first; c <= last; ++c) {
            // Indexes 0, 2 and 3 are written, leaving a gap at 1.
            cache(c, 0, 1, "32K", fmt::format("{}", c));
            cache(c, 2, 2, "512K", fmt::format("{}", c));
            cache(c, 3, 3, l3_size, shared);
        }
    }

  private:
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    fs::path root_;
};

struct Pinning {
    std::string status;
    std::vector<uint64_t> masks_set;
};

Pinning pin(const FakeCpus& cpus, std::optional<std::string> variable = {}, bool set_ok = true) {
    Pinning out;
    PinSystem system;
    system.pin_variable = std::move(variable);
    system.cpu_root = cpus.root();
    // The lambda records every mask asked for and answers set_ok, so a refused mask still shows up
    // in masks_set.
    system.set_affinity = [&](uint64_t mask) {
        out.masks_set.push_back(mask);
        return set_ok;
    };
    out.status = pin_to_one_l3(system);
    return out;
}

TEST(Pinning, TwoEqualCachesKeepTheFirstListed) {
    FakeCpus cpus;
    cpus.cpus_on_l3(0, 7, "32768K");
    cpus.cpus_on_l3(8, 15, "32768K");
    Pinning p = pin(cpus);
    // 32768K is 32 MB. Both caches tie, and the one of processors 0 to 7 wins with mask 0xff.
    EXPECT_EQ(p.status, "CPUs kept on one L3: 32 MB, mask 0xff");
    EXPECT_EQ(p.masks_set, std::vector<uint64_t>{0xff});
}

TEST(Pinning, TheLargestCacheWins) {
    FakeCpus cpus;
    cpus.cpus_on_l3(0, 7, "16384K");
    cpus.cpus_on_l3(8, 15, "98304K");
    Pinning p = pin(cpus);
    // 98304K is 96 MB, the larger, so processors 8 to 15 give 0xff00.
    EXPECT_EQ(p.status, "CPUs kept on one L3: 96 MB, mask 0xff00");
    EXPECT_EQ(p.masks_set, std::vector<uint64_t>{0xff00});
}

TEST(Pinning, CachesAreListedByTheirFirstProcessor) {
    FakeCpus cpus;
    // Two caches interleaved over the processors, and a folder numbering that sorts wrongly as
    // text (cpu10 before cpu2).
    for (unsigned c = 0; c < 12; ++c)
        cpus.cache(c, 3, 3, "8M", c % 2 ? "1,3,5,7,9,11" : "0,2,4,6,8,10");
    auto caches = read_l3_caches(cpus.root());
    ASSERT_EQ(caches.size(), 2u);
    // Even processors 0 to 10 give 0x555 and odd ones 0xaaa; processor 0 is met first and lists
    // the even cache.
    EXPECT_EQ(caches[0].mask, 0x555u);
    EXPECT_EQ(caches[1].mask, 0xaaau);
    // "8M" is 8 << 20 bytes.
    EXPECT_EQ(caches[0].size, 8u << 20);
    EXPECT_EQ(pin(cpus).status, "CPUs kept on one L3: 8 MB, mask 0x555");
}

TEST(Pinning, RefusalsLeaveTheSchedulerChoosing) {
    const std::string unpinned = "CPUs: the scheduler's choice";
    {
        FakeCpus cpus; // one L3
        // One cache shared by all 16 processors gives no choice, and no mask is even asked for.
        cpus.cpus_on_l3(0, 15, "32768K");
        Pinning p = pin(cpus);
        EXPECT_EQ(p.status, unpinned);
        EXPECT_TRUE(p.masks_set.empty());
    }
    {
        FakeCpus cpus; // no caches at all, and an empty tree
        EXPECT_EQ(pin(cpus).status, unpinned);
        // L1 and L2 only: nothing is at level 3.
        cpus.cache(0, 0, 1, "32K", "0");
        cpus.cache(0, 2, 2, "1M", "0-1");
        EXPECT_EQ(pin(cpus).status, unpinned);
    }
    {
        FakeCpus cpus; // more processors than one 64-bit mask names
        // Processors 64 to 71 are beyond the mask, so the whole list is dropped, not just those
        // folders.
        cpus.cpus_on_l3(0, 63, "32M");
        cpus.cpus_on_l3(64, 71, "64M");
        EXPECT_TRUE(read_l3_caches(cpus.root()).empty());
        EXPECT_EQ(pin(cpus).status, unpinned);
    }
    {
        FakeCpus cpus; // the system refuses the mask
        cpus.cpus_on_l3(0, 3, "8M");
        cpus.cpus_on_l3(4, 7, "8M");
        // The mask 0xf is asked for, but the refusal leaves the status unpinned.
        Pinning p = pin(cpus, {}, false);
        EXPECT_EQ(p.status, unpinned);
        EXPECT_EQ(p.masks_set, std::vector<uint64_t>{0xf});
    }
    {
        FakeCpus cpus;
        // "0" gives the unpinned status before the tree is read.
        EXPECT_EQ(pin(cpus, std::string("0")).status, unpinned);
    }
}

TEST(Pinning, OnlyTheExactTextZeroTurnsItOff) {
    FakeCpus cpus;
    cpus.cpus_on_l3(0, 3, "16M");
    cpus.cpus_on_l3(4, 7, "32M");
    const std::string pinned = "CPUs kept on one L3: 32 MB, mask 0xf0";
    Pinning off = pin(cpus, std::string("0"));
    EXPECT_EQ(off.status, "CPUs: the scheduler's choice");
    EXPECT_TRUE(off.masks_set.empty());
    for (std::optional<std::string> v :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"00"}, std::optional<std::string>{" 0"},
          std::optional<std::string>{"false"}}) {
        // Unset, empty, "00", " 0" and "false" all keep pinning, so the 32 MB cache of processors
        // 4 to 7 is chosen.
        EXPECT_EQ(pin(cpus, v).status, pinned) << v.value_or("(unset)");
    }
}

TEST(Pinning, ChoiceNeedsTwoCachesAndAMask) {
    EXPECT_FALSE(choose_l3({}));
    // A single cache is never enough, however large.
    EXPECT_FALSE(choose_l3({{32 << 20, 0xff}}));
    // The larger cache has an empty mask, so nothing is chosen rather than the smaller one.
    EXPECT_FALSE(choose_l3({{8 << 20, 0xff}, {32 << 20, 0}}));
    // Two 32 MB caches tie; the first, 0xf0, wins over 0xf00.
    auto c = choose_l3({{8 << 20, 0xf}, {32 << 20, 0xf0}, {32 << 20, 0xf00}, {4 << 20, 0xf000}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->mask, 0xf0u);
    // The 12345 extra bytes are dropped by the shift to megabytes.
    EXPECT_EQ(pinned_status({(32u << 20) + 12345, 0xffff}),
              "CPUs kept on one L3: 32 MB, mask 0xffff");
}

} // namespace
} // namespace orv
