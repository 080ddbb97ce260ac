// The block executor: runs the CPU through cached straight-line blocks of RDRAM words, with an
// inline interpreter for the common instructions and Cpu::execute for the rest. Anything that
// could fault, needs the bus or could observe the lazily updated Random, Count and cycle count
// stops the run before it, and Cpu::step takes over.

#include "core/cpu/block.h"

#include "base/endian.h"
#include "core/bus/bus.h"
#include "core/cpu/cpu.h"
#include "core/cpu/fpu.h"
#include "core/cpu/ops.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

namespace orv {

namespace {

// The executor's per-block loop must sit inside the run so that its state stays in registers.
#define ORV_ALWAYS_INLINE __attribute__((always_inline))

constexpr uint64_t KSEG0_BASE = 0xFFFFFFFF80000000ull;
constexpr uint64_t DIRECT_SPAN = 0x40000000; // KSEG0 and KSEG1

// Dispatch codes of the executor, one per block word.
enum BlockOp : uint8_t {
    OP_STOP,   // never runs in a block: the step runs it
    OP_INTERP, // Cpu::execute
    OP_COP1,   // Cpu::execute_cop1
    OP_FPU,    // COP1 arithmetic, conversions and compares
    OP_MFC1,
    OP_DMFC1,
    OP_MTC1,
    OP_DMTC1,
    OP_STATUS, // MTC0 to Status through Cpu::execute; the run ends after it
    OP_NOP,
    OP_ADD,
    OP_SUB,
    OP_DADD,
    OP_DSUB,
    OP_ADDI,
    OP_DADDI,
    OP_DADDIU,
    OP_SLL,
    OP_SRL,
    OP_SRA,
    OP_SLLV,
    OP_SRLV,
    OP_SRAV,
    OP_JR,
    OP_JALR,
    OP_MFHI,
    OP_MTHI,
    OP_MFLO,
    OP_MTLO,
    OP_DSLLV,
    OP_DSRLV,
    OP_DSRAV,
    OP_ADDU,
    OP_SUBU,
    OP_AND,
    OP_OR,
    OP_XOR,
    OP_NOR,
    OP_SLT,
    OP_SLTU,
    OP_DADDU,
    OP_DSUBU,
    OP_DSLL,
    OP_DSRL,
    OP_DSRA,
    OP_DSLL32,
    OP_DSRL32,
    OP_DSRA32,
    OP_BLTZ,
    OP_BGEZ,
    OP_BLTZL,
    OP_BGEZL,
    OP_BLTZAL,
    OP_BGEZAL,
    OP_BLTZALL,
    OP_BGEZALL,
    OP_J,
    OP_JAL,
    OP_BEQ,
    OP_BNE,
    OP_BLEZ,
    OP_BGTZ,
    OP_BEQL,
    OP_BNEL,
    OP_BLEZL,
    OP_BGTZL,
    OP_ADDIU,
    OP_SLTI,
    OP_SLTIU,
    OP_ANDI,
    OP_ORI,
    OP_XORI,
    OP_LUI,
    OP_LB,
    OP_LH,
    OP_LW,
    OP_LBU,
    OP_LHU,
    OP_LWU,
    OP_LD,
    OP_LWC1,
    OP_LDC1,
    OP_SB,
    OP_SH,
    OP_SW,
    OP_SD,
    OP_SWC1,
    OP_SDC1,
    OP_LOAD_PARTIAL,  // LWL, LWR
    OP_STORE_PARTIAL, // SWL, SWR
};

// SPECIAL functs by dispatch code; OP_INTERP for the ones that cost more than a cycle.
constexpr std::array<uint8_t, 64> SPECIAL_OPS = [] {
    std::array<uint8_t, 64> t{};
    t.fill(OP_INTERP);
    t[0] = OP_SLL;
    t[2] = OP_SRL;
    t[3] = OP_SRA;
    t[4] = OP_SLLV;
    t[6] = OP_SRLV;
    t[7] = OP_SRAV;
    t[8] = OP_JR;
    t[9] = OP_JALR;
    t[16] = OP_MFHI;
    t[17] = OP_MTHI;
    t[18] = OP_MFLO;
    t[19] = OP_MTLO;
    t[20] = OP_DSLLV;
    t[22] = OP_DSRLV;
    t[23] = OP_DSRAV;
    t[32] = OP_ADD;
    t[33] = OP_ADDU;
    t[34] = OP_SUB;
    t[35] = OP_SUBU;
    t[36] = OP_AND;
    t[37] = OP_OR;
    t[38] = OP_XOR;
    t[39] = OP_NOR;
    t[42] = OP_SLT;
    t[43] = OP_SLTU;
    t[44] = OP_DADD;
    t[45] = OP_DADDU;
    t[46] = OP_DSUB;
    t[47] = OP_DSUBU;
    t[56] = OP_DSLL;
    t[58] = OP_DSRL;
    t[59] = OP_DSRA;
    t[60] = OP_DSLL32;
    t[62] = OP_DSRL32;
    t[63] = OP_DSRA32;
    return t;
}();

// Primary opcodes by dispatch code (SPECIAL, REGIMM and COP0 are decoded further).
constexpr std::array<uint8_t, 64> PRIMARY_OPS = [] {
    std::array<uint8_t, 64> t{};
    t.fill(OP_INTERP);
    t[2] = OP_J;
    t[3] = OP_JAL;
    t[4] = OP_BEQ;
    t[5] = OP_BNE;
    t[6] = OP_BLEZ;
    t[7] = OP_BGTZ;
    t[8] = OP_ADDI;
    t[9] = OP_ADDIU;
    t[10] = OP_SLTI;
    t[11] = OP_SLTIU;
    t[12] = OP_ANDI;
    t[13] = OP_ORI;
    t[14] = OP_XORI;
    t[15] = OP_LUI;
    t[17] = OP_COP1;
    t[20] = OP_BEQL;
    t[21] = OP_BNEL;
    t[22] = OP_BLEZL;
    t[23] = OP_BGTZL;
    t[24] = OP_DADDI;
    t[25] = OP_DADDIU;
    t[26] = OP_STOP; // LDL
    t[27] = OP_STOP; // LDR
    t[32] = OP_LB;
    t[33] = OP_LH;
    t[34] = OP_LOAD_PARTIAL; // LWL
    t[35] = OP_LW;
    t[36] = OP_LBU;
    t[37] = OP_LHU;
    t[38] = OP_LOAD_PARTIAL; // LWR
    t[39] = OP_LWU;
    t[40] = OP_SB;
    t[41] = OP_SH;
    t[42] = OP_STORE_PARTIAL; // SWL
    t[43] = OP_SW;
    t[44] = OP_STOP;          // SDL
    t[45] = OP_STOP;          // SDR
    t[46] = OP_STORE_PARTIAL; // SWR
    t[48] = OP_STOP;          // LL
    t[49] = OP_LWC1;
    t[52] = OP_STOP; // LLD
    t[53] = OP_LDC1;
    t[55] = OP_LD;
    t[56] = OP_STOP; // SC
    t[57] = OP_SWC1;
    t[60] = OP_STOP; // SCD
    t[61] = OP_SDC1;
    t[63] = OP_SD;
    return t;
}();

// Class bytes of the primary load and store opcodes (0 for the others).
constexpr std::array<uint8_t, 64> MEMORY_CLASSES = [] {
    std::array<uint8_t, 64> t{};
    t[32] = t[36] = 0x11;                // LB, LBU
    t[33] = t[37] = 0x12;                // LH, LHU
    t[35] = t[39] = t[49] = 0x14;        // LW, LWU, LWC1
    t[55] = t[53] = 0x18;                // LD, LDC1
    t[34] = t[38] = 0x54;                // LWL, LWR
    t[40] = 0x21;                        // SB
    t[41] = 0x22;                        // SH
    t[43] = t[57] = 0x24;                // SW, SWC1
    t[63] = t[61] = 0x28;                // SD, SDC1
    t[42] = t[46] = 0x64;                // SWL, SWR
    t[26] = t[27] = t[44] = t[45] = 128; // LDL, LDR, SDL, SDR
    t[48] = t[52] = t[56] = t[60] = 128; // LL, LLD, SC, SCD
    return t;
}();

uint8_t block_op(uint32_t word) {
    const uint32_t op = word >> 26;
    switch (op) {
    case 0: return word == 0 ? uint8_t(OP_NOP) : SPECIAL_OPS[word & 63];
    case 1: {
        const uint32_t rt = (word >> 16) & 31;
        if ((rt & 0xC) != 0) return OP_INTERP; // traps and reserved encodings
        return uint8_t(OP_BLTZ + (rt & 3) + ((rt & 16) != 0 ? 4 : 0));
    }
    case 17: {
        const uint32_t rs = (word >> 21) & 31;
        if (rs >= 16) return OP_FPU;
        switch (rs) {
        case 0: return OP_MFC1;
        case 1: return OP_DMFC1;
        case 4: return OP_MTC1;
        case 5: return OP_DMTC1;
        default: return OP_COP1;
        }
    }
    case 16: {
        const uint8_t c = classify_opcode(word);
        if (c == CLASS_NEVER) return OP_STOP;
        return c == CLASS_STATUS_WRITE ? uint8_t(OP_STATUS) : uint8_t(OP_INTERP);
    }
    default: return PRIMARY_OPS[op];
    }
}

// Stamps of block runs, unique across machines and threads; 0 is never handed out. A run counts
// its own epochs in the low bits.
constexpr uint64_t EPOCH_BITS = 24;
std::atomic<uint64_t> next_run_stamp{1};

uint64_t new_run_stamp() {
    return next_run_stamp.fetch_add(1, std::memory_order_relaxed) << EPOCH_BITS;
}

// Random after `n` steps: down by one per step, from Wired back to 31.
uint64_t random_after(uint64_t random, uint64_t wired, uint64_t n) {
    if (n == 0) return random;
    if (random > 63) { // not reachable by stepping; one real step brings it into range
        random = random == wired ? 31 : (random - 1) & 63;
        n--;
    }
    const uint64_t d = (random - wired) & 63;
    if (n <= d) return (random - n) & 63;
    const uint64_t period = ((31 - wired) & 63) + 1;
    return (31 - (n - d - 1) % period) & 63;
}

// One run of the executor over consecutive blocks.
class BlockRun {
  public:
    BlockRun(Cpu& cpu, Bus& bus, uint64_t budget, uint64_t limit, const LockstepUnit* lockstep)
        : cpu_(cpu), bus_(bus), lockstep_(lockstep), ram_(bus.rdram.data()),
          ram_size_(bus.rdram.size()), budget_(budget), limit_(limit),
          stop_at_(std::min(budget, limit)), stamp_(new_run_stamp()) {
        const uint64_t s = cpu.cop0.status;
        kernel_ = cpu.kernel_mode();
        allow64_ = cpu.allows_64bit();
        cu1_ = (s & Cop0::STATUS_CU1) != 0;
        fr_ = (s & Cop0::STATUS_FR) != 0;
        if (lockstep) {
            event_ = bus.next_event;
            dma_busy_ = bus.sp.dma_end != 0;
            dp_end_ = bus.dp.end;
            dp_current_ = bus.dp.current;
            irq_ = (bus.mi.intr & bus.mi.mask) != 0;
        }
    }

