#pragma once
// The block cache: short straight runs of instruction words read from RDRAM, each word with its
// class, worst-case cycle cost and pre-decoded operation, checked against RDRAM before every use.

#include <array>
#include <cstdint>

namespace orv {

constexpr uint32_t BLOCK_WORDS = 32;     // the most words one block holds
constexpr uint32_t BLOCK_ENTRIES = 8192; // direct-mapped by (physical >> 2) & 0x1FFF
constexpr uint32_t BLOCK_EMPTY = 0xFFFFFFFF;

// Class bytes: bits 0-3 the access size, 0x10 load, 0x20 store, 0x40 partial (left/right).
constexpr uint8_t CLASS_PLAIN = 0;
constexpr uint8_t CLASS_LOAD = 0x10, CLASS_STORE = 0x20, CLASS_PARTIAL = 0x40;
constexpr uint8_t CLASS_STATUS_WRITE = 15; // MTC0 to Status
constexpr uint8_t CLASS_NEVER = 128;       // never runs in a block

// Worst-case cycle costs: one cycle for what runs without extra time, and a cost above the
// dearest instruction for the words that never run in a block. Multiplications, divisions and
// COP1 arithmetic cost their most extra cycles on top of the one.
constexpr uint8_t COST_INLINE = 1, COST_OTHER = 80;

// One instruction word taken apart for the executor.
struct BlockInstr {
    uint8_t op = 0; // the executor's dispatch code
    uint8_t rs = 0, rt = 0, rd = 0, sa = 0;
    uint16_t imm = 0;
};

struct BlockEntry {
    std::array<uint32_t, BLOCK_WORDS> words{};
    std::array<uint32_t, BLOCK_WORDS> raw{}; // the words as the bytes lie in RDRAM
    std::array<uint8_t, BLOCK_WORDS> classes{};
    std::array<uint8_t, BLOCK_WORDS> costs{};
    std::array<BlockInstr, BLOCK_WORDS> decoded{};
    uint32_t tag = BLOCK_EMPTY; // physical address of the first word
    uint8_t length = 0;
    uint16_t worst = 0; // the sum of `costs`
    // The stamp of the run that last found the words equal to RDRAM; within that run, and until
    // something may have written them, the block needs no new comparison.
    uint64_t checked = 0;
};

// Where a block run last stopped in front of an instruction that only the step runs, and when.
// A call at the same place and time leaves that instruction to the step at once.
struct BlockStop {
    uint64_t pc = ~0ull;
    uint64_t instructions = 0;
    uint64_t cycles = 0;
};

// The class byte of an instruction word.
uint8_t classify_opcode(uint32_t word);
// The worst-case cycle cost of an instruction word inside a block.
uint8_t block_cost(uint32_t word);
// True for the branches and jumps whose delay slot a block takes with it.
bool is_block_branch(uint32_t word);

} // namespace orv
