#pragma once
// The save-state field list: one visit per record, in saved order. The same list drives the
// writer, the reader and the sizer of core/state/state.cpp, so the three cannot drift apart.
//
// A visitor `v` offers:
//   v(x)                      a field by its type: integers little-endian at their width, bools as
//                             one byte, enumerations as a u32 index, std::array items in order,
//                             std::optional as a tag byte and the value, records through visit()
//   v.masked(x, mask, what)   a field whose value must fit `mask` (the reader refuses others)
//   v.at_most(x, max, what)   a field whose value must not exceed `max`
//   v.between(x, lo, hi, what) a signed field inside [lo, hi]
//   v.bytes(b)                a u64 count and the bytes of a vector or array (an array's count
//                             must equal its length)
//   v.items(vec)              a u64 count and the items
//   v.text(s)                 a u64 count and UTF-8 bytes
//   v.rdp(unit)               the main RDP of the unit (the writer waits for sent work first;
//                             the reader builds a new one)
//   v.require(ok, error)      a check across fields, for the reader only; both are callables

#include "core/bus/bus.h"
#include "core/machine.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace orv {

template <class T, class U>
concept StateRecord = std::same_as<std::remove_const_t<T>, U>;

// Error texts of the checks below.
Error invalid_length(uint64_t length, std::string_view expected);
Error invalid_value(uint64_t value, std::string_view expected);

// Enumerations: the number of variants an index may name.
constexpr uint32_t variant_count(PakKind) {
    return 3;
}
constexpr uint32_t variant_count(FlashMode) {
    return 4;
}

// RSP time left between fields: what remains after the last whole instruction (3 units).
constexpr uint64_t STATE_RSP_BUDGET_MAX = 2;
// Bus stall cycles not yet charged to an instruction (22 per RCP read; 0 between fields).
constexpr uint32_t STATE_STALL_MAX = 0xFF;
// FlashRAM array size: a pending erase must lie inside it.
constexpr uint64_t STATE_FLASH_SIZE = 0x20000;
// The largest VI clock: the AI's fractional cycle is below it.
constexpr uint64_t STATE_VI_CLOCK_MAX = 49'656'530;

// ---- CPU

template <class V, StateRecord<Cop0> C> void visit(V& v, C& c) {
    v(c.index);
    v(c.entry_lo0);
    v(c.entry_lo1);
    v(c.context);
    v(c.page_mask);
    v(c.wired);
    v(c.bad_vaddr);
    v(c.count);
    v(c.count_half);
    v(c.entry_hi);
    v(c.compare);
    v(c.status);
    v(c.cause);
    v(c.epc);
    v(c.config);
    v(c.ll_addr);
    v(c.watch_lo);
    v(c.watch_hi);
    v(c.xcontext);
    v(c.parity_error);
    v(c.tag_lo);
    v(c.tag_hi);
    v(c.error_epc);
    v(c.random);
    v(c.write_latch);
}

template <class V, StateRecord<TlbEntry> T> void visit(V& v, T& e) {
    v(e.page_mask);
    v(e.entry_hi);
    v(e.asid);
    v(e.global);
    v(e.entry_lo0);
    v(e.entry_lo1);
}

template <class V, StateRecord<Fpu> F> void visit(V& v, F& f) {
    v(f.fpr);
    v.masked(f.fcr31, FCR31_MASK, "FCR31 bits the FPU keeps");
}

template <class V, StateRecord<Cpu> C> void visit(V& v, C& c) {
    v(c.gpr);
    v(c.hi);
    v(c.lo);
    v(c.pc);
    v(c.next_pc);
    v(c.next_is_delay_slot);
    v(c.ll_bit);
    v(c.cop2_latch);
    v(c.cop0);
    v(c.tlb);
    v(c.fpu);
    v(c.instructions);
}

// ---- RSP

template <class V, StateRecord<VectorUnit> U> void visit(V& v, U& u) {
    v(u.regs);
    v(u.acc_low);
    v(u.acc_high);
    v(u.vco);
    v(u.vcc);
    v(u.vce);
    v(u.div_in);
    v(u.div_out);
    v(u.div_in_loaded);
}

