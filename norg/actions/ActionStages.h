#pragma once

// Stage texts of actions. The device reports stages through "actionstage";
// the empty action reports kActionComplete.

namespace norg::actions {

inline constexpr const char* kActionComplete = "ActionComplete";
inline constexpr const char* kSweepBegin = "SWEEP_BEGIN";
inline constexpr const char* kSweepSweeping = "SWEEP_SWEEPING";
inline constexpr const char* kSweepBackHome = "SWEEP_BACKHOME";
inline constexpr const char* kSweepBackToCharge = "SWEEP_BACKTOCHARGE";
inline constexpr const char* kSweepRelocalization = "SWEEP_RELOCALIZATION";

} // namespace norg::actions