    template <bool kRsp> void run();

    uint64_t spent() const { return spent_; }
    uint64_t count() const { return count_; }
    bool refused() const { return refused_; }

  private:
    struct Interpreted {
        uint64_t cycles;
        bool raised; // an exception was taken
    };
    // Cpu::execute (or execute_cop1) of one word with its time; kept out of the run's loop.
    __attribute__((noinline)) Interpreted interpret_word(uint32_t word, bool cop1);
    bool refill_fetch(uint64_t pc);
    bool valid(const BlockEntry& e, uint32_t p) const;
    void form(BlockEntry& e, uint32_t p) const;
    // The block at `p` in `e`, its words compared with RDRAM (or formed again) unless this run
    // already did so and has written no code since.
    void check(BlockEntry& e, uint32_t p) {
        if (e.checked == stamp_ && e.tag == p && e.length != 0) return;
        if (!valid(e, p)) form(e, p);
        if (e.length == 0) return;
        e.checked = stamp_;
        code_begin_ = std::min(code_begin_, p);
        code_end_ = std::max(code_end_, p + 4u * e.length);
    }
    // After a write of RDRAM bytes [pa, pa + size): blocks checked in this run that may hold them
    // are compared again at their next use.
    void wrote(uint32_t pa, uint32_t size) {
        if (pa + size > code_begin_ && pa < code_end_) forget_checks();
    }
    void forget_checks() {
        stamp_++;
        if ((stamp_ & ((uint64_t{1} << EPOCH_BITS) - 1)) == 0) stamp_ = new_run_stamp();
        code_begin_ = UINT32_MAX;
        code_end_ = 0;
    }
    bool lockstep(uint64_t cycles);

