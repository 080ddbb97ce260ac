#pragma once
// Register blocks of the RCP interfaces, as the dispatch in rcp.cpp and the events reach them.

#include <cstdint>

namespace orv {

struct Bus;

// Block 0: SP memory, SP registers and SP_PC; addr is the full physical address.
uint32_t sp_read(Bus& bus, uint32_t addr);
void sp_write(Bus& bus, uint32_t addr, uint32_t value);
uint32_t sp_read_register(Bus& bus, uint32_t offset);

// Block 1: DP command registers.
uint32_t dp_read(const Bus& bus, uint32_t addr);
void dp_write(Bus& bus, uint32_t addr, uint32_t value);

uint32_t mi_read(const Bus& bus, uint32_t addr);
void mi_write(Bus& bus, uint32_t addr, uint32_t value);

uint32_t vi_read(const Bus& bus, uint32_t addr);
void vi_write(Bus& bus, uint32_t addr, uint32_t value);
// The line events due by `now`: VI_V_CURRENT steps two half-lines a line, wraps to the next
// field at the standard's line count (ending the field) and raises the VI interrupt on VI_V_INTR.
void vi_lines(Bus& bus, uint64_t now);

uint32_t ai_read(const Bus& bus, uint32_t addr);
void ai_write(Bus& bus, uint32_t addr, uint32_t value);
// AI_LEN as read: the bytes of the playing buffer not yet consumed.
uint32_t ai_len(const Bus& bus);

uint32_t pi_read(const Bus& bus, uint32_t addr);
void pi_write(Bus& bus, uint32_t addr, uint32_t value);

uint32_t ri_read(const Bus& bus, uint32_t addr);
void ri_write(Bus& bus, uint32_t addr, uint32_t value);

uint32_t si_read(const Bus& bus, uint32_t addr);
void si_write(Bus& bus, uint32_t addr, uint32_t value);

} // namespace orv
