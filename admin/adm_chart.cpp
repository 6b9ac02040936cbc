// admin/adm_chart.cpp: the log chart as SVG.
#include "admin/adm_chart.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Layout, in SVG user units (pixels).
constexpr int kLeft = 64;    // room for the vertical axis and its numbers
constexpr int kRight = 150;  // room for the legend
constexpr int kTop = 86;     // title, subtitle and room for a failure mark over the highest bar
constexpr int kPlotHeight = 260;
constexpr int kBottom = 90;  // period labels
constexpr int kMinPlotWidth = 480;
constexpr int kPad = 8;  // between the axis and the first bar, the last bar and the end

const char* const kGatewayColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b"};
constexpr char kFailureColour[] = "#d62728";

std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // XML 1.0 allows no control characters but tab, LF and CR.
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
  return out;
}

std::string Format(const char* format, double a = 0, double b = 0, double c = 0, double d = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

// A step of 1, 2 or 5 times a power of ten giving at most about five ticks.
long TickStep(long max) {
  long step = 1;
  for (;;) {
    for (const long m : {1L, 2L, 5L}) {
      if (max / (step * m) <= 5) return step * m;
    }
    step *= 10;
  }
}

std::vector<int64_t> PeriodsShown(const JournalSummary& s, JournalPeriod by, bool* all) {
  std::vector<int64_t> periods;
  *all = true;
  if (s.periods.empty()) return periods;
  const int64_t first = s.periods.begin()->first, last = s.periods.rbegin()->first;
  for (int64_t p = first; p <= last && periods.size() <= static_cast<size_t>(kChartMaxPeriods);
       p = Journal_NextPeriod(p, by)) {
    periods.push_back(p);
  }
  if (periods.size() > static_cast<size_t>(kChartMaxPeriods)) {
    *all = false;
    periods.clear();
    for (const auto& entry : s.periods) periods.push_back(entry.first);
  }
  return periods;
}

}  // namespace