template <class V, StateRecord<Rsp> R> void visit(V& v, R& r) {
    v(r.scalar);
    v.masked(r.branch_target, 0xFFC, "a word address in IMEM");
    v(r.vu);
    v.at_most(r.budget, STATE_RSP_BUDGET_MAX, "an RSP time budget below one instruction");
    v(r.steps);
}

// ---- RCP interfaces

template <class V, StateRecord<RdramModule> M> void visit(V& v, M& m) {
    v(m.device_id);
    v(m.regs);
}

template <class V, StateRecord<Mi> M> void visit(V& v, M& m) {
    v.masked(m.mode, 0x3FF, "a 10-bit MI_MODE");
    v.masked(m.intr, 0x3F, "a 6-bit MI_INTR");
    v.masked(m.mask, 0x3F, "a 6-bit MI_INTR_MASK");
}

template <class V, StateRecord<Vi> I> void visit(V& v, I& vi) {
    v(vi.regs);
    v(vi.next_line);
    v.masked(vi.line_frac, 0xFFFF, "a 16-bit line fraction");
    v.at_most(vi.field, 1, "a field bit of 0 or 1");
}

template <class V, StateRecord<AiBuffer> B> void visit(V& v, B& b) {
    v.masked(b.dram_addr, 0xFFFFF8, "a 24-bit AI buffer address");
    v.masked(b.length, 0x3FFF8, "an 18-bit AI buffer length");
    v(b.start);
    v(b.end);
}

template <class V, StateRecord<Ai> A> void visit(V& v, A& a) {
    v.masked(a.dram_addr, 0xFFFFF8, "a 24-bit AI_DRAM_ADDR");
    v(a.dma_enabled);
    v.masked(a.dacrate, 0x3FFF, "a 14-bit AI_DACRATE");
    v.masked(a.bitrate, 0xF, "a 4-bit AI_BITRATE");
    v(a.current);
    v(a.next);
    v(a.carry);
    v.at_most(a.remainder, STATE_VI_CLOCK_MAX - 1, "a fraction of a cycle below the VI clock");
}

template <class V, StateRecord<CartLatch> L> void visit(V& v, L& l) {
    v(l.value);
    v(l.until);
}

template <class V, StateRecord<Pi> P> void visit(V& v, P& p) {
    v.masked(p.dram_addr, 0xFFFFFF, "a 24-bit PI_DRAM_ADDR");
    v(p.cart_addr);
    for (auto& d : p.domain) v.masked(d, 0xFF, "an 8-bit PI domain setting");
    v(p.dma_end);
    v(p.latch);
}

template <class V, StateRecord<Si> S> void visit(V& v, S& s) {
    v.masked(s.dram_addr, 0xFFFFFE, "a 24-bit SI_DRAM_ADDR");
    v(s.dma_end);
}

template <class V, StateRecord<Ri> R> void visit(V& v, R& r) {
    v(r.regs);
}

template <class V, StateRecord<Sp> S> void visit(V& v, S& s) {
    v.bytes(s.mem);
    v.masked(s.mem_addr, 0x1FFF, "a 13-bit SP_MEM_ADDR");
    v.masked(s.dram_addr, 0xFFFFFF, "a 24-bit SP_DRAM_ADDR");
    v.masked(s.next_mem_addr, 0x1FF8, "a 13-bit SP_MEM_ADDR");
    v.masked(s.next_dram_addr, 0xFFFFF8, "a 24-bit SP_DRAM_ADDR");
    v(s.rd_len);
    v(s.wr_len);
    v.masked(s.status, 0x7FFF, "a 15-bit SP_STATUS");
    v(s.semaphore);
    v.masked(s.pc, 0xFFC, "a word address in IMEM");
    v(s.pc_written);
    v(s.dma_end);
}

template <class V, StateRecord<Dp> D> void visit(V& v, D& d) {
    v.masked(d.start, 0xFFFFF8, "a 24-bit DPC_START");
    v.masked(d.end, 0xFFFFF8, "a 24-bit DPC_END");
    v.masked(d.current, 0xFFFFF8, "a 24-bit DPC_CURRENT");
    v.masked(d.status, 0x7FF, "an 11-bit DPC_STATUS");
    v(d.clock_base);
}

