#include "core/rdp/unit.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

TEST(RdpUnitEnv, WorkerCount) {
    struct Case {
        const char* text;
        uint32_t workers;
    };
    const Case cases[] = {{nullptr, 2}, {"", 2},           {"0", 1},          {"1", 1},
                          {"+3", 3},    {" 3", 2},         {"3 ", 2},         {"8", 8},
                          {"9", 8},     {"4294967295", 8}, {"4294967296", 2}, {"-1", 2},
                          {"+-1", 2},   {"++1", 2},        {"0x4", 2},        {"4a", 2},
                          {"+", 2},     {"\xff\x33", 2}};
    for (const Case& c : cases)
        EXPECT_EQ(parse_rdp_workers(c.text), c.workers) << (c.text ? c.text : "(unset)");
}

TEST(RdpUnitEnv, PixelTrace) {
    using P = std::pair<int32_t, int32_t>;
    EXPECT_EQ(parse_rdp_pixel("10,20"), P(10, 20));
    EXPECT_EQ(parse_rdp_pixel(" 10 ,\t20 "), P(10, 20));
    EXPECT_EQ(parse_rdp_pixel("-5,+7"), P(-5, 7));
    EXPECT_EQ(parse_rdp_pixel("2147483647,-2147483648"), P(2147483647, -2147483647 - 1));
    for (const char* bad : {static_cast<const char*>(nullptr), "", "10", "10,20,30", "a,20", "10,b",
                            ",", "10,", "1 0,2", "2147483648,0"})
        EXPECT_FALSE(parse_rdp_pixel(bad).has_value()) << (bad ? bad : "(unset)");
}

TEST(RdpUnit, BuildsTheMainRdpAndRunsSerially) {
    RdpUnit unit(0x10000);
    const Rdp& rdp = unit.main_rdp();
    EXPECT_EQ(rdp.hidden_bits->size(), 0x8000u);
    EXPECT_EQ(rdp.prim_counter, 1u);
    EXPECT_EQ(rdp.worker_count, 1u);
    EXPECT_FALSE(rdp.barrier);
    EXPECT_GE(rdp.words.capacity(), RDP_MAX_COMMAND_WORDS);

    std::vector<uint8_t> mem(0x10000, 0);
    RdramSpan ram(mem.data(), mem.size());
    unit.set_serial();
    EXPECT_TRUE(unit.serial());
    EXPECT_FALSE(unit.run_serial(uint64_t(0x37) << 56 | 0x12345678, ram));
    EXPECT_EQ(unit.main_rdp().fill_color, 0x12345678u);
    EXPECT_TRUE(unit.run_serial(uint64_t(0x29) << 56, ram));
    EXPECT_FALSE(unit.any_page_marked());
}

} // namespace
} // namespace orv
