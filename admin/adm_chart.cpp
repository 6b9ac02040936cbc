// admin/adm_chart.cpp: the log chart as SVG.
#include "admin/adm_chart.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "admin/adm_inst.h"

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

// Where everything goes, worked out once from the summary: the periods
// shown, the gateways, the vertical scale and the widths of bars and groups.
struct Layout {
  std::vector<int64_t> periods;
  bool all = true;  // every period from the first to the last is shown
  std::vector<std::string> gateways;
  long step = 1;  // between the ticks of the vertical axis
  long top = 1;   // the axis' highest value
  int n = 0;      // periods shown
  int bar = 0, group = 0, plot_width = 0, width = 0, height = 0, base = 0, x0 = 0;

  double YOf(long value) const { return base - static_cast<double>(value) * kPlotHeight / static_cast<double>(top); }
};

Layout MakeLayout(const JournalSummary& s, JournalPeriod by) {
  Layout l;
  l.periods = PeriodsShown(s, by, &l.all);
  for (const auto& entry : s.gateways) l.gateways.push_back(entry.first);
  long max = 1;
  for (const auto& entry : s.periods) {
    for (const auto& d : entry.second.delivered) max = std::max(max, d.second);
  }
  l.step = TickStep(max);
  l.top = (max + l.step - 1) / l.step * l.step;
  l.n = static_cast<int>(l.periods.size());
  const int gateways = static_cast<int>(l.gateways.size());
  l.bar = std::clamp(l.n == 0 ? 20 : 600 / (l.n * gateways), 3, 24);
  l.group = l.bar * gateways + std::max(4, l.bar);
  l.plot_width = std::max(kMinPlotWidth, l.group * l.n + 2 * kPad);
  l.width = kLeft + l.plot_width + kRight;
  l.height = kTop + kPlotHeight + kBottom;
  l.base = kTop + kPlotHeight;
  l.x0 = kLeft + (l.plot_width - l.group * l.n) / 2;
  return l;
}

// The document's opening, its white ground, the title and the subtitle.
void AddHeading(std::string* svg, const Layout& l, JournalPeriod by, const std::string& subtitle) {
  *svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  *svg += Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" ",
                 l.width, l.height, l.width, l.height);
  *svg += "font-family=\"sans-serif\" font-size=\"12\">\n";
  *svg += Format("<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", l.width, l.height);
  const std::string what = by == JournalPeriod::kDay ? "day" : "hour";
  *svg += Format("<text x=\"%.0f\" y=\"26\" font-size=\"16\" font-weight=\"bold\">", kLeft);
  *svg +=
      "Messages delivered per " + what + " and gateway" + (l.all ? "" : " (periods with activity only)") + "</text>\n";
  *svg += Format("<text x=\"%.0f\" y=\"46\" fill=\"#555555\">", kLeft) + Escape(Journal_Utf8(subtitle.c_str())) +
          "</text>\n";
}

// The grid and its numbers, both axes, the axis title, and a note where
// nothing happened.
void AddAxes(std::string* svg, const Layout& l) {
  for (long v = 0; v <= l.top; v += l.step) {
    const double y = l.YOf(v);
    *svg += Format("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#dddddd\"/>\n", kLeft, y,
                   kLeft + l.plot_width, y);
    *svg += Format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", kLeft - 6, y + 4, v);
  }
  *svg += Format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#333333\"/>\n", kLeft, l.base,
                 kLeft + l.plot_width, l.base);
  *svg += Format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#333333\"/>\n", kLeft, kTop, kLeft,
                 l.base);
  *svg += Format("<text x=\"16\" y=\"%.0f\" transform=\"rotate(-90 16 %.0f)\" text-anchor=\"middle\">messages</text>\n",
                 kTop + kPlotHeight / 2.0, kTop + kPlotHeight / 2.0);
  if (l.n == 0) {
    *svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\" fill=\"#555555\">No activity recorded</text>\n",
                   kLeft + l.plot_width / 2.0, kTop + kPlotHeight / 2.0);
  }
}