    // True when an unfinished RDP batch may still write RDRAM bytes [begin, begin + len).
    bool rdp_may_write(uint32_t begin, uint32_t len) const {
        return bus_.rdp.any_page_marked() && bus_.rdp.write_in_flight(begin, begin + len);
    }
    bool readable(uint32_t pa, uint32_t size) const {
        return bus_.rdram_flat && uint64_t{pa} + size <= ram_size_ && !rdp_may_write(pa, size);
    }
    // A store may go straight to RDRAM: flat, inside, not in init mode. Queued RDP work that
    // writes the bytes is sent if need be and waited for first, as the bus does.
    bool writable(uint32_t pa, uint32_t size) const {
        if (!bus_.rdram_flat || uint64_t{pa} + size > ram_size_ || (bus_.mi.mode & MI_MODE_INIT))
            return false;
        if (bus_.rdp.any_page_marked()) {
            bus_.rdp.wait_range(pa, pa + size, RdramSpan(ram_, ram_size_));
        }
        return true;
    }

    // The physical address of a data access, false when the translation fails.
    bool data_address(uint64_t vaddr, uint8_t access, uint32_t& pa) const {
        if (kernel_ && vaddr - KSEG0_BASE < DIRECT_SPAN) {
            pa = static_cast<uint32_t>(vaddr) & 0x1FFFFFFF;
            return true;
        }
        const Translation t = cpu_.translate(vaddr, access);
        pa = t.paddr;
        return t.ok();
    }

    // Address of an aligned inline load of `size` bytes from RDRAM; false stops the run.
    bool load_address(uint64_t ea, uint32_t size, uint32_t& pa) const {
        return (ea & (size - 1)) == 0 && data_address(ea, ACCESS_LOAD, pa) && readable(pa, size);
    }
    // A word of the VI or PI registers: they change only with events (which no run crosses)
    // and with writes, and reading them changes nothing.
    bool quiet_register(uint64_t ea, uint32_t& pa) const {
        if ((ea & 3) != 0 || !data_address(ea, ACCESS_LOAD, pa)) return false;
        const uint32_t block = pa >> 20;
        return block == (VI_REGS_BASE >> 20) || block == (PI_REGS_BASE >> 20);
    }
    // Reads such a register as the step would at this point of the run: the bus clock is brought
    // up to date for the read (the run keeps it in `spent` unless it steps the RSP).
    template <bool kRsp> uint32_t read_register(uint32_t pa, uint64_t spent) {
        if constexpr (!kRsp) bus_.cycles += spent;
        const uint32_t value = static_cast<uint32_t>(bus_.read(pa, 4));
        if constexpr (!kRsp) bus_.cycles -= spent;
        bus_.stall_cycles = 0;
        return value;
    }

    bool store_address(uint64_t ea, uint32_t size, uint32_t& pa) const {
        return (ea & (size - 1)) == 0 && data_address(ea, ACCESS_STORE, pa) && writable(pa, size);
    }

