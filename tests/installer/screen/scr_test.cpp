// The installer's window library, checked on the console's cells.
#include "installer/screen/scr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/mem.h"
#include "common/numbering.h"
#include "platform/console.h"
#include "tests/support/temp_drive.h"

namespace {

// Rows and columns count from 1 and both ends are included, so Row(4, 1, 6) takes six characters
// from offset 0. Con_RowText must give at least `from - 1` characters, or substr throws.
std::string Row(int row, int from = 1, int to = kConColumns) {
  return Con_RowText(row).substr(from - 1, to - from + 1);
}

// Each test calls Start itself, because the keys have to be scripted before the library runs.
// TearDown closes the library even when an ASSERT ended the test early, so the next test doesn't
// inherit its windows.
class ScrTest : public ::testing::Test {
 protected:
  // Starts the library with the keys a test will type.
  void Start(const char* keys = "") {
    ASSERT_EQ(kConScriptOk, Con_UseScript(keys));
    ASSERT_EQ(0, Scr_Init(nullptr));
    // Insert mode is checked right after the start because it would change what typed characters
    // do in a later field: they would push the text along instead of replacing it.
    ASSERT_FALSE(Scr_InsertMode()) << "a test left insert mode on";
  }
  void TearDown() override { (void)Scr_Close(); }