// The bars of one period's group, starting at gx; the height of the highest
// (the base line when there is none).
double AddBars(std::string* svg, const Layout& l, const JournalPeriodFigures& figures, int64_t period, JournalPeriod by,
               int gx) {
  double highest = l.base;
  for (size_t g = 0; g < l.gateways.size(); ++g) {
    const auto d = figures.delivered.find(l.gateways[g]);
    if (d == figures.delivered.end() || d->second == 0) continue;
    const double y = l.YOf(d->second);
    highest = std::min(highest, y);
    *svg += Format("<rect x=\"%.0f\" y=\"%.1f\" width=\"%.0f\" height=\"%.1f\" ", gx + l.bar / 2 + l.bar * g, y,
                   l.bar - 1, l.base - y);
    *svg += std::string("fill=\"") + kGatewayColours[g % 5] + "\"><title>" + Escape(l.gateways[g]) + " " +
            Journal_FormatPeriod(period, by) + ": " + std::to_string(d->second) + " delivered</title></rect>\n";
  }
  return highest;
}

// The failure mark of a period, over its highest bar, when it had failures.
void AddFailureMark(std::string* svg, const Layout& l, const JournalPeriodFigures& figures, int64_t period,
                    JournalPeriod by, int gx, double highest) {
  const long failures = figures.Total(figures.failures);
  if (failures <= 0) return;
  const double cx = gx + l.group / 2.0, cy = highest - 12;
  *svg += Format("<path d=\"M %.1f %.1f l 6 -10 l -12 0 z\" ", cx, cy + 6);
  *svg += std::string("fill=\"") + kFailureColour + "\"><title>" + Journal_FormatPeriod(period, by) + ": " +
          Adm_Plural(failures, "failure") + "</title></path>\n";
  *svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"10\" ", cx, cy - 7);
  *svg += std::string("fill=\"") + kFailureColour + "\">" + std::to_string(failures) + "</text>\n";
}

// Bars, failure marks and period labels (about twenty labels at most).
void AddPeriods(std::string* svg, const Layout& l, const JournalSummary& s, JournalPeriod by) {
  const int label_every = std::max(1, l.n / 20);
  for (int i = 0; i < l.n; ++i) {
    const int64_t period = l.periods[static_cast<size_t>(i)];
    const auto found = s.periods.find(period);
    const int gx = l.x0 + i * l.group;
    if (found != s.periods.end()) {
      const double highest = AddBars(svg, l, found->second, found->first, by, gx);
      AddFailureMark(svg, l, found->second, found->first, by, gx, highest);
    }
    if (i % label_every == 0) {
      const double lx = gx + l.group / 2.0, ly = l.base + 14;
      *svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" font-size=\"10\" ", lx, ly);
      *svg += Format("transform=\"rotate(-40 %.1f %.1f)\">", lx, ly) + Journal_FormatPeriod(period, by) + "</text>\n";
    }
  }
}

// A colour box per gateway, then the failure mark.
void AddLegend(std::string* svg, const Layout& l) {
  const int lx = kLeft + l.plot_width + 20;
  int ly = kTop + 10;
  for (size_t g = 0; g < l.gateways.size(); ++g, ly += 20) {
    *svg += Format("<rect x=\"%.0f\" y=\"%.0f\" width=\"12\" height=\"12\" ", lx, ly - 10);
    *svg += std::string("fill=\"") + kGatewayColours[g % 5] + "\"/>\n";
    *svg += Format("<text x=\"%.0f\" y=\"%.0f\">", lx + 18, ly) + Escape(l.gateways[g]) + " delivered</text>\n";
  }
  *svg += Format("<path d=\"M %.0f %.0f l 6 -10 l -12 0 z\" ", lx + 6, ly + 1);
  *svg += std::string("fill=\"") + kFailureColour + "\"/>\n";
  *svg += Format("<text x=\"%.0f\" y=\"%.0f\">failures</text>\n", lx + 18, ly);
}

}  // namespace

std::string Chart_Svg(const JournalSummary& s, JournalPeriod by, const std::string& subtitle) {
  const Layout layout = MakeLayout(s, by);
  std::string svg;
  AddHeading(&svg, layout, by, subtitle);
  AddAxes(&svg, layout);
  AddPeriods(&svg, layout, s, by);
  AddLegend(&svg, layout);
  svg += "</svg>\n";
  return svg;
}