// ---- RDP

template <class V, StateRecord<OtherModes> O> void visit(V& v, O& m) {
    v.masked(m.cycle_type, 3, "a 2-bit cycle type");
    v(m.persp);
    v(m.tex_lod);
    v(m.en_tlut);
    v(m.tlut_type);
    v(m.sample_type);
    v(m.mid_texel);
    v(m.bi_lerp0);
    v(m.bi_lerp1);
    v(m.key_en);
    v.masked(m.rgb_dither, 3, "a 2-bit dither selector");
    v.masked(m.alpha_dither, 3, "a 2-bit dither selector");
    for (auto& b : m.blend_mux) v.masked(b, 3, "a 2-bit blender selector");
    v(m.force_blend);
    v(m.alpha_cvg_sel);
    v(m.cvg_x_alpha);
    v.masked(m.z_mode, 3, "a 2-bit Z mode");
    v.masked(m.cvg_dest, 3, "a 2-bit coverage destination");
    v(m.color_on_cvg);
    v(m.image_read);
    v(m.z_update);
    v(m.z_compare);
    v(m.antialias);
    v(m.z_source_sel);
    v(m.dither_alpha);
    v(m.alpha_compare);
}

template <class V, StateRecord<RdpImage> I> void visit(V& v, I& i) {
    v.masked(i.fmt, 7, "a 3-bit image format");
    v.masked(i.size, 3, "a 2-bit pixel size");
    v.at_most(i.width, 1024, "an image width of at most 1024");
    v.masked(i.address, 0xFFFFFF, "a 24-bit RDRAM address");
}

template <class V, StateRecord<RdpTile> T> void visit(V& v, T& t) {
    v.masked(t.fmt, 7, "a 3-bit tile format");
    v.masked(t.size, 3, "a 2-bit texel size");
    v.masked(t.line, 0x1FF, "a 9-bit tile line");
    v.masked(t.tmem, 0x1FF, "a 9-bit TMEM address");
    v.masked(t.palette, 0xF, "a 4-bit palette");
    v(t.clamp_t);
    v(t.mirror_t);
    v.masked(t.mask_t, 0xF, "a 4-bit tile mask");
    v.masked(t.shift_t, 0xF, "a 4-bit tile shift");
    v(t.clamp_s);
    v(t.mirror_s);
    v.masked(t.mask_s, 0xF, "a 4-bit tile mask");
    v.masked(t.shift_s, 0xF, "a 4-bit tile shift");
    v.masked(t.sl, 0xFFF, "a 12-bit tile coordinate");
    v.masked(t.tl, 0xFFF, "a 12-bit tile coordinate");
    v.masked(t.sh, 0xFFF, "a 12-bit tile coordinate");
    v.masked(t.th, 0xFFF, "a 12-bit tile coordinate");
}

// Widths of the combiner selectors in Set Combine Mode, in the record's order.
constexpr std::array<uint8_t, 16> COMBINE_SELECTOR_BITS = {4, 4, 5, 3, 3, 3, 3, 3,
                                                           4, 4, 5, 3, 3, 3, 3, 3};

template <class V, StateRecord<Rdp> R> void visit(V& v, R& r) {
    v.items(r.words);
    v.require([&] { return r.words.empty() || r.words.size() < rdp_command_length(r.words[0]); },
              [&] { return invalid_length(r.words.size(), "fewer words than the command has"); });
    v(r.other_modes);
    for (size_t i = 0; i < r.combine.size(); ++i) {
        v.masked(r.combine[i], (1u << COMBINE_SELECTOR_BITS[i]) - 1,
                 "a combiner selector of its field's width");
    }
    v(r.fill_color);
    v(r.fog_color);
    v(r.blend_color);
    v(r.prim_color);
    v(r.env_color);
    v.masked(r.prim_lod_min, 0x1F, "a 5-bit minimum LOD");
    v(r.prim_lod_frac);
    v(r.prim_z);
    v(r.prim_dz);
    for (auto& w : r.key_width) v.masked(w, 0xFFF, "a 12-bit key width");
    v(r.key_center);
    v(r.key_scale);
    for (auto& k : r.convert) v.between(k, -256, 255, "a 9-bit signed conversion factor");
    for (auto& s : r.scissor) v.masked(s, 0xFFF, "a 12-bit scissor coordinate");
    v(r.scissor_field);
    v(r.scissor_odd);
    v(r.texture_image);
    v(r.color_image);
    v.masked(r.z_image, 0xFFFFFF, "a 24-bit RDRAM address");
    v(r.tiles);
    v.bytes(r.tmem);
    v.shared_bytes(r.hidden_bits);
    v(r.prim_counter);
}