  // The rules come packed in four bits, left 8, top 4, right 2 and bottom 1. For example kLeft |
  // kBottom is 9, which sets leftRule and bottomRule and leaves the other two 0. The window is
  // opened here as well, so this helper suits only geometry that Scr_OpenWindow accepts.
  static ScrWindow* Window(int16_t top, int16_t bottom, int16_t left, int16_t right, int16_t rules_ltrb = 0) {
    ScrWindow* w = Scr_AllocWindow();
    EXPECT_NE(nullptr, w);
    if (w == nullptr) return nullptr;
    w->outerTop = top;
    w->outerBottom = bottom;
    w->outerLeft = left;
    w->outerRight = right;
    w->leftRule = (rules_ltrb >> 3) & 1;
    w->topRule = (rules_ltrb >> 2) & 1;
    w->rightRule = (rules_ltrb >> 1) & 1;
    w->bottomRule = rules_ltrb & 1;
    EXPECT_EQ(0, Scr_OpenWindow(w));
    return w;
  }
};

constexpr int16_t kLeft = 8, kTop = 4, kRight = 2, kBottom = 1;

// --- Windows -----------------------------------------------------------------

TEST_F(ScrTest, TopRuleSpansTheRowAndTextStartsBelowIt) {
  Start();
  ScrWindow* work = Window(3, 20, 1, 80, kTop);
  // One cell is one byte of the console's character set, where 0xC4 is the horizontal line. The
  // rule takes the outer row itself, not a row above the window.
  EXPECT_EQ(std::string(80, '\xc4'), Row(3));
  EXPECT_EQ(4, work->innerTop);
  // Outer rows 3 to 20 are 18 rows. The top rule uses one of them, which leaves 17 and moves the
  // first inner row to 4. Without side rules the width stays at the full 80.
  EXPECT_EQ(17, work->height);
  EXPECT_EQ(80, work->width);
  EXPECT_EQ(0, Scr_PrintText("Hello", work, kScrNormal, 1, 0));
  EXPECT_EQ("Hello ", Row(4, 1, 6));
  EXPECT_EQ(0x0F, Con_GetCell(1, 4).attribute);
}

// A corner cell depends on the two sides that meet there: both rules give a corner piece, one rule
// runs straight through the cell, and none leaves it blank. With left and top only, the top right
// cell is 0xC4, the bottom left one 0xB3 and the bottom right one a space.
TEST_F(ScrTest, CornersFollowTheRulesOfTheirSides) {
  struct Case {
    const char* label;
    int16_t rules;
    const char* corners;  // top left, top right, bottom left, bottom right
    const char* sides;    // left, top, right, bottom (middle of each side)
  };
  const Case cases[] = {
      {"all four", kLeft | kTop | kRight | kBottom, "\xda\xbf\xc0\xd9", "\xb3\xc4\xb3\xc4"},
      {"left and top", kLeft | kTop, "\xda\xc4\xb3 ", "\xb3\xc4  "},
      {"right and bottom", kRight | kBottom, " \xb3\xc4\xd9", "  \xb3\xc4"},
      {"left and right", kLeft | kRight, "\xb3\xb3\xb3\xb3", "\xb3 \xb3 "},
      {"bottom only", kBottom, "  \xc4\xc4", "   \xc4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The library is started and closed inside the loop, so every case draws on a cleared screen
    // and no frame of the case before can supply an expected character.
    Start();
    Window(5, 10, 20, 40, c.rules);
    const std::string corners = {
        static_cast<char>(Con_GetCell(20, 5).character), static_cast<char>(Con_GetCell(40, 5).character),
        static_cast<char>(Con_GetCell(20, 10).character), static_cast<char>(Con_GetCell(40, 10).character)};
    EXPECT_EQ(c.corners, corners);
    const std::string sides = {
        static_cast<char>(Con_GetCell(20, 7).character), static_cast<char>(Con_GetCell(30, 5).character),
        static_cast<char>(Con_GetCell(40, 7).character), static_cast<char>(Con_GetCell(30, 10).character)};
    EXPECT_EQ(c.sides, sides);
    (void)Scr_Close();
  }
}

// Writing the bottom-right corner into the screen's last cell must not
// scroll the screen (the console defers that scroll).
TEST_F(ScrTest, FrameRoundTheWholeScreenDoesNotScrollIt) {
  Start();
  ScrWindow* w = Window(1, 25, 1, 80, kLeft | kTop | kRight | kBottom);
  EXPECT_EQ('\xda', static_cast<char>(Con_GetCell(1, 1).character));
  EXPECT_EQ('\xbf', static_cast<char>(Con_GetCell(80, 1).character));
  EXPECT_EQ('\xc0', static_cast<char>(Con_GetCell(1, 25).character));
  EXPECT_EQ('\xd9', static_cast<char>(Con_GetCell(80, 25).character));
  // Rules on all four sides cost two rows and two columns: 25 - 2 = 23 and 80 - 2 = 78.
  EXPECT_EQ(23, w->height);
  EXPECT_EQ(78, w->width);
}

TEST_F(ScrTest, OpenRefusesReversedAndEmptyWindowsAndDrawsNothing) {
  struct Case {
    const char* label;
    int16_t top, bottom, left, right, rules;
    int16_t result;
  };
  // Reversed edges and a missing inner area have separate results. One row with two rules leaves 1
  // - 2 = -1 inner rows and two rows leave 0, and both count as no inner area. The reversed case
  // with a top rule still has to report the reversal.
  const Case cases[] = {
      {"bottom above top", 10, 9, 1, 80, 0, kScrReversedWindow},
      {"right left of left", 1, 25, 40, 39, kTop, kScrReversedWindow},
      {"one row, rules top and bottom", 5, 5, 1, 80, kTop | kBottom, kScrNoInnerArea},
      {"two rows, rules top and bottom", 5, 6, 1, 80, kTop | kBottom, kScrNoInnerArea},
      {"one column, rules left and right", 1, 25, 7, 7, kLeft | kRight, kScrNoInnerArea},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start();
    // The record is filled in by hand because the fixture's Window helper expects the opening to
    // succeed.
    ScrWindow* w = Scr_AllocWindow();
    ASSERT_NE(nullptr, w);
    w->outerTop = c.top;
    w->outerBottom = c.bottom;
    w->outerLeft = c.left;
    w->outerRight = c.right;
    w->leftRule = (c.rules >> 3) & 1;
    w->topRule = (c.rules >> 2) & 1;
    w->rightRule = (c.rules >> 1) & 1;
    w->bottomRule = c.rules & 1;
    EXPECT_EQ(c.result, Scr_OpenWindow(w));
    // All 25 rows are compared, so a window refused only after part of its frame was drawn would
    // fail here.
    for (int row = 1; row <= kConRows; ++row) EXPECT_EQ(std::string(80, ' '), Row(row)) << "row " << row;
    (void)Scr_Close();
  }
}

TEST_F(ScrTest, PoolGivesOutItsRecordsThenNone) {
  Start();
  for (int i = 0; i < 4; ++i) EXPECT_NE(nullptr, Scr_AllocWindow()) << i;
  EXPECT_EQ(nullptr, Scr_AllocWindow());
  (void)Scr_Close();

  // A supplied block holds as many records as fit and stays the caller's.
  void* block = nullptr;
  // Room for two and a half records must yield two, since the half record at the end may not be
  // handed out.
  ASSERT_EQ(0, Mem_Allocate(&block, static_cast<uint16_t>(2 * sizeof(ScrWindow) + sizeof(ScrWindow) / 2)));
  ASSERT_EQ(0, Scr_Init(block));
  // The first record lies at the very start of the caller's block, which shows that the pool
  // really uses it.
  EXPECT_EQ(block, Scr_AllocWindow());
  EXPECT_NE(nullptr, Scr_AllocWindow());
  EXPECT_EQ(nullptr, Scr_AllocWindow());
  (void)Scr_Close();
  // A block size other than 0 after the close shows that Scr_Close did not release the block. The
  // caller releases it afterwards, once the library no longer uses it.
  EXPECT_NE(0, Mem_BlockSize(block));
  (void)Mem_Release(block);

  // A block too small for one record counts as none: the default pool of 4.
  ASSERT_EQ(0, Mem_Allocate(&block, sizeof(ScrWindow) - 1));
  ASSERT_EQ(0, Scr_Init(block));
  int count = 0;
  // The loop ends at the first nullptr. The first record of a pool placed in the block would have
  // the block's own address, so the comparison shows that the undersized block was passed over.
  while (ScrWindow* w = Scr_AllocWindow()) {
    EXPECT_NE(block, static_cast<void*>(w));
    ++count;
  }
  EXPECT_EQ(4, count);
  (void)Scr_Close();
  (void)Mem_Release(block);
}

// Allocations minus releases, as reported through the trace hook. It is set to 0 before each
// attempt, so a value above 0 afterwards is a block that the failed start kept.
int g_live_blocks = 0;
void CountBlocks(int32_t message, uint16_t, const void*) {
  if (message == kMemTraceAllocated) ++g_live_blocks;
  if (message == kMemTraceReleased) --g_live_blocks;
}

TEST(Scr_Init, NoMemoryGivesTheMemoryNumberAndKeepsNothing) {
  // The numbering is global and decides which number a memory failure gives, so it is switched
  // before the first attempt and put back at the end for the tests that follow.
  Numbering_Set(Numbering::kKstrlins);  // the installer's numbers and traces
  Mem_SetTraceHook(CountBlocks);
  // The pool and then each of the five line buffers fail in turn.
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(kConScriptOk, Con_UseScript(""));
    // The text stands on the screen before the failing start. Finding it afterwards shows that the
    // start gave up before it cleared the screen.
    Con_PutString("marker");
    g_live_blocks = 0;
    // With n = 1 the pool itself fails and nothing has to be undone. With n = 6 the pool and four
    // line buffers already exist and must all be released. Mem_FailAfter(0) then switches the
    // failure off for the checks and the next round.
    Mem_FailAfter(n);
    EXPECT_EQ(kMemNoMemoryKstrlins, Scr_Init(nullptr));
    Mem_FailAfter(0);
    EXPECT_EQ(0, g_live_blocks);
    EXPECT_EQ("marker", Row(1, 1, 6));
    // After a failed start there must be no pool left to hand out records from, not even the one
    // that was allocated before a line buffer failed.
    EXPECT_EQ(nullptr, Scr_AllocWindow());
  }
  Mem_SetTraceHook(nullptr);
  Numbering_Set(Numbering::kKstrl);
}

// This test doesn't use the fixture because it must reach Scr_Close without Scr_Init. A small
// console window, reverse colours, a hidden cursor and some text are set up first, so each thing
// the close has to restore differs from its normal state.
TEST(Scr_Close, LeavesAClearNormalScreenEvenWithoutInit) {
  ASSERT_EQ(kConScriptOk, Con_UseScript(""));
  Con_Window(10, 10, 20, 12);
  Con_TextAttr(0x70);
  Con_SetCursorType(kConCursorHidden);
  Con_PutString("left over");
  EXPECT_EQ(0, Scr_Close());
  ConTextInfo info;
  Con_GetTextInfo(&info);
  EXPECT_EQ(1, info.left);
  EXPECT_EQ(1, info.top);
  EXPECT_EQ(80, info.right);
  EXPECT_EQ(25, info.bottom);
  EXPECT_EQ(0x0F, info.attribute);
  EXPECT_EQ(kConCursorNormal, Con_CursorShape());
  for (int row = 1; row <= kConRows; ++row) {
    EXPECT_EQ(std::string(80, ' '), Row(row));
    EXPECT_EQ(0x0F, Con_GetCell(80, row).attribute);
  }
}

// Flag 2 selects 0x70 and wins over flag 1, so 3 gives 0x70 as well, while 0 and 1 both give 0x0F.
// Flag 0x80 passes into the top bit of the colour byte: 0x82 gives 0x70 | 0x80 = 0xF0.
TEST(Scr_SetColours, FlagsGiveTheColourBytes) {
  ASSERT_EQ(kConScriptOk, Con_UseScript(""));
  struct Case {
    uint8_t flags;
    uint8_t attribute;
  };
  const Case cases[] = {{1, 0x0F}, {0, 0x0F}, {2, 0x70}, {0x82, 0xF0}, {0x81, 0x8F}, {3, 0x70}};
  for (const Case& c : cases) {
    // Converted to int because a uint8_t would be streamed as a character and make the trace
    // unreadable.
    SCOPED_TRACE(int(c.flags));
    (void)Scr_SetColours(c.flags);
    ConTextInfo info;
    Con_GetTextInfo(&info);
    EXPECT_EQ(c.attribute, info.attribute);
  }
}

// --- Word wrap and printing -----------------------------------------------------

TEST_F(ScrTest, WrapTakesLinesAsTheRulesSay) {
  struct Case {
    const char* label;
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"ends after the last blank that fits", "aaaa bbbb cccc", {"aaaa bbbb ", "cccc"}},
      {"a word longer than the width is cut", "aaaaaaaaaaaa", {"aaaaaaaaaa", "aa"}},
      {"a tab starts the next line", "aaaa\tbbbbbbb", {"aaaa", "\tbbbbbbb"}},
      {"line breaks in a row end one line", "ab\r\n\ncd", {"ab", "cd"}},
      {"a leading line break gives an empty line", "\nab", {"", "ab"}},
      {"a break after the text adds nothing", "abc\n", {"abc"}},
      {"a blank after a full line starts the next", "aaaaaaaaaa bb", {"aaaaaaaaaa", " bb"}},
      // A tab at the start of a full line would take nothing forever; the
      // word is cut instead.
      {"a tab opening a long word is cut with it", "\tbbbbbbbbbbbb", {"\tbbbbbbbbb", "bbb"}},
      {"empty text", "", {}},
  };
  Start();
  ScrWindow* w = Window(1, 25, 1, 80);
  char buffers[5][81];
  char* lines[5] = {buffers[0], buffers[1], buffers[2], buffers[3], buffers[4]};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    (void)Scr_PrintText(nullptr, w, 0, 0, 0);  // resets the read position
    std::vector<std::string> got;
    // Scr_WrapText returns the number of lines it filled, at most five here, and 0 once the text
    // is used up. It remembers its place between calls, so the same text pointer is passed each
    // time, and the position has to be reset before a new text.
    for (int16_t n; (n = Scr_WrapText(lines, 5, 10, c.text)) > 0;) {
      for (int16_t i = 0; i < n; ++i) got.emplace_back(lines[i]);
    }
    EXPECT_EQ(c.lines, got);
  }
}

