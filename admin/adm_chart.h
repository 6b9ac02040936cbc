// admin/adm_chart.h: the picture of `kestrel log chart`: messages delivered
// per period and gateway as grouped bars, failures marked above their
// period, as one standalone SVG document (no scripts, no external fonts or
// style sheets), so that a browser or any SVG renderer shows it as it is.
//
// The periods run from the first to the last period with activity, each
// period in between shown even when nothing happened in it, so that the
// horizontal axis is a time axis; past kChartMaxPeriods periods only the
// periods with activity are shown (and the title says so).
#pragma once

#include <string>

#include "admin/adm_journal.h"

inline constexpr int kChartMaxPeriods = 400;

// Chart_Svg: the SVG document for summary's periods (counted by `by`);
// subtitle is shown under the title (the log's path and time range, say).
[[nodiscard]] std::string Chart_Svg(const JournalSummary& summary, JournalPeriod by, const std::string& subtitle);
