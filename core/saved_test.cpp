#include "core/machine.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// Every record with a save-state field list, at the size its list was last checked against. A
// record that changes size fails here: put the new field in its visit() (or note beside it why
// it is not saved), then write the new size.
TEST(SavedRecords, SizesMatchTheirFieldLists) {
    struct Row {
        const char* name;
        size_t size;
        size_t listed;
    };
    const Row rows[] = {
        {"Cop0", sizeof(Cop0), 192},
        {"TlbEntry", sizeof(TlbEntry), 40},
        {"Fpu", sizeof(Fpu), 264},
        {"Cpu", sizeof(Cpu), 2272},
        {"VectorUnit", sizeof(VectorUnit), 588},
        {"Rsp", sizeof(Rsp), 13832},
        {"RdramModule", sizeof(RdramModule), 44},
        {"Mi", sizeof(Mi), 12},
        {"Vi", sizeof(Vi), 72},
        {"AiBuffer", sizeof(AiBuffer), 24},
        {"Ai", sizeof(Ai), 120},
        {"CartLatch", sizeof(CartLatch), 16},
        {"Pi", sizeof(Pi), 72},
        {"Si", sizeof(Si), 16},
        {"Ri", sizeof(Ri), 32},
        {"Sp", sizeof(Sp), 8248},
        {"Dp", sizeof(Dp), 24},
        {"OtherModes", sizeof(OtherModes), 33},
        {"RdpImage", sizeof(RdpImage), 12},
        {"RdpTile", sizeof(RdpTile), 56},
        {"Rdp", sizeof(Rdp), 5176},
        {"Controller", sizeof(Controller), 48},
        {"FlashRam", sizeof(FlashRam), 160},
        {"Bus", sizeof(Bus), 9648},
        {"Machine", sizeof(Machine), 25792},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.size, r.listed) << r.name << " changed size: check its visit() field list";
    }
}

} // namespace
} // namespace orv