TEST_F(ScrTest, WrapCarriesItsReadPositionOverBetweenCalls) {
  Start();
  ScrWindow* w = Window(1, 25, 1, 80);
  char buffers[5][81];
  char* lines[5] = {buffers[0], buffers[1], buffers[2], buffers[3], buffers[4]};
  const char* text = "1\n2\n3\n4\n5\n6\n7";
  (void)Scr_PrintText(nullptr, w, 0, 0, 0);
  // Seven lines go into five buffers: the first call returns 5, the second continues at "6" and
  // returns 2, and the third finds the end and returns 0.
  ASSERT_EQ(5, Scr_WrapText(lines, 5, 64, text));
  EXPECT_STREQ("5", lines[4]);
  ASSERT_EQ(2, Scr_WrapText(lines, 5, 64, text));
  EXPECT_STREQ("6", lines[0]);
  EXPECT_STREQ("7", lines[1]);
  EXPECT_EQ(0, Scr_WrapText(lines, 5, 64, text));
}

TEST_F(ScrTest, SixtyEightCharacterMessageWrapsAfterTheLastBlankWithin64) {
  Start();
  ScrWindow* w = Window(1, 10, 1, 80);
  // Twelve words of four letters and a blank, then a word that crosses
  // column 64: the last blank within 64 columns is the 60th character.
  std::string text;
  // Twelve times five characters make 60. The six letters that follow would end at column 66, past
  // the limit of 64, so the whole word moves to the second line. The limit is 64 even though the
  // window is 80 columns wide.
  for (int i = 0; i < 12; ++i) text += std::string(4, static_cast<char>('a' + i)) + " ";
  text += "mmmmmm n";
  ASSERT_EQ(68u, text.size());
  (void)Scr_PrintText(text.c_str(), w, kScrNormal, 1, 0);
  EXPECT_EQ(text.substr(0, 60) + std::string(20, ' '), Row(1));
  EXPECT_EQ(text.substr(60) + std::string(72, ' '), Row(2));
  EXPECT_EQ(2, w->printLine);
  // The second line holds the remaining 8 characters, and the print column is the one after them.
  EXPECT_EQ(9, w->printColumn);
}

