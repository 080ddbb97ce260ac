#pragma once
// DP command intake: the words between DPC_CURRENT and DPC_END go to the RDP unit.

namespace orv {

struct Bus;

// Takes in every command word from DPC_CURRENT up to DPC_END (nothing while frozen). Raises the
// DP interrupt when a Sync Full is taken in.
void dp_take_commands(Bus& bus);

} // namespace orv