    Cpu& cpu_;
    Bus& bus_;
    const LockstepUnit* lockstep_; // the RSP, stepped with every instruction
    uint8_t* ram_;
    uint64_t ram_size_;
    uint64_t budget_, limit_, stop_at_;
    uint64_t spent_ = 0;
    uint64_t count_ = 0;
    bool refused_ = false; // the run ended in front of an instruction only the step runs
    uint64_t stamp_;       // see BlockEntry::checked
    uint32_t code_begin_ = UINT32_MAX, code_end_ = 0; // the RDRAM span of the checked blocks
    bool kernel_, allow64_, cu1_, fr_;
    // What the RSP must leave alone for a lockstep run to go on.
    uint64_t event_ = 0;
    bool dma_busy_ = false;
    uint32_t dp_end_ = 0, dp_current_ = 0;
    bool irq_ = false;
};

BlockRun::Interpreted BlockRun::interpret_word(uint32_t word, bool cop1) {
    Cpu& c = cpu_;
    const uint64_t exceptions = c.exceptions;
    if (cop1) {
        c.execute_cop1(bus_, word);
    } else {
        c.execute(bus_, word);
    }
    const uint64_t cycles = 1 + uint64_t{c.extra_cycles} + bus_.stall_cycles;
    c.extra_cycles = 0;
    bus_.stall_cycles = 0;
    return {cycles, c.exceptions != exceptions};
}

bool BlockRun::refill_fetch(uint64_t pc) {
    uint32_t pa;
    if (kernel_ && pc - KSEG0_BASE < DIRECT_SPAN) {
        pa = static_cast<uint32_t>(pc) & 0x1FFFFFFC;
    } else {
        const Translation t = cpu_.translate(pc, ACCESS_FETCH);
        if (!t.ok()) return false;
        pa = t.paddr;
    }
    FetchCache& f = cpu_.fetch_cache;
    f.vpn = pc >> 12;
    f.status_bits = cpu_.cop0.status & Cop0::FETCH_STATUS_BITS;
    f.frame = pa & ~0xFFFu;
    f.generation = cpu_.tlb_generation;
    f.asid = static_cast<uint8_t>(cpu_.cop0.entry_hi & 0xFF);
    return true;
}

bool BlockRun::valid(const BlockEntry& e, uint32_t p) const {
    // An empty entry is formed again: the words may have become readable since.
    if (e.tag != p || e.length == 0 || !bus_.rdram_flat) return false;
    const uint32_t bytes = 4u * e.length;
    if (uint64_t{p} + bytes > ram_size_ || rdp_may_write(p, bytes)) return false;
    // Two words at a time, the odd one last.
    const uint8_t* ram = ram_ + p;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(e.raw.data());
    uint32_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, ram + i, 8);
        std::memcpy(&b, raw + i, 8);
        if (a != b) return false;
    }
    if (i < bytes) {
        uint32_t a, b;
        std::memcpy(&a, ram + i, 4);
        std::memcpy(&b, raw + i, 4);
        if (a != b) return false;
    }
    return true;
}

void BlockRun::form(BlockEntry& e, uint32_t p) const {
    const uint32_t n = std::min<uint32_t>(BLOCK_WORDS, (4096 - (p & 0xFFF)) / 4);
    uint32_t len = 0;
    const auto put = [&](uint32_t j, uint32_t word, uint8_t cls) {
        e.words[j] = word;
        std::memcpy(&e.raw[j], ram_ + p + 4 * j, 4);
        e.classes[j] = cls;
        e.costs[j] = block_cost(word);
        e.decoded[j] = {block_op(word),
                        static_cast<uint8_t>((word >> 21) & 31),
                        static_cast<uint8_t>((word >> 16) & 31),
                        static_cast<uint8_t>((word >> 11) & 31),
                        static_cast<uint8_t>((word >> 6) & 31),
                        static_cast<uint16_t>(word & 0xFFFF)};
        len = j + 1;
    };
    for (uint32_t j = 0; j < n; j++) {
        const uint32_t a = p + 4 * j;
        if (!readable(a, 4)) break;
        const uint32_t word = load_be32(ram_ + a);
        const uint8_t cls = classify_opcode(word);
        if (cls == CLASS_NEVER && j > 0) break;
        put(j, word, cls);
        if (cls == CLASS_NEVER) break;
        if (is_block_branch(word)) {
            // The delay slot goes with its branch; without it the step runs the slot.
            if (j + 1 < n && readable(a + 4, 4)) {
                const uint32_t slot = load_be32(ram_ + a + 4);
                put(j + 1, slot, classify_opcode(slot));
            }
            break;
        }
    }
    e.length = static_cast<uint8_t>(len);
    e.tag = p;
    e.worst = 0;
    for (uint32_t j = 0; j < len; j++) e.worst = static_cast<uint16_t>(e.worst + e.costs[j]);
}

bool BlockRun::lockstep(uint64_t cycles) {
    Bus& b = bus_;
    b.cycles += cycles;
    if (b.cycles >= b.next_event) b.run_events();
    lockstep_->run(lockstep_->unit, b, cycles);
    return b.next_event == event_ && (b.sp.dma_end != 0) == dma_busy_ && b.dp.end == dp_end_ &&
           b.dp.current == dp_current_ && ((b.mi.intr & b.mi.mask) != 0) == irq_;
}