std::string Chart_Svg(const JournalSummary& s, JournalPeriod by, const std::string& subtitle) {
  bool all = true;
  const std::vector<int64_t> periods = PeriodsShown(s, by, &all);
  std::vector<std::string> gateways;
  for (const auto& entry : s.gateways) gateways.push_back(entry.first);

  long max = 1;
  for (const auto& entry : s.periods) {
    for (const auto& d : entry.second.delivered) max = std::max(max, d.second);
  }
  const long step = TickStep(max);
  const long top = (max + step - 1) / step * step;

  const int n = static_cast<int>(periods.size());
  const int bar = std::clamp(n == 0 ? 20 : 600 / (n * static_cast<int>(gateways.size())), 3, 24);
  const int group = bar * static_cast<int>(gateways.size()) + std::max(4, bar);
  const int plot_width = std::max(kMinPlotWidth, group * n + 2 * kPad);
  const int width = kLeft + plot_width + kRight;
  const int height = kTop + kPlotHeight + kBottom;
  const int base = kTop + kPlotHeight;
  auto y_of = [&](long value) { return base - static_cast<double>(value) * kPlotHeight / static_cast<double>(top); };
  const int x0 = kLeft + (plot_width - group * n) / 2;

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" ",
                width, height, width, height);
  svg += "font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += Format("<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", width, height);
  const std::string what = by == JournalPeriod::kDay ? "day" : "hour";
  svg += Format("<text x=\"%.0f\" y=\"26\" font-size=\"16\" font-weight=\"bold\">", kLeft);
  svg += "Messages delivered per " + what + " and gateway" + (all ? "" : " (periods with activity only)") + "</text>\n";
  svg += Format("<text x=\"%.0f\" y=\"46\" fill=\"#555555\">", kLeft) + Escape(Journal_Utf8(subtitle.c_str())) +
         "</text>\n";

  // Axes and grid.
  for (long v = 0; v <= top; v += step) {
    const double y = y_of(v);
    svg += Format("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#dddddd\"/>\n", kLeft, y,
                  kLeft + plot_width, y);
    svg += Format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", kLeft - 6, y + 4, v);
  }
  svg += Format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#333333\"/>\n", kLeft, base,
                kLeft + plot_width, base);
  svg +=
      Format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#333333\"/>\n", kLeft, kTop, kLeft, base);
  svg += Format("<text x=\"16\" y=\"%.0f\" transform=\"rotate(-90 16 %.0f)\" text-anchor=\"middle\">messages</text>\n",
                kTop + kPlotHeight / 2.0, kTop + kPlotHeight / 2.0);

  if (n == 0) {
    svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\" fill=\"#555555\">No activity recorded</text>\n",
                  kLeft + plot_width / 2.0, kTop + kPlotHeight / 2.0);
  }
  // Bars, failure marks, period labels (about twenty labels at most).
  const int label_every = std::max(1, n / 20);
  for (int i = 0; i < n; ++i) {
    const auto found = s.periods.find(periods[static_cast<size_t>(i)]);
    const int gx = x0 + i * group;
    double highest = base;
    for (size_t g = 0; g < gateways.size() && found != s.periods.end(); ++g) {
      const auto d = found->second.delivered.find(gateways[g]);
      if (d == found->second.delivered.end() || d->second == 0) continue;
      const double y = y_of(d->second);
      highest = std::min(highest, y);
      svg += Format("<rect x=\"%.0f\" y=\"%.1f\" width=\"%.0f\" height=\"%.1f\" ", gx + bar / 2 + bar * g, y, bar - 1,
                    base - y);
      svg += std::string("fill=\"") + kGatewayColours[g % 5] + "\"><title>" + Escape(gateways[g]) + " " +
             Journal_FormatPeriod(found->first, by) + ": " + std::to_string(d->second) + " delivered</title></rect>\n";
    }
    if (found != s.periods.end()) {
      const long failures = found->second.Total(found->second.failures);
      if (failures > 0) {
        const double cx = gx + group / 2.0, cy = highest - 12;
        svg += Format("<path d=\"M %.1f %.1f l 6 -10 l -12 0 z\" ", cx, cy + 6);
        svg += std::string("fill=\"") + kFailureColour + "\"><title>" + Journal_FormatPeriod(found->first, by) + ": " +
               std::to_string(failures) + " failures</title></path>\n";
        svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"10\" ", cx, cy - 7);
        svg += std::string("fill=\"") + kFailureColour + "\">" + std::to_string(failures) + "</text>\n";
      }
    }
    if (i % label_every == 0) {
      const double lx = gx + group / 2.0, ly = base + 14;
      svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" font-size=\"10\" ", lx, ly);
      svg += Format("transform=\"rotate(-40 %.1f %.1f)\">", lx, ly) +
             Journal_FormatPeriod(periods[static_cast<size_t>(i)], by) + "</text>\n";
    }
  }

  // Legend.
  const int lx = kLeft + plot_width + 20;
  int ly = kTop + 10;
  for (size_t g = 0; g < gateways.size(); ++g, ly += 20) {
    svg += Format("<rect x=\"%.0f\" y=\"%.0f\" width=\"12\" height=\"12\" ", lx, ly - 10);
    svg += std::string("fill=\"") + kGatewayColours[g % 5] + "\"/>\n";
    svg += Format("<text x=\"%.0f\" y=\"%.0f\">", lx + 18, ly) + Escape(gateways[g]) + " delivered</text>\n";
  }
  svg += Format("<path d=\"M %.0f %.0f l 6 -10 l -12 0 z\" ", lx + 6, ly + 1);
  svg += std::string("fill=\"") + kFailureColour + "\"/>\n";
  svg += Format("<text x=\"%.0f\" y=\"%.0f\">failures</text>\n", lx + 18, ly);
  svg += "</svg>\n";
  return svg;
}
