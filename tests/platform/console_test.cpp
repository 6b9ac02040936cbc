// The console model, driven through the key script back end.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/console_backend.h"
#include "platform/console_keys.h"
#include "tests/support/temp_drive.h"

namespace {

// Plays text and scripted keys into an 80 by 25 console model and checks the cells, cursor, keys
// and dump that come back. The Con_ calls take no handle, so they share one console; the fixture
// loads an empty script before each of its tests, which then count on a blank screen, a full-size
// window and the cursor at 1,1. The parser tests call ConScript_Parse directly and need no screen.
// The dump test names an output file when it loads its script and reads it after closing the
// console.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kConScriptOk, Con_UseScript("")); }

  // The characters of a screen row from column `from` to `to`.
  static std::string Row(int row, int from = 1, int to = kConColumns) {
    // Both columns count from 1 and are inclusive, so 9 to 15 becomes substr(8, 7).
    return Con_RowText(row).substr(from - 1, to - from + 1);
  }
};

TEST_F(ConsoleTest, WritingWrapsAtTheWindowEdgeAndScrollsAtItsBottom) {
  Con_Window(10, 5, 14, 6);
  // The window is five columns by two rows, so the text splits into abcde, fghij and klm; the
  // third line scrolls abcde away.
  Con_PutString("abcdefghijklm");
  // Columns 9 and 15 lie just outside the window and show that nothing spills over its sides.
  EXPECT_EQ(" fghij ", Row(5, 9, 15));
  EXPECT_EQ(" klm   ", Row(6, 9, 15));
  // Cursor positions are relative to the window: column 4 here is screen column 13.
  EXPECT_EQ(4, Con_WhereX());
  EXPECT_EQ(2, Con_WhereY());
  EXPECT_EQ(std::string(kConColumns, ' '), Row(4));
  EXPECT_EQ(std::string(kConColumns, ' '), Row(7));
}

TEST_F(ConsoleTest, FillingTheLastCellScrollsOnlyWhenMoreFollows) {
  Con_PutString("top");
  Con_GotoXY(80, 25);
  Con_PutString("X");
  EXPECT_EQ("top", Row(1, 1, 3));
  EXPECT_EQ('X', Con_GetCell(80, 25).character);
  // A cursor move cancels the pending scroll.
  Con_GotoXY(1, 1);
  // Had the scroll still been pending, row 1 would have moved off before the T was written,
  // leaving no "op" behind it.
  Con_PutString("T");
  EXPECT_EQ("Top", Row(1, 1, 3));
  EXPECT_EQ('X', Con_GetCell(80, 25).character);
  // More text after the last cell scrolls first.
  Con_GotoXY(80, 25);
  Con_PutString("XY");
  EXPECT_EQ(std::string(3, ' '), Row(1, 1, 3));
  // X was written at the corner, then Y forced the scroll, which carried X up to row 24 and put Y
  // at the start of row 25.
  EXPECT_EQ('X', Con_GetCell(80, 24).character);
  EXPECT_EQ("Y ", Row(25, 1, 2));
}

TEST_F(ConsoleTest, ControlCharactersMoveTheCursorAsOnDos) {
  Con_Window(5, 3, 20, 6);
  Con_PutString("ab\rc");
  EXPECT_EQ("cb", Row(3, 5, 6));
  Con_GotoXY(1, 2);
  Con_PutString("a\nb");  // LF goes down without returning
  EXPECT_EQ("a ", Row(4, 5, 6));
  EXPECT_EQ(" b", Row(5, 5, 6));
  Con_GotoXY(1, 4);
  // The first BS has nowhere to go; the second steps back over z, so q replaces it.
  Con_PutString("\bz\bq\a");  // BS stops at the first column; BEL shows nothing
  EXPECT_EQ("q ", Row(6, 5, 6));
  Con_PutString("\n");  // LF on the last line scrolls the window
  EXPECT_EQ("q ", Row(5, 5, 6));
  EXPECT_EQ("  ", Row(6, 5, 6));
}