// Runs blocks one after the other until something ends the run. The program counters, the
// cycles spent and the instruction count live in locals; they go back to the CPU before the
// interpreter runs and at the end.
template <bool kRsp> void BlockRun::run() {
    Cpu& c = cpu_;
    uint64_t* const gpr = c.gpr.data();
    uint64_t pc = c.pc, npc = c.next_pc, cur = c.current_pc;
    bool nds = c.next_is_delay_slot, cur_ds = c.current_in_delay_slot;
    uint64_t spent = 0, count = 0;

    const auto advance = [&]() ORV_ALWAYS_INLINE {
        cur = pc;
        cur_ds = nds;
        nds = false;
        pc = npc;
        npc += 4;
    };
    const auto sync = [&]() ORV_ALWAYS_INLINE {
        c.current_pc = cur;
        c.current_in_delay_slot = cur_ds;
        c.pc = pc;
        c.next_pc = npc;
        c.next_is_delay_slot = nds;
    };
    const auto reload = [&]() ORV_ALWAYS_INLINE {
        cur = c.current_pc;
        cur_ds = c.current_in_delay_slot;
        pc = c.pc;
        npc = c.next_pc;
        nds = c.next_is_delay_slot;
    };
    // Cpu::execute (or execute_cop1) with its time; true when it raised an exception.
    const auto interpret = [&](uint32_t word, bool cop1, uint64_t& cycles) ORV_ALWAYS_INLINE {
        sync();
        const Interpreted r = interpret_word(word, cop1);
        reload();
        cycles = r.cycles;
        return r.raised;
    };
    // A branch or jump, as the interpreter takes it.
    const auto branch = [&](bool taken, uint64_t target, bool likely) ORV_ALWAYS_INLINE {
        if (taken) {
            npc = target;
            nds = true;
            if (target != c.loop_candidate && cur - target <= 63) {
                for (uint64_t r : c.loop_rejects) {
                    if (r == target) return;
                }
                c.loop_candidate = target;
                c.loop_checked = false;
            }
        } else if (likely) {
            pc = npc;
            npc += 4;
        } else {
            nds = true;
        }
    };

    // Executes the block from its first word; true when the run goes on with the next block.
    // Unchecked, the whole block fits in the budget and the limit at its worst-case costs.
    const auto execute_block = [&](const BlockEntry& e, auto checked) ORV_ALWAYS_INLINE {
        constexpr bool kChecked = decltype(checked)::value;
        const uint32_t len = e.length;
        const uint32_t tag = e.tag;
        // A store of `size` bytes at `pa` overlaps the block's own words.
        const auto own = [&](uint32_t pa, uint32_t size)
                             ORV_ALWAYS_INLINE { return pa + size > tag && pa < tag + 4 * len; };
        bool go_on = len != 0;
        uint64_t at = pc; // where instruction i lies
        for (uint32_t i = 0; i < len; i++, at += 4) {
            if (pc != at) break; // a taken branch left the straight line
            if constexpr (kChecked) {
                if (spent + e.costs[i] > budget_ || spent >= limit_) {
                    go_on = false;
                    break;
                }
            }
            const BlockInstr d = e.decoded[i];
            const uint64_t simm = sext16(d.imm);
            uint64_t cycles = 1;
            bool end = false;
            uint32_t pa;
#define RS gpr[d.rs]
#define RT gpr[d.rt]
#define RD gpr[d.rd]
            switch (d.op) {
            case OP_INTERP:
                advance();
                end = interpret(e.words[i], false, cycles);
                break;
            case OP_COP1:
                advance();
                end = interpret(e.words[i], true, cycles);
                break;
            // COP1 without a coprocessor-unusable exception to raise: moves inline, arithmetic
            // straight into the FPU with its extra cycles from the same call.
            case OP_FPU: {
                advance();
                if (!cu1_) {
                    end = interpret(e.words[i], true, cycles);
                    break;
                }
                uint32_t extra;
                const bool raise = fpu_arith_timed(c.fpu, e.words[i], fr_, extra);
                cycles = 1 + uint64_t{extra};
                if (raise) {
                    sync();
                    c.raise_exception(static_cast<uint64_t>(ExceptionKind::FloatingPoint), 0);
                    reload();
                    end = true;
                }
                break;
            }
            case OP_MFC1:
            case OP_DMFC1:
            case OP_MTC1:
            case OP_DMTC1: {
                advance();
                if (!cu1_) {
                    end = interpret(e.words[i], true, cycles);
                    break;
                }
                const unsigned fs = d.rd;
                switch (d.op) {
                case OP_MFC1: RT = sext32(c.fpu.read_word(fs, fr_)); break;
                case OP_DMFC1: RT = c.fpu.dword(fs, fr_); break;
                case OP_MTC1: c.fpu.write_word(fs, static_cast<uint32_t>(RT), fr_); break;
                default: c.fpu.dword(fs, fr_) = RT; break;
                }
                break;
            }
            case OP_STATUS:
                advance();
                interpret(e.words[i], false, cycles);
                end = true; // the new Status counts from the next instruction on
                break;
            case OP_NOP: advance(); break;

            // Register operations.
            case OP_SLL:
                advance();
                RD = ops::sll(RT, d.sa);
                break;
            case OP_SRL:
                advance();
                RD = ops::srl(RT, d.sa);
                break;
            case OP_SRA:
                advance();
                RD = ops::sra(RT, d.sa);
                break;
            case OP_SLLV:
                advance();
                RD = ops::sllv(RT, RS);
                break;
            case OP_SRLV:
                advance();
                RD = ops::srlv(RT, RS);
                break;
            case OP_SRAV:
                advance();
                RD = ops::srav(RT, RS);
                break;
            case OP_MFHI:
                advance();
                RD = c.hi;
                break;
            case OP_MTHI:
                advance();
                c.hi = RS;
                break;
            case OP_MFLO:
                advance();
                RD = c.lo;
                break;
            case OP_MTLO:
                advance();
                c.lo = RS;
                break;
            case OP_ADDU:
                advance();
                RD = ops::addu(RS, RT);
                break;
            case OP_SUBU:
                advance();
                RD = ops::subu(RS, RT);
                break;
            case OP_AND:
                advance();
                RD = RS & RT;
                break;
            case OP_OR:
                advance();
                RD = RS | RT;
                break;
            case OP_XOR:
                advance();
                RD = RS ^ RT;
                break;
            case OP_NOR:
                advance();
                RD = ops::nor(RS, RT);
                break;
            case OP_SLT:
                advance();
                RD = ops::slt(RS, RT);
                break;
            case OP_SLTU:
                advance();
                RD = ops::sltu(RS, RT);
                break;
            case OP_ADDIU:
                advance();
                RT = ops::addu(RS, simm);
                break;
            case OP_SLTI:
                advance();
                RT = ops::slt(RS, simm);
                break;
            case OP_SLTIU:
                advance();
                RT = ops::sltu(RS, simm);
                break;
            case OP_ANDI:
                advance();
                RT = RS & d.imm;
                break;
            case OP_ORI:
                advance();
                RT = RS | d.imm;
                break;
            case OP_XORI:
                advance();
                RT = RS ^ d.imm;
                break;
            case OP_LUI:
                advance();
                RT = ops::lui(d.imm);
                break;

            // 64-bit operations; refused ones go to the interpreter, which raises the exception.
            case OP_DSLLV:
            case OP_DSRLV:
            case OP_DSRAV:
            case OP_DADDU:
            case OP_DSUBU:
            case OP_DSLL:
            case OP_DSRL:
            case OP_DSRA:
            case OP_DSLL32:
            case OP_DSRL32:
            case OP_DSRA32: {
                advance();
                if (!allow64_) {
                    end = interpret(e.words[i], false, cycles);
                    break;
                }
                const uint64_t s = RS, t = RT;
                uint64_t r;
                switch (d.op) {
                case OP_DSLLV: r = ops::dsllv(t, s); break;
                case OP_DSRLV: r = ops::dsrlv(t, s); break;
                case OP_DSRAV: r = ops::dsrav(t, s); break;
                case OP_DADDU: r = ops::daddu(s, t); break;
                case OP_DSUBU: r = ops::dsubu(s, t); break;
                case OP_DSLL: r = ops::dsll(t, d.sa); break;
                case OP_DSRL: r = ops::dsrl(t, d.sa); break;
                case OP_DSRA: r = ops::dsra(t, d.sa); break;
                case OP_DSLL32: r = ops::dsll32(t, d.sa); break;
                case OP_DSRL32: r = ops::dsrl32(t, d.sa); break;
                default: r = ops::dsra32(t, d.sa); break;
                }
                RD = r;
                break;
            }

            // Checked arithmetic; on overflow (or a 64-bit form refused) the interpreter raises
            // the exception.
            case OP_ADD:
            case OP_SUB:
            case OP_ADDI:
            case OP_DADD:
            case OP_DSUB:
            case OP_DADDI:
            case OP_DADDIU: {
                advance();
                const uint64_t s = RS;
                bool done;
                switch (d.op) {
                case OP_ADD: done = ops::add(s, RT, RD); break;
                case OP_SUB: done = ops::sub(s, RT, RD); break;
                case OP_ADDI: done = ops::add(s, simm, RT); break;
                case OP_DADD: done = allow64_ && ops::dadd(s, RT, RD); break;
                case OP_DSUB: done = allow64_ && ops::dsub(s, RT, RD); break;
                case OP_DADDI: done = allow64_ && ops::dadd(s, simm, RT); break;
                default:
                    done = allow64_;
                    if (done) RT = ops::daddu(s, simm);
                    break;
                }
                if (!done) end = interpret(e.words[i], false, cycles);
                break;
            }

            // Branches and jumps.
            case OP_JR: {
                const uint64_t target = RS;
                advance();
                branch(true, target, false);
                break;
            }
            case OP_JALR: {
                const uint64_t target = RS;
                advance();
                branch(true, target, false);
                RD = cur + 8;
                break;
            }
            case OP_BLTZ:
            case OP_BGEZ:
            case OP_BLTZL:
            case OP_BGEZL:
            case OP_BLTZAL:
            case OP_BGEZAL:
            case OP_BLTZALL:
            case OP_BGEZALL: {
                advance();
                const uint32_t k = d.op - OP_BLTZ; // bit 0: on >= 0, bit 1: likely, bit 2: link
                const bool negative = ops::ltz(RS);
                branch((k & 1) != 0 ? !negative : negative, ops::branch_target(pc, simm),
                       (k & 2) != 0);
                if (k & 4) gpr[31] = cur + 8;
                break;
            }
            case OP_J: {
                advance();
                const uint64_t target = ops::jump_target(pc, e.words[i]);
                if (target == cur) c.self_branch_pc = cur;
                branch(true, target, false);
                break;
            }
            case OP_JAL:
                advance();
                branch(true, ops::jump_target(pc, e.words[i]), false);
                gpr[31] = cur + 8;
                break;
            case OP_BEQ:
                advance();
                if (d.rs == d.rt && d.imm == 0xFFFF) c.self_branch_pc = cur;
                branch(RS == RT, ops::branch_target(pc, simm), false);
                break;
            case OP_BNE:
                advance();
                branch(RS != RT, ops::branch_target(pc, simm), false);
                break;
            case OP_BLEZ:
                advance();
                branch(ops::lez(RS), ops::branch_target(pc, simm), false);
                break;
            case OP_BGTZ:
                advance();
                branch(ops::gtz(RS), ops::branch_target(pc, simm), false);
                break;
            case OP_BEQL:
                advance();
                branch(RS == RT, ops::branch_target(pc, simm), true);
                break;
            case OP_BNEL:
                advance();
                branch(RS != RT, ops::branch_target(pc, simm), true);
                break;
            case OP_BLEZL:
                advance();
                branch(ops::lez(RS), ops::branch_target(pc, simm), true);
                break;
            case OP_BGTZL:
                advance();
                branch(ops::gtz(RS), ops::branch_target(pc, simm), true);
                break;

            // Loads from RDRAM.
            case OP_LB:
                if (!load_address(RS + simm, 1, pa)) goto stop;
                advance();
                RT = static_cast<uint64_t>(static_cast<int8_t>(ram_[pa]));
                break;
            case OP_LBU:
                if (!load_address(RS + simm, 1, pa)) goto stop;
                advance();
                RT = ram_[pa];
                break;
            case OP_LH:
                if (!load_address(RS + simm, 2, pa)) goto stop;
                advance();
                RT = sext16(uint32_t{ram_[pa]} << 8 | ram_[pa + 1]);
                break;
            case OP_LHU:
                if (!load_address(RS + simm, 2, pa)) goto stop;
                advance();
                RT = uint32_t{ram_[pa]} << 8 | ram_[pa + 1];
                break;
            case OP_LW:
                if (load_address(RS + simm, 4, pa)) {
                    advance();
                    RT = sext32(load_be32(ram_ + pa));
                    break;
                }
                // A poll of a VI or PI register, stalled as the step stalls it.
                if (!quiet_register(RS + simm, pa)) goto stop;
                if (kChecked ? spent + 1 + RCP_READ_STALL > budget_
                             : spent + RCP_READ_STALL + e.worst > stop_at_) {
                    goto stop;
                }
                advance();
                RT = sext32(read_register<kRsp>(pa, spent));
                cycles = 1 + RCP_READ_STALL;
                break;
            case OP_LWU:
                if (!allow64_ || !load_address(RS + simm, 4, pa)) goto stop;
                advance();
                RT = load_be32(ram_ + pa);
                break;
            case OP_LD:
                if (!allow64_ || !load_address(RS + simm, 8, pa)) goto stop;
                advance();
                RT = load_be64(ram_ + pa);
                break;
            case OP_LWC1:
                if (!cu1_ || !load_address(RS + simm, 4, pa)) goto stop;
                advance();
                c.fpu.write_word(d.rt, load_be32(ram_ + pa), fr_);
                break;
            case OP_LDC1:
                if (!cu1_ || !load_address(RS + simm, 8, pa)) goto stop;
                advance();
                c.fpu.dword(d.rt, fr_) = load_be64(ram_ + pa);
                break;
            case OP_LOAD_PARTIAL: // LWL, LWR
                if (!data_address((RS + simm) & ~uint64_t{3}, ACCESS_LOAD, pa) || !readable(pa, 4))
                    goto stop;
                advance();
                end = interpret(e.words[i], false, cycles);
                break;

            // Stores to RDRAM; one into this block's own words ends the run after it.
            case OP_SB:
                if (!store_address(RS + simm, 1, pa)) goto stop;
                advance();
                ram_[pa] = static_cast<uint8_t>(RT);
                wrote(pa, 1);
                end = own(pa, 1);
                break;
            case OP_SH:
                if (!store_address(RS + simm, 2, pa)) goto stop;
                advance();
                ram_[pa] = static_cast<uint8_t>(RT >> 8);
                ram_[pa + 1] = static_cast<uint8_t>(RT);
                wrote(pa, 2);
                end = own(pa, 2);
                break;
            case OP_SW:
                if (!store_address(RS + simm, 4, pa)) goto stop;
                advance();
                store_be32(ram_ + pa, static_cast<uint32_t>(RT));
                wrote(pa, 4);
                end = own(pa, 4);
                break;
            case OP_SD:
                if (!allow64_ || !store_address(RS + simm, 8, pa)) goto stop;
                advance();
                store_be64(ram_ + pa, RT);
                wrote(pa, 8);
                end = own(pa, 8);
                break;
            case OP_SWC1:
                if (!cu1_ || !store_address(RS + simm, 4, pa)) goto stop;
                advance();
                store_be32(ram_ + pa, c.fpu.read_word(d.rt, fr_));
                wrote(pa, 4);
                end = own(pa, 4);
                break;
            case OP_SDC1:
                if (!cu1_ || !store_address(RS + simm, 8, pa)) goto stop;
                advance();
                store_be64(ram_ + pa, c.fpu.dword(d.rt, fr_));
                wrote(pa, 8);
                end = own(pa, 8);
                break;
            case OP_STORE_PARTIAL: // SWL, SWR
                if (!data_address((RS + simm) & ~uint64_t{3}, ACCESS_STORE, pa) ||
                    !bus_.rdram_flat || uint64_t{pa} + 4 > ram_size_ ||
                    (bus_.mi.mode & MI_MODE_INIT) || rdp_may_write(pa, 4)) {
                    goto stop;
                }
                advance();
                end = interpret(e.words[i], false, cycles) || own(pa, 4);
                wrote(pa, 4);
                break;
            default: goto stop; // never runs in a block
            }
#undef RS
#undef RT
#undef RD
            gpr[0] = 0;
            spent += cycles;
            count++;
            if constexpr (kRsp) {
                if (!lockstep(cycles)) end = true;
                forget_checks(); // the RSP may have written RDRAM
            }
            if (end) {
                go_on = false;
                break;
            }
            continue;
        stop: // the step runs this instruction
            refused_ = true;
            go_on = false;
            break;
        }
        return go_on;
    };

    while (true) {
        if ((pc & 3) == 0 && (pc >> 12) != c.fetch_cache.vpn && !refill_fetch(pc)) break;
        if (nds || (pc & 3) != 0 || (pc >> 12) != c.fetch_cache.vpn || npc != pc + 4) break;
        if (count != 0 && (pc == c.self_branch_pc || (pc == c.loop_candidate && !c.loop_checked) ||
                           spent >= stop_at_)) {
            break;
        }
        const uint32_t p = static_cast<uint32_t>(pc & 0xFFC) | c.fetch_cache.frame;
        // Code outside RDRAM never forms a block (and leaves the entry to the block it holds).
        if (!bus_.rdram_flat || uint64_t{p} + 4 > ram_size_) break;
        BlockEntry& e = c.blocks[(p >> 2) & (BLOCK_ENTRIES - 1)];
        check(e, p);
        const bool fits = spent + e.worst <= stop_at_;
        if (!(fits ? execute_block(e, std::false_type{}) : execute_block(e, std::true_type{})))
            break;
    }
    sync();
    spent_ = spent;
    count_ = count;
}

} // namespace