TEST_F(ScrTest, WordLongerThan64IsCutAt64) {
  Start();
  ScrWindow* w = Window(1, 10, 1, 80);
  const std::string word(70, 'w');
  (void)Scr_PrintText(word.c_str(), w, kScrNormal, 1, 0);
  // A word without a blank has no place to wrap, so its 70 letters are split into 64 and 6.
  EXPECT_EQ(std::string(64, 'w') + std::string(16, ' '), Row(1));
  EXPECT_EQ(std::string(6, 'w') + std::string(74, ' '), Row(2));
}

TEST_F(ScrTest, FifthLineIntoAFourLineWindowScrollsIt) {
  Start();
  Window(1, 20, 1, 80, kTop);
  ScrWindow* messages = Window(21, 24, 1, 80);
  const char* texts[] = {"one", "two", "three", "four", "five"};
  for (const char* t : texts) (void)Scr_PrintText(t, messages, kScrNormal, 1, 0);
  EXPECT_EQ("two  ", Row(21, 1, 5));
  EXPECT_EQ("three", Row(22, 1, 5));
  EXPECT_EQ("four ", Row(23, 1, 5));
  EXPECT_EQ("five ", Row(24, 1, 5));
  EXPECT_EQ(4, messages->printLine);
  EXPECT_EQ(std::string(80, '\xc4'), Row(1));  // the window above is untouched
}