TEST_F(ConsoleTest, ClearAndDeleteLineStayInsideTheWindow) {
  for (int row = 1; row <= 5; ++row) {
    Con_GotoXY(1, row);
    Con_PutString(std::string(20, static_cast<char>('0' + row)).c_str());
  }
  Con_Window(3, 2, 6, 4);  // columns 3-6 of rows 2-4
  // A colour other than the default 0x07 tells blanks filled in by the window calls from cells
  // they left alone.
  Con_TextAttr(0x1E);
  Con_GotoXY(2, 1);
  Con_ClearToEndOfLine();
  // Window position 2,1 is screen column 4 of row 2, so columns 4 to 6 are blanked and column 3
  // keeps its digit.
  EXPECT_EQ("222   22222", Row(2, 1, 11));
  EXPECT_EQ(1, Con_WhereY());
  EXPECT_EQ(0x1E, Con_GetCell(4, 2).attribute);
  EXPECT_EQ(0x07, Con_GetCell(7, 2).attribute);

  Con_GotoXY(1, 2);
  Con_DeleteLine();
  EXPECT_EQ("222   22222", Row(2, 1, 11));
  // Only columns 3 to 6 of row 4 move up; the 3s on either side stay.
  EXPECT_EQ("33444433333", Row(3, 1, 11));
  EXPECT_EQ("44    44444", Row(4, 1, 11));
  EXPECT_EQ(0x1E, Con_GetCell(3, 4).attribute);
  EXPECT_EQ("55555555555", Row(5, 1, 11));

  Con_ClearWindow();
  EXPECT_EQ("22    22222", Row(2, 1, 11));
  EXPECT_EQ("33    33333", Row(3, 1, 11));
  EXPECT_EQ(1, Con_WhereX());
  EXPECT_EQ(1, Con_WhereY());
}

TEST_F(ConsoleTest, InvalidWindowsAndPositionsAreIgnored) {
  Con_Window(10, 10, 20, 12);
  Con_GotoXY(3, 2);
  // Each entry breaks one rule: left below 1, right past 80, bottom past 25, left beyond right,
  // top beyond bottom.
  const int bad[][4] = {{0, 1, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26}, {5, 1, 4, 25}, {1, 5, 80, 4}};
  for (const auto& w : bad) {
    Con_Window(w[0], w[1], w[2], w[3]);
    ConTextInfo info;
    Con_GetTextInfo(&info);
    EXPECT_EQ(10, info.left);
    EXPECT_EQ(12, info.bottom);
    // A refused window must leave the cursor where it was, too.
    EXPECT_EQ(3, info.cursor_x);
  }
  // The window is 11 columns by 3 rows, so 12 and 4 are the first positions outside it.
  const int outside[][2] = {{0, 1}, {12, 1}, {1, 4}, {1, 0}};
  for (const auto& p : outside) {
    Con_GotoXY(p[0], p[1]);
    EXPECT_EQ(3, Con_WhereX());
    EXPECT_EQ(2, Con_WhereY());
  }
}

TEST_F(ConsoleTest, ColoursComposeAsTheColourByte) {
  Con_TextColor(15);
  Con_TextBackground(1);
  Con_PutString("a");
  Con_TextBackground(15);  // only three background bits
  Con_TextColor(0 | kConBlink);
  Con_PutString("b");
  EXPECT_EQ(0x1F, Con_GetCell(1, 1).attribute);
  // Background 15 is cut to 7, giving 0x70; blink adds 0x80 and the foreground is 0.
  EXPECT_EQ(0xF0, Con_GetCell(2, 1).attribute);
}

TEST_F(ConsoleTest, ExtendedKeysComeAsZeroThenTheScanCode) {
  ASSERT_EQ(kConScriptOk, Con_UseScript("\"a\" F1 ENTER"));
  EXPECT_EQ('a', Con_GetKey());
  EXPECT_EQ(0, Con_GetKey());
  EXPECT_EQ(59, Con_GetKey());
  EXPECT_EQ(13, Con_GetKey());
  // F1 took two reads but is a single key of the script.
  EXPECT_EQ(0, Con_ScriptKeysLeft());
  EXPECT_EQ(27, Con_GetKey());  // a test out of keys gets Escape
}

