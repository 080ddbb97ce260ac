#pragma once
// The signal processor's scalar state, its decoded IMEM and its lead bookkeeping.

#include "core/cpu/lockstep.h"
#include "core/rsp/lead.h"
#include "core/rsp/vu.h"
#include "core/saved.h"

#include <array>
#include <cstdint>
#include <optional>

namespace orv {

struct Bus;

// The class byte that Rsp::step dispatches on, one per IMEM word.
enum class RspOpClass : uint8_t {
    Nop, // every word without a class of its own
    Sll,
    Srl,
    Sra,
    Sllv,
    Srlv,
    Srav,
    Jr,
    Jalr,
    Break,
    Add, // ADD, ADDU
    Sub, // SUB, SUBU
    And,
    Or,
    Xor,
    Nor,
    Slt,
    Sltu,
    Bltz,
    Bgez,
    Bltzal,
    Bgezal,
    J,
    Jal,
    Beq,
    Bne,
    Blez,
    Bgtz,
    Addi, // ADDI, ADDIU
    Slti,
    Sltiu,
    Andi,
    Ori,
    Xori,
    Lui,
    Mfc0,
    Mtc0,
    Cop2Move, // MFC2, CFC2, MTC2, CTC2
    Cop2,     // vector computational
    Lb,
    Lh,
    Lw, // LW, LWU
    Lbu,
    Lhu,
    Sb,
    Sh,
    Sw,
    Lwc2,
    Swc2,
};

// The class of one instruction word.
uint8_t rsp_op_class(uint32_t word);

struct DecodedInstr {
    uint32_t word = 0;
    uint8_t op_class = 1; // 1: SLL r0, r0, 0 (no-op)
};

struct Rsp {
    // Saved.
    std::array<uint32_t, 32> scalar{};
    std::optional<uint32_t> branch_target; // pending taken branch, IMEM address
    VectorUnit vu;
    uint64_t budget = 0; // half CPU cycles: +2 per CPU cycle granted, 3 per instruction
    uint64_t steps = 0;

    // Rebuilt, not saved.
    std::array<DecodedInstr, 1024> decoded{};
    RspSnapshot snapshot; // state at the start of the current lead
    uint64_t lead = 0;
    uint64_t since_snapshot = 0;
    uint64_t snapshots = 0;
    uint64_t lead_steps = 0;
    uint64_t rewinds = 0;
    bool check = false; // verify every finished lead

    // Rebuilds the whole decode table from IMEM and marks it valid.
    void decode_imem(Bus& bus);
    // Executes one instruction at `pc`; SP_PC has already moved on.
    void step(Bus& bus, uint32_t word, uint8_t op_class, uint32_t pc);
    // One RSP step as every caller performs it: decode if stale, fetch, move SP_PC, execute.
    void advance(Bus& bus);
    // Grants the time of `cpu_cycles` CPU cycles and runs up to it (consuming the lead first).
    // Call only while SP_STATUS has the halt bit clear; while it is set, set `budget` to 0.
    void run_cycles(Bus& bus, uint32_t cpu_cycles);
    // The RSP as the CPU's block executor steps it: run_cycles, or no budget while halted.
    LockstepUnit lockstep();
    // Replays a used-up lead and compares (only when `check` is set).
    void check_lead(Bus& bus);

    // Runs ahead of the CPU for a slice of `cpu_cycles` CPU cycles. Returns the CPU cycles after
    // which the CPU must start no instruction, when the lead stopped before a step that has to
    // run in lockstep.
    std::optional<uint64_t> run_lead(Bus& bus, uint64_t cpu_cycles);
    // Saves the state a lead can change; a new lead counts from here.
    void take_snapshot(const Bus& bus);
    // Rewinds an outstanding lead to the CPU's current time.
    void resolve_lead(Bus& bus);
};

// RSP time left between fields: what remains after the last whole instruction (3 units).
constexpr uint64_t RSP_BUDGET_MAX = 2;

// Save-state field list (core/saved.h).
template <class V, StateRecord<Rsp> R> void visit(V& v, R& r) {
    v(r.scalar);
    v.masked(r.branch_target, 0xFFC, "a word address in IMEM");
    v(r.vu);
    v.at_most(r.budget, RSP_BUDGET_MAX, "an RSP time budget below one instruction");
    v(r.steps);
}

} // namespace orv
