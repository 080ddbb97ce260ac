// A whole machine running fields: a boot program draws with CPU stores, programs the VI and
// counts its interrupts, then the pictures are checked.

#include "core/machine.h"

#include "tests/support/cart.h"
#include "tests/support/mips.h"
#include "tests/support/options.h"
#include "tests/support/vi_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace orv {
namespace {

using namespace mips;

RomImage drawing_cart() {
    std::vector<uint32_t> code = {
        // Number the RDRAM modules 0 and 2.
        lui(T0, 0xA3F8),
        addiu(T0, T0, -0x3FC),
        sw(R0, 0, T0),
        lui(T1, 0x0800),
        sw(T1, 0, T0),
        // Sixteen red rows at 0x100000 (16-bit pixels, 320 a row).
        lui(T2, 0xA010),
        addiu(T3, T2, 0x2800),
        lui(T4, 0xF801),
        ori(T4, T4, 0xF801),
        sw(T4, 0, T2),
        addiu(T2, T2, 4),
        bne(T2, T3, -3),
        nop(),
    };
    // VI: 16-bit, 320 wide, the usual NTSC window, interrupt on half-line 0x200.
    code.insert(code.end(), test::VI_320_16BIT_PROGRAM.begin(), test::VI_320_16BIT_PROGRAM.end());
    code.insert(
        code.end(),
        {
            // Wait for the VI interrupt in MI_INTR, acknowledge it, and mark one more row green.
            lui(T7, 0xA430),
            lw(T8, 8, T7),
            andi(T8, T8, 8),
            beq(T8, R0, -3),
            nop(),
            sw(R0, 0x10, T5),
            addiu(S0, S0, 1),
            sll(T9, S0, 9),
            sll(K0, S0, 7),
            addu(T9, T9, K0),
            addu(T9, T9, T3),
            ori(K1, R0, 0x07C1),
            sh(K1, 0, T9),
            sh(K1, 2, T9),
            beq(R0, R0, -16),
            nop(),
        });
    test::CartBuilder b;
    b.words(0x40, code);
    return b.image();
}

struct FieldsRun {
    uint64_t hash;
    uint64_t interrupts;
    Picture picture;
};

FieldsRun run_fields(int fields, const MachineOptions& options = test::options_with_pak(false)) {
    Machine m(drawing_cart(), options);
    for (int i = 0; i < fields; ++i) m.run_field();
    Picture p = m.framebuffer_picture();
    return {p.frame_hash(), m.cpu.gpr[S0], std::move(p)};
}

TEST(MachineRun, CpuDrawnPictureIsStableAndTheSameUnderTheReferenceInterpreter) {
    const FieldsRun first = run_fields(12);
    ASSERT_EQ(first.picture.width, 320u);
    ASSERT_EQ(first.picture.height, 237u);
    auto pixel = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &first.picture.pixels[(size_t(y) * 320 + x) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(pixel(0, 0), 0xFF0000u);
    EXPECT_EQ(pixel(319, 15), 0xFF0000u);
    // One VI interrupt a field once the VI runs: a green mark for each.
    EXPECT_GE(first.interrupts, 10u);
    EXPECT_LE(first.interrupts, 12u);
    for (uint64_t n = 1; n <= first.interrupts; ++n)
        EXPECT_EQ(pixel(1, uint32_t(16 + n)), 0x00FF00u);
    EXPECT_EQ(pixel(2, 17), 0u);
    EXPECT_EQ(pixel(1, uint32_t(17 + first.interrupts)), 0u);

    EXPECT_EQ(run_fields(12).hash, first.hash);
    MachineOptions reference_options = test::options_with_pak(false);
    reference_options.reference = true;
    reference_options.rdp.serial = true;
    const FieldsRun reference = run_fields(12, reference_options);
    EXPECT_EQ(reference.hash, first.hash);
    EXPECT_EQ(reference.interrupts, first.interrupts);
}

} // namespace
} // namespace orv