// ---- PIF, controllers, save chip

template <class V, StateRecord<Controller> C> void visit(V& v, C& c) {
    v(c.connected);
    v(c.buttons);
    v(c.stick_x);
    v(c.stick_y);
    v(c.pak);
    v(c.pak_changed);
    v(c.rumble_armed);
    v(c.rumble_on);
}

template <class V, StateRecord<FlashRam> F> void visit(V& v, F& f) {
    v(f.mode);
    v(f.status);
    v.bytes(f.page);
    v(f.erase);
    v.require(
        [&] {
            return !f.erase || (f.erase->first <= STATE_FLASH_SIZE &&
                                f.erase->second <= STATE_FLASH_SIZE - f.erase->first);
        },
        [&] { return invalid_value(f.erase->second, "an erase inside the FlashRAM array"); });
}

// ---- The bus and the machine

template <class V, StateRecord<Bus> B> void visit(V& v, B& b) {
    v.bytes(b.rdram);
    v.require(
        [&] { return b.rdram.size() == RDRAM_BASE_SIZE || b.rdram.size() == 2 * RDRAM_BASE_SIZE; },
        [&] { return invalid_length(b.rdram.size(), "4 or 8 MB of RDRAM"); });
    v.items(b.rdram_modules);
    v.require([&] { return b.rdram_modules.size() == b.rdram.size() / RDRAM_MODULE_SIZE; },
              [&] { return invalid_length(b.rdram_modules.size(), "one module per 2 MB"); });
    v(b.rdram_flat);
    v(b.mi);
    v(b.vi);
    v(b.ai);
    v(b.pi);
    v(b.si);
    v(b.ri);
    v(b.sp);
    v(b.dp);
    v.rdp(b.rdp);
    v.require(
        [&] {
            const auto& hidden = b.rdp.main_rdp().hidden_bits;
            return hidden && hidden->size() == b.rdram.size() / 2;
        },
        [&] {
            const auto& hidden = b.rdp.main_rdp().hidden_bits;
            return invalid_length(hidden ? hidden->size() : 0, "half the RDRAM size");
        });
    v.bytes(b.pif_ram);
    v.items(b.pif_commands);
    for (auto& command : b.pif_commands) {
        v.require([&] { return command.first <= 4 && command.second <= PIF_RAM_SIZE - 2; },
                  [&] {
                      return invalid_value(command.first <= 4 ? command.second : command.first,
                                           "a joybus channel up to 4 and an offset up to 62");
                  });
    }
    v.bytes(b.debug_port);
    v.require([&] { return b.debug_port.size() == DEBUG_PORT_SIZE; },
              [&] { return invalid_length(b.debug_port.size(), "the debug port's 65536 bytes"); });
    v.text(b.debug_text);
    v(b.cycles);
    v.require(
        [&] {
            return b.vi.next_line >= b.cycles || b.cycles - b.vi.next_line <= FIELD_CYCLE_LIMIT;
        },
        [&] {
            return invalid_value(b.vi.next_line, "a VI line within a field of the cycle count");
        });
    v(b.next_event);
    v(b.field_done);
    v(b.controllers);
    v(b.save.flash);
    v(b.reserved);
    v.at_most(b.stall_cycles, STATE_STALL_MAX, "the stall of one instruction's bus accesses");
}

template <class V, StateRecord<Machine> M> void visit(V& v, M& m) {
    v(m.cpu);
    v(m.rsp);
    v(m.bus);
    v(m.fields_run);
}

} // namespace orv