TEST(ConScript_Parse, ReadsNamesTextAndCodes) {
  struct Case {
    const char* script;
    std::vector<int> keys;
  };
  const int x = kConExtendedKey;
  // Quoted text is taken letter by letter, with backslashes and key names left as they are; an
  // empty pair of quotes adds no key, and a comment ends with its line.
  const Case cases[] = {
      {"ENTER ESC TAB BKSP SPACE", {13, 27, 9, 8, 32}},
      {"SHIFTTAB HOME END LEFT RIGHT UP DOWN INS DEL PGUP PGDN",
       {x | 15, x | 71, x | 79, x | 75, x | 77, x | 72, x | 80, x | 82, x | 83, x | 73, x | 81}},
      {"F1 F10 F11 F12", {x | 59, x | 68, x | 133, x | 134}},
      {"\"c:\\x\"", {'c', ':', '\\', 'x'}},
      {"\"END a\" \"end\"", {'E', 'N', 'D', ' ', 'a', 'e', 'n', 'd'}},
      {"\"\" CHAR:1 CHAR:255 SCAN:133", {1, 255, x | 133}},
      {"\"y\" # a comment ENTER\n  \"n\"", {'y', 'n'}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<ConScriptKey> keys;
    std::string error;
    ASSERT_TRUE(ConScript_Parse(c.script, &keys, &error)) << error;
    std::vector<int> got;
    for (const ConScriptKey& k : keys) got.push_back(k.key);
    EXPECT_EQ(c.keys, got);
  }
}

TEST(ConScript_Parse, RefusesWhatItCannotRead) {
  const char* bad[] = {"\"open", "CHAR:0", "CHAR:256", "CHAR:", "SCAN:x", "CHAR:1000"};
  for (const char* script : bad) {
    SCOPED_TRACE(script);
    std::vector<ConScriptKey> keys;
    std::string error;
    EXPECT_FALSE(ConScript_Parse(script, &keys, &error));
    // The message must quote at least the first five characters of the refused token.
    EXPECT_NE(std::string::npos, error.find(std::string(script).substr(0, 5)));
  }
  EXPECT_EQ(kConScriptBad, Con_UseScript("\"open"));
}

// A word that names no key is a typing mistake, never text to type: typed,
// it would shift every answer after it.
TEST(ConScript_Parse, RefusesAnUnknownTokenByNameAndPosition) {
  struct Case {
    const char* script;
    const char* error;
  };
  // Lines, columns and tokens count from 1; blank lines count, comments are no tokens, and CR LF
  // is one line break.
  const Case cases[] = {
      {"ENTER ENTRE \"Y\" ENTER",
       "unknown token ENTRE at line 1, column 7 (token 2): a key is named as in ENTER, ESC, F1 (upper case), "
       "text to type stands in double quotes"},
      {"ENTER # the post office\n\"Y\" enter", "unknown token enter at line 2, column 5 (token 3)"},
      {"\"ab\"\n\n   c:\\x", "unknown token c:\\x at line 3, column 4 (token 2)"},
      {"y", "unknown token y at line 1, column 1 (token 1)"},
      {"ENTER\r\nCHAR:0", "bad character code: CHAR:0 at line 2, column 1 (token 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<ConScriptKey> keys;
    std::string error;
    EXPECT_FALSE(ConScript_Parse(c.script, &keys, &error));
    // Finding the text at 0 makes it a prefix, so a case may leave out the advice that follows the
    // position.
    EXPECT_EQ(0u, error.find(c.error)) << error;
  }
}

TEST(ConDump, WritesAFramePerKeyAndAtClose) {
  kestrel_test::TempDrive dir;
  const std::string dump = dir.host("screen.txt");
  ASSERT_EQ(kConScriptOk, Con_UseScript("\"x\" UP", dump.c_str()));
  Con_TextAttr(0x70);
  // Byte 0xC4 is a horizontal line in the DOS character set and is expected as UTF-8 in the dump.
  Con_PutString("\xc4hi");
  Con_SetCursorType(kConCursorBlock);
  EXPECT_EQ('x', Con_GetKey());
  Con_ClearWindow();
  // An extended key takes two reads yet adds one frame, which shows the screen as cleared just
  // before.
  EXPECT_EQ(0, Con_GetKey());
  EXPECT_EQ(72, Con_GetKey());
  Con_Close();

  std::ifstream in(dump);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Three frames, two keys and the end, of 52 lines each: a heading, the cursor, 25 rows of text
  // and 25 of colours. Stopping here on a mismatch keeps the indexes below in range.
  ASSERT_EQ(3u * 52u, lines.size());
  EXPECT_EQ("== key 1 \"x\"", lines[0]);
  EXPECT_EQ("cursor 4 1 1", lines[1]);
  EXPECT_EQ("\xe2\x94\x80hi" + std::string(77, ' '), lines[2]);
  EXPECT_EQ(std::string(80, ' '), lines[3]);
  std::string colours = "707070";
  for (int i = 0; i < 77; ++i) colours += "07";
  EXPECT_EQ(colours, lines[27]);
  EXPECT_EQ("== key 2 UP", lines[52]);
  EXPECT_EQ("cursor 1 1 1", lines[53]);
  EXPECT_EQ(std::string(80, ' '), lines[54]);
  EXPECT_EQ("== end", lines[104]);
}

}  // namespace