TEST_F(ScrTest, KeepAtLineZeroPrintsOnLineOneWithoutClearing) {
  Start();
  ScrWindow* w = Window(5, 8, 1, 80);
  (void)Scr_PrintAt(1, 1, std::string(30, 'x').c_str(), w, kScrNormal);
  w->printLine = 0;
  w->printColumn = 10;
  (void)Scr_PrintText("hi", w, kScrNormal, 1, 1);
  // With keep set, printing starts at the stored column 10: nine x stay before it, "hi" covers
  // columns 10 and 11, and the other 19 x stay behind it. The print column ends at 12.
  EXPECT_EQ(std::string(9, 'x') + "hi" + std::string(19, 'x') + "  ", Row(5, 1, 32));
  EXPECT_EQ(1, w->printLine);
  EXPECT_EQ(12, w->printColumn);
}

TEST_F(ScrTest, KeepZeroAdvancesAndClearsTheLine) {
  Start();
  ScrWindow* w = Window(5, 8, 1, 80);
  (void)Scr_PrintAt(3, 1, "old text on line three", w, kScrNormal);
  w->printLine = 2;
  w->printColumn = 30;
  (void)Scr_PrintText("new", w, kScrNormal, 1, 0);
  EXPECT_EQ("new" + std::string(77, ' '), Row(7));
  // Advance 0 prints over the same line.
  (void)Scr_PrintText("xy", w, kScrNormal, 0, 0);
  EXPECT_EQ("xy" + std::string(78, ' '), Row(7));
}

TEST_F(ScrTest, ClearingKeepsThePrintLine) {
  Start();
  ScrWindow* messages = Window(21, 24, 1, 80);
  (void)Scr_PrintText("first", messages, kScrNormal, 1, 0);
  (void)Scr_ClearWindow(messages);
  (void)Scr_PrintText("second", messages, kScrNormal, 1, 0);
  EXPECT_EQ(std::string(80, ' '), Row(21));
  EXPECT_EQ("second", Row(22, 1, 6));
}

// --- Input fields -----------------------------------------------------------------