uint8_t classify_opcode(uint32_t word) {
    const uint32_t op = word >> 26;
    if (op != 16) return MEMORY_CLASSES[op];
    const uint32_t rs = (word >> 21) & 31, rd = (word >> 11) & 31;
    switch (rs) {
    case 0: // MFC0
    case 1: // DMFC0
        return rd == 1 || rd == 9 ? CLASS_NEVER : CLASS_PLAIN;
    case 4: return rd == 12 ? CLASS_STATUS_WRITE : CLASS_NEVER; // MTC0
    default: return CLASS_NEVER;
    }
}

uint8_t block_cost(uint32_t word) {
    switch (block_op(word)) {
    case OP_STOP: return COST_OTHER;
    case OP_INTERP: {
        // Of the interpreted words only the multiplications and divisions take extra cycles;
        // none of them reaches the bus.
        const uint32_t funct = word & 63;
        if ((word >> 26) == 0 && funct >= 24 && funct <= 31) {
            return static_cast<uint8_t>(COST_INLINE + MULDIV_EXTRA_CYCLES[funct - 24]);
        }
        return COST_INLINE;
    }
    case OP_FPU: return static_cast<uint8_t>(COST_INLINE + fpu_worst_extra_cycles(word));
    default: return COST_INLINE; // partial loads and stores reach RDRAM only, without a stall
    }
}

