// Address translation, the joint TLB and the fetch translation cache.

#include "core/cpu/cpu.h"

namespace orv {

namespace {

// Maps virtual addresses to 32-bit physical ones. translate sorts each address by segment and by
// the mode in Status, maps kseg0, kseg1 and xkphys directly, and searches the 32-entry TLB for the
// rest. quick_translate answers only cases that raise no exception. translate_fetch keeps one
// cached page in front of translate, and every tlb_write bumps tlb_generation so that cache
// notices a remapping.
constexpr uint64_t VPN2_MASK = 0xC00000FFFFFFE000ull;

enum Mode : uint32_t { KERNEL = 0, SUPERVISOR = 1, USER = 2, USER3 = 3 };

inline uint32_t mode_of(uint64_t status) {
    // EXL or ERL force kernel; otherwise KSU in bits 4:3 decides, and its value 3 gives USER3,
    // which translate treats as neither kernel nor USER.
    return (status & 6) != 0 ? KERNEL : static_cast<uint32_t>((status >> 3) & 3);
}

inline uint32_t kind(ExceptionKind k) {
    return static_cast<uint32_t>(k);
}

inline Translation address_error(uint8_t access) {
    return {kind(access == ACCESS_STORE ? ExceptionKind::AddressStore : ExceptionKind::AddressLoad),
            0};
}

// The first matching entry, or -1.
inline int tlb_match(const std::array<TlbEntry, 32>& tlb, uint64_t vaddr, uint8_t asid) {
    // Searching from entry 0 makes the lowest matching index win. Bits under the page mask and bit
    // 12 lie outside VPN2_MASK's compare, so one entry matches both pages of its pair.
    for (int i = 0; i < 32; i++) {
        const TlbEntry& e = tlb[i];
        if (((e.entry_hi ^ vaddr) & ~e.page_mask & VPN2_MASK) == 0 &&
            (e.global || e.asid == asid)) {
            return i;
        }
    }
    return -1;
}

// TLB lookup with the refill, invalid and modified outcomes.
Translation tlb_lookup(const std::array<TlbEntry, 32>& tlb, uint64_t entry_hi, uint64_t vaddr,
                       uint8_t access) {
    uint32_t miss = kind(access == ACCESS_STORE ? ExceptionKind::TlbStore : ExceptionKind::TlbLoad);
    int i = tlb_match(tlb, vaddr, static_cast<uint8_t>(entry_hi & 0xFF));
    if (i < 0) return {miss | static_cast<uint32_t>(TLB_REFILL), 0};
    const TlbEntry& e = tlb[i];
    // half is the size of one page of the pair: mask 0 gives 0x1000 and mask 0x6000 gives 0x4000.
    // That vaddr bit picks EntryLo1 over EntryLo0.
    uint64_t half = ((e.page_mask | 0x1FFF) + 1) >> 1;
    uint64_t lo = (vaddr & half) != 0 ? e.entry_lo1 : e.entry_lo0;
    if ((lo & 2) == 0) return {miss, 0};
    if (access == ACCESS_STORE && (lo & 4) == 0) return {kind(ExceptionKind::TlbModified), 0};
    // The shift by 6 moves the PFN from EntryLo bit 6 up to page position, and the masks drop the
    // flag bits and the in-page bits. For example, 16 KB pages, vaddr 0x44000 and an odd-half PFN
    // for 0x80C000 give 0x80C000.
    uint32_t pa =
        static_cast<uint32_t>(((lo << 6) & (0 - half) & 0xFFFFF000) | (vaddr & (half - 1)));
    return {TRANSLATE_OK, pa};
}

} // namespace

Translation Cpu::translate(uint64_t vaddr, uint8_t access) const {
    uint64_t status = cop0.status;
    uint32_t mode = mode_of(status);
    if (static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(vaddr))) == vaddr) {
        uint32_t a = static_cast<uint32_t>(vaddr);
        switch (a >> 29) {
        case 4:
        case 5: // kseg0, kseg1
            if (mode != KERNEL) return address_error(access);
            return {TRANSLATE_OK, a & 0x1FFFFFFF};
        case 6: // sseg
            if (mode == USER) return address_error(access);
            break;
        case 7: // kseg3
            if (mode != KERNEL) return address_error(access);
            break;
        default: break; // useg
        }
        return tlb_lookup(tlb, cop0.entry_hi, vaddr, access);
    }

    uint64_t ext = mode == KERNEL       ? Cop0::STATUS_KX
                   : mode == SUPERVISOR ? Cop0::STATUS_SX
                                        : Cop0::STATUS_UX;
    if ((status & ext) == 0) return address_error(access);
    switch (vaddr >> 62) {
    case 0: // xkuseg
        if (vaddr >= (1ull << 40)) return address_error(access);
        break;
    case 1: // xksseg
        if ((vaddr & 0x3FFFFF0000000000ull) != 0 || mode == USER) return address_error(access);
        break;
    case 2: // xkphys
        // Bits 58 to 32 must be zero and the low 32 bits are the physical address, so
        // 0xB800000012345678 gives 0x12345678.
        if ((vaddr & 0x07FFFFFF00000000ull) != 0 || mode != KERNEL) return address_error(access);
        return {TRANSLATE_OK, static_cast<uint32_t>(vaddr)};
    default: // xkseg
        // Bits 61 to 31 above 0x1FE mean an offset of 0xFF80000000 or more: 0xC00000FF7FFFE000
        // passes, while 0xC00000FF80000000 fails.
        if (((vaddr >> 31) & 0x7FFFFFFF) > 0x1FE || mode != KERNEL) return address_error(access);
        break;
    }
    return tlb_lookup(tlb, cop0.entry_hi, vaddr, access);
}