// The field at row 5, column 10 of the whole screen.
struct FieldCase {
  const char* label;
  const char* initial;
  // max_length limits the characters in the text and width the columns on the screen. The two are
  // independent: a text longer than the width scrolls inside the field.
  int16_t max_length, width;
  const char* keys;  // ends with the exit key, Enter unless said otherwise
  const char* text;  // buffer afterwards
  int16_t result;
  const char* shown;  // the field's cells afterwards (from the start of the text)
};

// Runs one field from a scripted set of keys, by default with Enter as its only exit key. Escape
// is not listed and still ends the field. The buffer holds 199 characters and the terminating
// zero, which is the largest maximum used by the cases.
void RunField(const FieldCase& c, const std::vector<int16_t>& exits = {kScrKeyEnter}) {
  SCOPED_TRACE(c.label);
  ASSERT_EQ(kConScriptOk, Con_UseScript(c.keys));
  ASSERT_EQ(0, Scr_Init(nullptr));
  char buffer[200];
  std::strcpy(buffer, c.initial);
  EXPECT_EQ(c.result,
            Scr_EditField(5, 10, buffer, c.max_length, c.width, exits.data(), static_cast<int16_t>(exits.size())));
  EXPECT_STREQ(c.text, buffer);
  EXPECT_EQ(c.shown, Row(5, 10, 10 + c.width - 1));
  for (int column = 10; column < 10 + c.width; ++column) EXPECT_EQ(0x70, Con_GetCell(column, 5).attribute);
  // The cells on both sides must stay blank, so a field drawn one column too wide or too far left
  // is noticed.
  EXPECT_EQ(' ', Con_GetCell(9, 5).character);
  EXPECT_EQ(' ', Con_GetCell(10 + c.width, 5).character);
  // A key left over would mean that the field ended before its exit key. Insert mode outlasts a
  // field, so a case that presses INS presses it a second time.
  EXPECT_EQ(0, Con_ScriptKeysLeft());
  EXPECT_FALSE(Scr_InsertMode());
  (void)Scr_Close();
}

TEST(Scr_EditField, KeysEditTheText) {
  // Backspace in the three-column field: four RIGHT scroll "ABCDE" until "CDE" shows with the
  // cursor on E, and two LEFT bring it to C in the first column. Backspace then removes the B that
  // is out of view, which gives "ACDE". Once the field has ended, its cells show the text from the
  // start, "ACD".
  const FieldCase cases[] = {
      {"typing c:\\x gives C:\\X", "", 127, 20, "\"c:\\x\" ENTER", "C:\\X", kScrKeyEnter, "C:\\X                "},
      {"overwrite inside", "ABCD", 10, 6, "RIGHT \"xy\" ENTER", "AXYD", kScrKeyEnter, "AXYD  "},
      {"insert inside", "ABCD", 10, 6, "RIGHT INS \"xy\" INS ENTER", "AXYBCD", kScrKeyEnter, "AXYBCD"},
      {"overwrite inside a full text", "ABCD", 4, 6, "RIGHT \"x\" ENTER", "AXCD", kScrKeyEnter, "AXCD  "},
      {"insert at the maximum drops the last", "ABCD", 4, 6, "INS \"x\" INS ENTER", "XABC", kScrKeyEnter, "XABC  "},
      {"a full text ignores a key at its end", "Y", 1, 2, "RIGHT \"n\" ENTER", "Y", kScrKeyEnter, "Y "},
      {"second key ignored at maximum 1", "", 1, 2, "\"y\" \"n\" ENTER", "Y", kScrKeyEnter, "Y "},
      {"backspace removes before the cursor", "ABCD", 10, 6, "RIGHT RIGHT BKSP ENTER", "ACD", kScrKeyEnter, "ACD   "},
      {"backspace at the first column scrolls the view", "ABCDE", 10, 3, "RIGHT RIGHT RIGHT RIGHT LEFT LEFT BKSP ENTER",
       "ACDE", kScrKeyEnter, "ACD"},
      {"backspace at the start does nothing", "AB", 10, 6, "BKSP ENTER", "AB", kScrKeyEnter, "AB    "},
      {"delete under the cursor", "ABCD", 10, 6, "RIGHT DEL DEL ENTER", "AD", kScrKeyEnter, "AD    "},
      {"delete at the end does nothing", "AB", 10, 6, "RIGHT RIGHT DEL ENTER", "AB", kScrKeyEnter, "AB    "},
      {"right stops at the end of the text", "AB", 10, 6, "RIGHT RIGHT RIGHT RIGHT \"c\" ENTER", "ABC", kScrKeyEnter,
       "ABC   "},
      {"left at the start stays", "AB", 10, 6, "LEFT \"x\" ENTER", "XB", kScrKeyEnter, "XB    "},
      {"keys without a use are ignored", "AB", 10, 6, "HOME END UP DOWN TAB F1 PGUP SCAN:133 CHAR:200 \"z\" ENTER",
       "ZB", kScrKeyEnter, "ZB    "},
      {"escape restores the entry text", "ABC", 10, 6, "\"x\" DEL INS \"q\" INS ESC", "ABC", kScrKeyEscape, "ABC   "},
  };
  for (const FieldCase& c : cases) RunField(c);
  // Escape restores an entry text longer than 127 characters whole.
  const std::string long_text(150, 'L');
  // The three typed letters overwrite the start of the text before Escape, so the entry text has
  // to come back from a copy that holds all 150 characters.
  const FieldCase long_case = {"escape restores a long entry text",
                               long_text.c_str(),
                               199,
                               20,
                               "\"xyz\" ESC",
                               long_text.c_str(),
                               kScrKeyEscape,
                               "LLLLLLLLLLLLLLLLLLLL"};
  RunField(long_case);
}