bool is_block_branch(uint32_t word) {
    const uint32_t op = word >> 26;
    switch (op) {
    case 0: return (word & 63) == 8 || (word & 63) == 9; // JR, JALR
    case 1: return (((word >> 16) & 31) & 0xC) == 0;     // REGIMM branches
    case 2:                                              // J
    case 3:                                              // JAL
    case 4:                                              // BEQ
    case 5:                                              // BNE
    case 6:                                              // BLEZ
    case 7:                                              // BGTZ
    case 20:                                             // BEQL
    case 21:                                             // BNEL
    case 22:                                             // BLEZL
    case 23: return true;                                // BGTZL
    case 17: return ((word >> 21) & 31) == 8;            // BC1
    default: return false;
    }
}

uint64_t Cpu::run_block(Bus& bus, uint64_t budget, uint64_t limit, const LockstepUnit* lockstep) {
    if (!fast_paths || budget == 0 || reverse_endian()) return 0;
    // Nothing has run since the last call stopped in front of this instruction (a poll of an RCP
    // register, say): it is still the step's. Leaving it to the step is always safe.
    if (pc == block_stop.pc && instructions == block_stop.instructions &&
        bus.cycles == block_stop.cycles) {
        return 0;
    }
    if ((cop0.status & Cop0::FETCH_STATUS_BITS) != fetch_cache.status_bits ||
        (cop0.entry_hi & 0xFF) != fetch_cache.asid || tlb_generation != fetch_cache.generation) {
        return 0;
    }
    if ((bus.mi.intr & bus.mi.mask) != 0) {
        cop0.cause |= Cop0::CAUSE_IP2;
    } else {
        cop0.cause &= ~Cop0::CAUSE_IP2;
    }
    if ((cop0.status & 7) == 1 && (cop0.status & cop0.cause & 0xFF00) != 0) return 0;
    if (blocks.empty()) blocks.resize(BLOCK_ENTRIES);

    BlockRun run(*this, bus, budget, limit, lockstep);
    if (lockstep) {
        run.run<true>();
    } else {
        run.run<false>();
    }

    const uint64_t n = run.count();
    const uint64_t spent = run.spent();
    if (n == 0) {
        if (run.refused()) block_stop = {pc, instructions, bus.cycles};
        return 0;
    }
    Cop0& c = cop0;
    c.random = random_after(c.random, c.wired, n);
    const uint64_t t = spent + (c.count_half ? 1 : 0);
    c.count_half = (t & 1) != 0;
    const uint64_t inc = t / 2;
    if (inc != 0) {
        const uint32_t old = c.count;
        c.count = static_cast<uint32_t>(old + inc);
        if (uint64_t{static_cast<uint32_t>(c.compare - old - 1)} < inc) c.cause |= Cop0::CAUSE_IP7;
    }
    instructions += n;
    block_instructions += n;
    if (!lockstep) {
        bus.cycles += spent;
        if (bus.cycles >= bus.next_event) bus.run_events();
    }
    if (run.refused()) block_stop = {pc, instructions, bus.cycles};
    return spent;
}

} // namespace orv
