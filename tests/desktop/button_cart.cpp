// Writes a tiny cartridge whose picture follows controller 1: it shows a 320-wide 16-bit
// framebuffer and, over and over, reads the controller through the PIF and fills the whole
// framebuffer green while the D-pad's RIGHT is held, blue otherwise.
// Usage: button_cart OUT.z64
#include "tests/support/cart.h"
#include "tests/support/mips.h"
#include "tests/support/vi_program.h"

#include <cstdint>
#include <cstdio>
#include <vector>

using namespace orv;
using namespace orv::mips;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: button_cart OUT.z64\n");
        return 2;
    }
    std::vector<uint32_t> code = {
        // Number the RDRAM modules 0 and 2.
        lui(T0, 0xA3F8), addiu(T0, T0, -0x3FC), sw(R0, 0, T0), lui(T1, 0x0800), sw(T1, 0, T0),
    };
    // The picture: 16-bit pixels at 0x100000, 320 a row.
    code.insert(code.end(), test::VI_320_16BIT_PROGRAM.begin(), test::VI_320_16BIT_PROGRAM.end());
    code.insert(
        code.end(),
        {
            lui(S0, 0xBFC0), // PIF RAM
            ori(S0, S0, 0x07C0),
            lui(S1, 0xA480), // SI registers
            lui(T1, 0x0020), // SI DMA target in RDRAM
            sw(T1, 0x00, S1),
            lui(S2, 0xA010), // the framebuffer
            lui(S3, 0xA012), // its end: 320 x 240 pixels of 2 bytes
            ori(S3, S3, 0x5800),
            // The loop. Channel 0: read the controller (tx 1, rx 4, command 1), then the end.
            lui(T0, 0x0104),
            ori(T0, T0, 0x01FF),
            sw(T0, 0, S0),
            lui(T0, 0xFFFF),
            ori(T0, T0, 0xFFFE),
            sw(T0, 4, S0),
            ori(T0, R0, 1), // the control byte starts the parse
            sw(T0, 60, S0),
            sw(R0, 0x04, S1), // PIF to RDRAM: the command runs
            lbu(T2, 5, S0),   // the stick's x
            addiu(T2, T2, -33),
            sltiu(T2, T2, 95), // 1 from 33 to 127
            lui(T4, 0x003F),   // two blue pixels
            ori(T4, T4, 0x003F),
            beq(T2, R0, 3),
            nop(),
            lui(T4, 0x07C1), // two green pixels
            ori(T4, T4, 0x07C1),
            or_(T5, S2, R0),
            sw(T4, 0, T5),
            addiu(T5, T5, 4),
            bne(T5, S3, -3),
            nop(),
            beq(R0, R0, -24), // back to the loop's first instruction
            nop(),
        });

    test::CartBuilder b;
    b.crc(0x0BADC0DE0BADC0DEull);
    b.name("BUTTON TEST");
    b.words(0x40, code);
    if (!b.write(argv[1])) {
        std::fprintf(stderr, "button_cart: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
