#pragma once

// The geometry the uploads list and Smart Upload's list share for a file's row: its icon, and
// its name and details beside it.

namespace tw::FileRowMetrics {

inline constexpr int kPadX = 14; // row edge to icon, and last control to row edge
inline constexpr int kPadY = 8;
inline constexpr int kIcon = 28;
inline constexpr int kGap = 10; // icon to text

} // namespace tw::FileRowMetrics