TEST(Scr_EditField, ExitKeysEndTheFieldWithTheTextAsEdited) {
  const FieldCase tab_exit = {"tab listed", "AB", 10, 6, "\"c\" TAB", "CB", kScrKeyTab, "CB    "};
  RunField(tab_exit, {kScrKeyEnter, kScrKeyTab});
  // The list replaces Enter instead of adding to it, and a Tab that is not listed is ignored. The
  // result is the key's own code, -17 for F2.
  const FieldCase f2_exit = {"F2 listed, tab not", "AB", 10, 6, "TAB F2", "AB", -17, "AB    "};
  RunField(f2_exit, {-17});
}

// The screen as it was when key n (1-based) of a script was read: the 25
// rows of that dump frame, and its cursor line.
struct Frame {
  std::vector<std::string> rows;
  std::string cursor;
};
Frame ReadFrame(const std::string& dump, int n) {
  std::ifstream in(dump);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  Frame f;
  // A frame takes 52 lines: its heading, the cursor line, the 25 text rows and 25 more lines that
  // are not used here. Key 20 therefore starts at index 19 * 52 = 988.
  const size_t at = static_cast<size_t>(n - 1) * 52;
  // The length is checked first so that the index stays inside the vector. rfind with position 0
  // tests only the beginning of the line, and the blank after the number keeps key 2 from matching
  // key 20.
  if (at + 52 > lines.size() || lines[at].rfind("== key " + std::to_string(n) + " ", 0) != 0) {
    ADD_FAILURE() << "no frame for key " << n;
    return f;
  }
  f.cursor = lines[at + 1];
  f.rows.assign(lines.begin() + static_cast<long>(at) + 2, lines.begin() + static_cast<long>(at) + 27);
  return f;
}

