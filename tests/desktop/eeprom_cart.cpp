// Writes a tiny cartridge that keeps a counter in its EEPROM: at boot it reads EEPROM block 0
// through the PIF, then writes the block back as [first byte + 1, "ORVTEST"] and idles. A blank
// EEPROM (0xFF) therefore ends as 0x00 after one run, 0x01 after the next one that loaded it.
// Another CRC (sixteen hex digits) makes another cartridge with the same program.
// Usage: eeprom_cart OUT.z64 [CRC]
#include "tests/support/cart.h"
#include "tests/support/mips.h"

#include <cstdio>
#include <cstdlib>

using namespace orv;
using namespace orv::mips;

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: eeprom_cart OUT.z64 [CRC]\n");
        return 2;
    }
    test::CartBuilder b;
    b.crc(argc == 3 ? std::strtoull(argv[2], nullptr, 16) : 0x0123456789ABCDEFull);
    b.words(0x40,
            {
                lui(S0, 0xBFC0), // PIF RAM
                ori(S0, S0, 0x07C0),
                lui(S1, 0xA480), // SI registers
                lui(T1, 0x0020), // SI DMA target in RDRAM
                sw(T1, 0x00, S1),
                // Channels 0-3 skipped, then on the EEPROM channel: read block 0 (tx 2, rx 8).
                sw(R0, 0, S0),
                lui(T0, 0x0208),
                ori(T0, T0, 0x0400),
                sw(T0, 4, S0),
                sw(R0, 8, S0),
                sw(R0, 12, S0),
                lui(T0, 0xFE00), // end of commands
                sw(T0, 16, S0),
                ori(T0, R0, 1), // the control byte starts the parse
                sw(T0, 60, S0),
                sw(R0, 0x04, S1), // PIF to RDRAM: the commands run
                lbu(T2, 8, S0),   // the block's first byte
                addiu(T2, T2, 1),
                // Write block 0 (tx 10, rx 1): the counter and "ORVTEST".
                lui(T0, 0x0A01),
                ori(T0, T0, 0x0500),
                sw(T0, 4, S0),
                sll(T3, T2, 24),
                lui(T4, 0x004F),
                ori(T4, T4, 0x5256),
                or_(T3, T3, T4),
                sw(T3, 8, S0),
                lui(T4, 0x5445),
                ori(T4, T4, 0x5354),
                sw(T4, 12, S0),
                lui(T4, 0xFFFE), // the reply byte, then the end
                sw(T4, 16, S0),
                ori(T0, R0, 1),
                sw(T0, 60, S0),
                sw(R0, 0x04, S1),
                beq(R0, R0, -1), // idle
                nop(),
            });
    if (!b.write(argv[1])) {
        std::fprintf(stderr, "eeprom_cart: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