// Returns handled only where translate would also succeed without an exception; every other case
// gives the empty result, and the method is const, so nothing changes.
QuickTranslation Cpu::quick_translate(uint64_t vaddr, bool is_store) const {
    if (static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(vaddr))) != vaddr) {
        return {};
    }
    uint32_t a = static_cast<uint32_t>(vaddr);
    uint64_t status = cop0.status;
    bool direct = a >= 0x80000000 && a < 0xC0000000;
    if ((status & 6) == 0 && (status & 0x18) != 0) {
        // Supervisor or user: only useg is looked up.
        if (a >= 0x80000000) return {};
    } else if (direct) {
        return {true, a & 0x1FFFFFFF};
    }
    Translation t = tlb_lookup(tlb, cop0.entry_hi, vaddr, is_store ? ACCESS_STORE : ACCESS_LOAD);
    if (!t.ok()) return {};
    return {true, t.paddr};
}

// One 4 KB page is cached. A hit needs fast_paths plus the same page number, Status bits under
// FETCH_STATUS_BITS, ASID and tlb_generation as at the fill.
bool Cpu::fetch_cache_valid(uint64_t vaddr) const {
    return fast_paths && (vaddr >> 12) == fetch_cache.vpn &&
           (cop0.status & Cop0::FETCH_STATUS_BITS) == fetch_cache.status_bits &&
           (cop0.entry_hi & 0xFF) == fetch_cache.asid && tlb_generation == fetch_cache.generation;
}

Translation Cpu::translate_fetch(uint64_t vaddr) {
    if (fetch_cache_valid(vaddr)) {
        return {TRANSLATE_OK, static_cast<uint32_t>(vaddr & 0xFFC) | fetch_cache.frame};
    }
    Translation t = translate(vaddr, ACCESS_FETCH);
    // Only successful translations refill, and they refill even with fast_paths off, where the
    // entry is never used.
    if (t.ok()) {
        fetch_cache.vpn = vaddr >> 12;
        fetch_cache.status_bits = cop0.status & Cop0::FETCH_STATUS_BITS;
        fetch_cache.frame = t.paddr & ~0xFFFu;
        fetch_cache.generation = tlb_generation;
        fetch_cache.asid = static_cast<uint8_t>(cop0.entry_hi & 0xFF);
    }
    return t;
}

void Cpu::tlb_read() {
    const TlbEntry& e = tlb[cop0.index & 0x1F];
    uint64_t g = e.global ? 1 : 0;
    cop0.page_mask = e.page_mask;
    cop0.entry_hi = e.entry_hi | e.asid;
    cop0.entry_lo0 = e.entry_lo0 | g;
    cop0.entry_lo1 = e.entry_lo1 | g;
}

void Cpu::tlb_write(uint64_t index) {
    // Bumping first makes any cached fetch translation stale, so a TLBWI that remaps the running
    // page takes effect on the very next fetch.
    tlb_generation++;
    TlbEntry& e = tlb[index & 0x1F];
    // The upper bit of each two-bit mask pair is kept and copied down: 0x4000 gives 0x6000,
    // 0x14000 gives 0x1E000, and 0x2000 or 0xA000 give 0.
    uint64_t m = cop0.page_mask & 0x01554000;
    e.page_mask = m | (m >> 1);
    e.entry_hi = cop0.entry_hi & VPN2_MASK & ~e.page_mask;
    e.asid = static_cast<uint8_t>(cop0.entry_hi & 0xFF);
    // The mask strips G and the bits above the PFN; the entry counts as global only when both
    // halves set G.
    e.entry_lo0 = cop0.entry_lo0 & 0x3FFFFFE;
    e.entry_lo1 = cop0.entry_lo1 & 0x3FFFFFE;
    e.global = (cop0.entry_lo0 & cop0.entry_lo1 & 1) != 0;
}

void Cpu::tlb_probe() {
    int i = tlb_match(tlb, cop0.entry_hi, static_cast<uint8_t>(cop0.entry_hi & 0xFF));
    cop0.index = i < 0 ? 0x80000000ull : static_cast<uint64_t>(i);
}

} // namespace orv