TEST(Scr_EditField, TwentyColumnFieldHolding25ScrollsFromItsEdges) {
  kestrel_test::TempDrive dir;
  const std::string dump = dir.host("frames.txt");
  // The script has 21 RIGHT, 20 LEFT and the ENTER, 42 keys in all. A frame is taken when its key
  // is read, so frame n shows the field after n - 1 keys.
  std::string keys;
  for (int i = 0; i < 21; ++i) keys += "RIGHT ";
  for (int i = 0; i < 20; ++i) keys += "LEFT ";
  keys += "ENTER";
  ASSERT_EQ(kConScriptOk, Con_UseScript(keys.c_str(), dump.c_str()));
  ASSERT_EQ(0, Scr_Init(nullptr));
  char buffer[128] = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  const int16_t enter = kScrKeyEnter;
  EXPECT_EQ(kScrKeyEnter, Scr_EditField(5, 10, buffer, 127, 20, &enter, 1));
  EXPECT_STREQ("ABCDEFGHIJKLMNOPQRSTUVWXY", buffer);
  (void)Scr_Close();

  struct Step {
    int key;  // the frame of this key shows the field after the keys before it
    const char* view;
    const char* cursor;
  };
  // The cursor moves first and the text scrolls only at an edge. After 19 moves it stands in
  // column 29, and moves 20 and 21 shift the text by one each. Nineteen moves left bring it back
  // to column 10, and the twentieth scrolls the text back by one.
  const Step steps[] = {
      {1, "ABCDEFGHIJKLMNOPQRST", "cursor 10 5 2"},
      {20, "ABCDEFGHIJKLMNOPQRST", "cursor 29 5 2"},  // 19 moves: the last column
      {21, "BCDEFGHIJKLMNOPQRSTU", "cursor 29 5 2"},  // one more scrolls, the cursor stays
      {22, "CDEFGHIJKLMNOPQRSTUV", "cursor 29 5 2"},
      {23, "CDEFGHIJKLMNOPQRSTUV", "cursor 28 5 2"},  // left moves inside the field
      {41, "CDEFGHIJKLMNOPQRSTUV", "cursor 10 5 2"},  // back at the first column
      {42, "BCDEFGHIJKLMNOPQRSTU", "cursor 10 5 2"},  // one more left scrolls back
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.key);
    const Frame f = ReadFrame(dump, s.key);
    // A missing frame has already been reported by ReadFrame and comes back without rows, so it is
    // skipped before rows[4] is read.
    if (f.rows.empty()) continue;
    // Index 4 is screen row 5, and offset 9 with length 20 covers columns 10 to 29, the whole
    // field.
    EXPECT_EQ(s.view, f.rows[4].substr(9, 20));
    EXPECT_EQ(s.cursor, f.cursor);
  }
}

// --- Keys ---------------------------------------------------------------------------

TEST(Scr_ReadKey, MapsKeysToTheirCodes) {
  struct Case {
    const char* key;
    int16_t code;
  };
  // Printable characters give their own code, with letters in upper case, and the other keys give
  // negative numbers, so the two can't be confused. F1 to F10 run from -16 down to -25. Keys
  // without a code of their own, control characters and characters above 126 share -100.
  const Case cases[] = {
      {"\"a\"", 'A'},   {"\"z\"", 'Z'},     {"CHAR:126", '~'},  {"SPACE", ' '},   {"\"7\"", '7'},    {"ENTER", -7},
      {"TAB", -8},      {"BKSP", -13},      {"ESC", -10},       {"HOME", -1},     {"END", -2},       {"LEFT", -3},
      {"RIGHT", -4},    {"UP", -5},         {"DOWN", -6},       {"SHIFTTAB", -9}, {"INS", -11},      {"DEL", -12},
      {"PGUP", -14},    {"PGDN", -15},      {"F1", -16},        {"F2", -17},      {"F10", -25},      {"F11", -100},
      {"SCAN:3", -100}, {"CHAR:127", -100}, {"CHAR:200", -100}, {"CHAR:1", -100}, {"CHAR:10", -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(kConScriptOk, Con_UseScript(c.key));
    EXPECT_EQ(c.code, Scr_ReadKey());
    EXPECT_EQ(0, Con_ScriptKeysLeft());
  }
}

TEST_F(ScrTest, DrawFieldClipsPadsAndPlacesTheCursor) {
  Start();
  // Field positions count from the corner of the current console window, here column 11 and row 3.
  // Row 2 and column 5 are therefore screen row 4 and column 15.
  Con_Window(11, 3, 70, 10);
  (void)Scr_DrawField(2, 5, "ABCDEFGH", 5);
  // Eight letters are cut to the width of 5, and the blank on each side shows that nothing was
  // written outside the field. The shorter text below is padded with blanks in the field's colour.
  EXPECT_EQ(" ABCDE ", Row(4, 14, 20));
  (void)Scr_DrawField(3, 5, "AB", 5);
  EXPECT_EQ(" AB    ", Row(5, 14, 20));
  for (int column = 15; column <= 19; ++column) EXPECT_EQ(0x70, Con_GetCell(column, 5).attribute);
  EXPECT_EQ(0x07, Con_GetCell(20, 5).attribute);
  ConTextInfo info;
  Con_GetTextInfo(&info);
  // The cursor is left on the first column of the field drawn last, again counted from the
  // window's corner.
  EXPECT_EQ(5, info.cursor_x);
  EXPECT_EQ(3, info.cursor_y);
  EXPECT_EQ(kConCursorNormal, Con_CursorShape());
}

}  // namespace
