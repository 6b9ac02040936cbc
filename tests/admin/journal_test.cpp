// The activity log read as a journal: what each record means, the figures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "admin/adm_journal.h"

namespace {

// Builds one log record of 24 December 2026 in the hour 9. Minute and second are left as ActRecord
// sets them, and the summary test below relies on that being zero when it expects 20261224090000.
// The names are copied with strcpy, so a gateway passed in must fit the record's fixed field.
ActRecord Rec(int type, const char* gateway, const char* body_gateway = "", uint32_t number = 1, int mark = 0) {
  ActRecord r;
  r.type = type;
  r.year = 2026;
  r.month = 12;
  r.day = 24;
  r.hour = 9;
  std::strcpy(r.gateway, gateway);
  std::strcpy(r.body_gateway, body_gateway);
  r.number = number;
  r.mark = mark;
  return r;
}

// Runs the records through a fresh classifier and returns the kind names in the order they come
// out. Feed may hold a record back, because the meaning of a type 5 record depends on its
// successor, so the number of ready events differs from call to call. Finish must follow the last
// Feed, or a record still held would be missing from the result.
std::vector<std::string> Kinds(const std::vector<ActRecord>& records) {
  JournalClassifier c;
  std::vector<std::string> kinds;
  for (const ActRecord& r : records) {
    const int n = c.Feed(r);
    for (int i = 0; i < n; ++i) kinds.push_back(Journal_KindName(c.ready()[i].kind));
  }
  const int n = c.Finish();
  for (int i = 0; i < n; ++i) kinds.push_back(Journal_KindName(c.ready()[i].kind));
  return kinds;
}

// Type 5 is written both when a run starts and when the log is reopened within a run. After a
// refill, a type 5 of the same gateway is a reopen unless another type 6 follows it; a type 5 of
// the other gateway is a run.
TEST(JournalClassifier, TellsRunsFromReopensByWhatFollows) {
  struct Case {
    const char* label;
    std::vector<ActRecord> records;
    std::vector<std::string> want;
  };
  // In the second case the fourth record, a 5, is followed by a 6 and so begins a new run, while
  // the sixth, also a 5, is followed by a 0 and is a reopen. In the marks case, type 3 with number
  // 0 is the wrapping and with a number the written copy; type 9 with mark 1 is encapsulated, with
  // mark 0 delivered.
  const Case cases[] = {
      {"a run with a refill",
       {Rec(5, "SMTP"), Rec(6, "SMTP"), Rec(8, "SMTP", "VOXA"), Rec(5, "SMTP"), Rec(0, "SMTP")},
       {"run", "refill", "stored", "reopen", "output"}},
      {"the split failed; the next run of the same gateway refills again",
       {Rec(5, "SMTP"), Rec(6, "SMTP"), Rec(10, "SMTP"), Rec(5, "SMTP"), Rec(6, "SMTP"), Rec(5, "SMTP"),
        Rec(0, "SMTP")},
       {"run", "refill", "error", "run", "refill", "reopen", "output"}},
      {"the split failed; the other gateway runs next",
       {Rec(5, "SMTP"), Rec(6, "SMTP"), Rec(5, "VOXA"), Rec(0, "VOXA")},
       {"run", "refill", "run", "output"}},
      {"a run without refill after a whole run",
       {Rec(5, "VOXA"), Rec(0, "VOXA"), Rec(5, "VOXA"), Rec(0, "VOXA")},
       {"run", "output", "run", "output"}},
      {"the log ends after the reopen", {Rec(5, "SMTP"), Rec(6, "SMTP"), Rec(5, "SMTP")}, {"run", "refill", "reopen"}},
      {"marks, wrapping and the wrapper's copy",
       {Rec(7, "VOXA", "VOXA", 3), Rec(13, "VOXA"), Rec(3, "VOXA", "", 0), Rec(3, "VOXA", "VOXA", 3),
        Rec(9, "VOXA", "", 3, 1), Rec(9, "VOXA", "", 3, 0)},
       {"taken", "wrapping", "wrapped", "written", "encapsulated", "delivered"}},
      {"the other types",
       {Rec(1, "SMTP"), Rec(2, "SMTP"), Rec(4, "SMTP"), Rec(11, "SMTP"), Rec(12, "SMTP")},
       {"note", "message", "message", "empty", "unknown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.want, Kinds(c.records));
  }
}

// Whether a byte is a control depends on the encoding. In code page 437 the byte 9B is the cent
// sign and stays a character, but in UTF-8 the pair C2 9B is the control U+009B and is escaped.
// U+00A0 lies just past the C1 range and is kept in both.
TEST(Journal_Shown, ControlCharactersAreWrittenAsHexAndNothingElseChanges) {
  struct Case {
    const char* label;
    std::string text;  // code page 437, as a record holds it
    std::string want;  // UTF-8
  } cases[] = {
      {"a title, a bell, a clear and a colour", "\x1b]0;pwned\x07 \x1b[2J\x1b[31mRED",
       "\\x1B]0;pwned\\x07 \\x1B[2J\\x1B[31mRED"},
      {"a tab and a line end", "A\tB\r\n", "A\\x09B\\x0D\\x0A"},
      {"DEL", "x\x7f", "x\\x7F"},
      {"code page 437 above 127 is a character", "Caf\x82 \x9b \xff", "Caf\u00e9 \u00a2 \u00a0"},
      {"plain text and a backslash", "C:\\KS 100%", "C:\\KS 100%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.want, Journal_Shown(c.text.c_str()));
  }
  // Text already in UTF-8 (a host path, a finding): C1 controls too.
  EXPECT_EQ("a\\x85b\\x9B[2J \u00e9\u00a0", Journal_EscapeControls("a\xc2\x85"
                                                                   "b\xc2\x9b[2J \u00e9\u00a0"));
}

TEST(Journal_ParseTime, DatesWithAndWithoutTime) {
  struct Case {
    const char* text;
    bool end;
    bool ok;
    JournalTime want;
  };
  // The end flag fills the fields the text leaves out with their last value instead of zero: 09:30
  // becomes 093059. Fields need their full width, so 9:30 and a one-digit second are refused, as
  // are hour 24 and 29 February outside a leap year.
  const Case cases[] = {
      {"2026-12-24", false, true, 20261224000000},
      {"2026-12-24", true, true, 20261224235959},
      {"2026-12-24 09:30", true, true, 20261224093059},
      {"2026-12-24T09:30:15", false, true, 20261224093015},
      {"2024-02-29", false, true, 20240229000000},
      {"2025-02-29", false, false, 0},
      {"2026-13-01", false, false, 0},
      {"2026-12-24 24:00", false, false, 0},
      {"2026-12-24 9:30", false, false, 0},
      {"2026-12-24 09:30:1", false, false, 0},
      {"26-12-24", false, false, 0},
      {"yesterday", false, false, 0},
      {"", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JournalTime t = 0;
    EXPECT_EQ(c.ok, Journal_ParseTime(c.text, c.end, &t));
    // The time is compared only after a success; what a refused text leaves in it is not laid down
    // here.
    if (c.ok) {
      EXPECT_EQ(c.want, t);
    }
  }
}

// A period is a decimal number, YYYYMMDD for a day and YYYYMMDDhh for an hour, so adding one is
// not enough at the end of a month, a year or a day.
TEST(Journal_NextPeriod, CrossesMonthsYearsAndDays) {
  EXPECT_EQ(20270101, Journal_NextPeriod(20261231, JournalPeriod::kDay));
  EXPECT_EQ(20240229, Journal_NextPeriod(20240228, JournalPeriod::kDay));
  EXPECT_EQ(20250301, Journal_NextPeriod(20250228, JournalPeriod::kDay));
  EXPECT_EQ(2026122410, Journal_NextPeriod(2026122409, JournalPeriod::kHour));
  EXPECT_EQ(2027010100, Journal_NextPeriod(2026123123, JournalPeriod::kHour));
}

// The second type 5 record of SMTP follows a refill and is a reopen, which is why SMTP has one run
// and not two. The lower-case voxa records must land in the same entry as VOXA.
TEST(Journal_Count, FiguresPerGatewayAndPeriod) {
  JournalSummary s;
  std::vector<ActRecord> records = {Rec(5, "SMTP"),           Rec(6, "SMTP"),           Rec(8, "SMTP", "VOXA"),
                                    Rec(8, "SMTP", "SMTP"),   Rec(8, "SMTP", "VOXA"),   Rec(5, "SMTP"),
                                    Rec(9, "SMTP", "", 1, 0), Rec(10, "SMTP"),          Rec(5, "voxa"),
                                    Rec(9, "voxa", "", 2, 1), Rec(9, "voxa", "", 2, 0), Rec(10, "voxa"),
                                    Rec(10, "voxa")};
  // Stored copies count for the gateway in the body, not for the one that wrote the record: 100
  // and 50 make the 150 bytes of VOXA.
  records[2].text_bytes = 100;
  records[4].text_bytes = 50;
  records[6].text_bytes = 70;
  records[7].error = 831;
  records[11].error = 361;
  records[12].error = 361;
  // Only the first of the two 361 records carries a text; the empty one after it must not replace
  // that text.
  std::strcpy(records[11].text, "VOXA Gateway INI File \"X\" is Invalid");
  records[8].hour = records[9].hour = records[10].hour = records[11].hour = records[12].hour = 10;
  records[8].day = records[9].day = records[10].day = records[11].day = records[12].day = 25;
  JournalClassifier c;
  // Counts the events of the latest Feed or Finish, so it has to run before the classifier is fed
  // again.
  auto count = [&](int n) {
    for (int i = 0; i < n; ++i) Journal_Count(&s, c.ready()[i], JournalPeriod::kDay);
  };
  for (const ActRecord& r : records) count(c.Feed(r));
  count(c.Finish());

  ASSERT_EQ(2u, s.gateways.size());
  const JournalGatewayFigures& smtp = s.gateways.at("SMTP");
  const JournalGatewayFigures& voxa = s.gateways.at("VOXA");
  EXPECT_EQ(1, smtp.runs);
  EXPECT_EQ(1, smtp.refills);
  EXPECT_EQ(1, smtp.stored);  // copies put into the SMTP queue
  EXPECT_EQ(2, voxa.stored);
  EXPECT_EQ(150u, voxa.stored_bytes);
  EXPECT_EQ(1, smtp.delivered);
  EXPECT_EQ(70u, smtp.delivered_bytes);
  EXPECT_EQ(1, voxa.runs);
  EXPECT_EQ(1, voxa.delivered);
  EXPECT_EQ(1, voxa.encapsulated);
  EXPECT_EQ((std::map<int, long>{{831, 1}}), smtp.failures_by_number);
  EXPECT_EQ((std::map<int, long>{{361, 2}}), voxa.failures_by_number);
  EXPECT_EQ("VOXA Gateway INI File \"X\" is Invalid", s.failure_texts.at(361));
  EXPECT_EQ(13, s.records);
  EXPECT_EQ(20261224090000, s.first);
  EXPECT_EQ(20261225100000, s.last);
  ASSERT_EQ(2u, s.periods.size());
  EXPECT_EQ(1, s.periods.at(20261224).delivered.at("SMTP"));
  EXPECT_EQ(2, s.periods.at(20261225).failures.at("VOXA"));
  // Equal deliveries: the earlier period first.
  EXPECT_EQ((std::vector<int64_t>{20261224, 20261225}), Journal_Busiest(s, 3));
  // Each day has one delivery. The encapsulated record of the 25th is not counted as one, or that
  // day would lead with two.
  EXPECT_EQ((std::vector<int64_t>{20261224}), Journal_Busiest(s, 1));
}

// Both limits are inclusive: 23:59:59 on the last day still matches and midnight after it does
// not. The filter goes by the event's own time, not by the hour in its record, and compares
// gateway names without regard to case.
TEST(JournalFilter, TimeGatewayAndKinds) {
  JournalFilter f;
  ASSERT_TRUE(Journal_ParseTime("2026-12-24 09:00", false, &f.since));
  ASSERT_TRUE(Journal_ParseTime("2026-12-24", true, &f.until));
  f.gateway = "smtp";
  f.kinds = {JournalKind::kDelivered, JournalKind::kError};
  JournalEvent e{Rec(9, "SMTP"), JournalKind::kDelivered, 20261224093000};
  EXPECT_TRUE(f.Matches(e));
  e.time = 20261224085959;
  EXPECT_FALSE(f.Matches(e));
  e.time = 20261225000000;
  EXPECT_FALSE(f.Matches(e));
  e.time = 20261224235959;
  EXPECT_TRUE(f.Matches(e));
  e.kind = JournalKind::kStored;
  EXPECT_FALSE(f.Matches(e));
  // Back to a wanted kind at a time within the limits, so that only the gateway can make the next
  // match fail.
  e.kind = JournalKind::kError;
  std::strcpy(e.record.gateway, "VOXA");
  EXPECT_FALSE(f.Matches(e));
}

}  // namespace
