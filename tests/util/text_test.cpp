/*
 * Checks the text helpers against tables of inputs and expected results: reading length-prefixed
 * fields out of records, changing and comparing letter case byte by byte, joining and splitting
 * paths, and wrapping and grouping text for output. The counted-field table serves two tests, so
 * that the length reported for a field and the text read from it are held to the same inputs. Word
 * capitalisation is checked twice, by hand-picked texts and by comparing each pair of byte values
 * with a separate statement of the rule in the test support code. The tests share no mutable state
 * and can run in any order.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/capitalised.h"

namespace keldramo {
namespace {

// Walks the string by its size, so NULs inside a record are carried over like other bytes.
std::vector<std::byte> bytes_of(const std::string& s) {
  std::vector<std::byte> out;
  for (const char ch : s) {
    out.push_back(static_cast<std::byte>(static_cast<unsigned char>(ch)));
  }
  return out;
}

// The upper and lower case forms of an ASCII letter lie 32 apart: 'a' is 97 and 'A' is 65. The
// loop covers all 256 values, so the bytes beside the letter ranges and those from 128 up must
// come back unchanged.
TEST(LetterCase, OnlyAsciiLettersChange) {
  for (int v = 0; v < 256; ++v) {
    const char c = static_cast<char>(v);
    const bool upper = v >= 'A' && v <= 'Z';
    const bool lower = v >= 'a' && v <= 'z';
    SCOPED_TRACE(v);
    EXPECT_EQ(to_upper(c), lower ? static_cast<char>(v - 32) : c);
    EXPECT_EQ(to_lower(c), upper ? static_cast<char>(v + 32) : c);
  }
}

struct CountedCase {
  const char* what;
  std::string record;  // raw bytes of the record
  // Index of the length byte; the characters start one past it.
  std::size_t offset;
  // The most characters the text may have, the length byte not counted.
  std::size_t room;
  std::string expected;
};

std::vector<CountedCase> counted_cases() {
  const std::string tail = "XYZ";
  // Inputs holding a NUL are built with an explicit size, since a plain literal would end there.
  // Some literals are split after a hex escape because the escape would otherwise take in
  // following letters such as A to F as further digits. Where several limits meet, the nearest
  // wins: a length of 200 with room for 30 gives 30 characters, and a length of 9 with three bytes
  // left gives three.
  return {
      {"length 0 ignores what follows", std::string("\0Smith", 6), 0, 30, ""},
      {"length 5 stops before the rest", "\x05SmithJones", 0, 30, "Smith"},
      {"at an offset inside the record", "ab\x03JoeXYZ", 2, 30, "Joe"},
      {"cut to the room",
       "\x0A"
       "ABCDEFGHIJ",
       0, 4, "ABCD"},
      {"room zero",
       "\x03"
       "abc",
       0, 0, ""},
      {"length exactly the room",
       "\x04"
       "abcd",
       0, 4, "abcd"},
      {"a NUL ends the text early",
       std::string("\x06"
                   "ab\0cde",
                   7),
       0, 30, "ab"},
      {"never past the end of the record",
       "\x09"
       "abc",
       0, 30, "abc"},
      {"length byte is the last byte", "xy\x05", 2, 30, ""},
      {"offset at the end", "abc", 3, 30, ""},
      {"offset beyond the end", "abc", 10, 30, ""},
      {"length 128-255 counts, then is cut", "\xC8" + std::string(200, 'n') + tail, 0, 30,
       std::string(30, 'n')},
      {"length 255 with a short record",
       "\xFF"
       "abcdef",
       0, 100, "abcdef"},
      {"characters 128-255 copied unchanged", "\x03\x80\xE9\xFF", 0, 30, "\x80\xE9\xFF"},
  };
}

TEST(CountedToText, CasesGiveTheirText) {
  for (const CountedCase& c : counted_cases()) {
    SCOPED_TRACE(c.what);
    const std::vector<std::byte> record = bytes_of(c.record);
    EXPECT_EQ(counted_to_text(ConstBytes(record), c.offset, c.room), c.expected);
  }
}

// What the text would come to with room for every character, without
// making it.
TEST(CountedLength, IsTheLengthOfTheTextWithRoomForAll) {
  for (const CountedCase& c : counted_cases()) {
    SCOPED_TRACE(c.what);
    const std::vector<std::byte> record = bytes_of(c.record);
    // A length byte holds at most 255, so with that much room nothing is cut for lack of it; a NUL
    // or the record's end can still shorten the text.
    EXPECT_EQ(counted_length(ConstBytes(record), c.offset),
              counted_to_text(ConstBytes(record), c.offset, 255).size());
  }
  // 0xC8 is 200, so the three bytes after the counted ones must not be included.
  EXPECT_EQ(counted_length(bytes_of("\xC8" + std::string(200, 'n') + "XYZ"), 0), 200u);
  EXPECT_EQ(counted_length(ConstBytes{}, 0), 0u);
}

TEST(CountedToText, EmptyRecordGivesEmptyText) {
  EXPECT_EQ(counted_to_text(ConstBytes{}, 0, 10), "");
}

struct CapitalizeCase {
  std::string input;
  std::string expected;
};

// A blank starts a new word, while a tab, hyphen, dot or apostrophe does not: "JOHN\tSMITH"
// becomes "John\tsmith". Letters after the first are lowered, so "3RD" becomes "3rd", the digit
// having used up the word's start.
TEST(CapitalizeWords, CasesGiveTheirText) {
  const std::vector<CapitalizeCase> cases = {
      {"JOHN SMITH", "John Smith"},
      {"john smith", "John Smith"},
      {"mary-JANE o'BRIEN", "Mary-jane O'brien"},
      {"mc donald", "Mc Donald"},
      {"3RD street", "3rd Street"},
      {"JOHN\tSMITH", "John\tsmith"},
      {"J.R.R. TOLKIEN", "J.r.r. Tolkien"},
      {"  joe  ", "  Joe  "},
      {"a  b   c", "A  B   C"},
      {"   ", "   "},
      {"", ""},
      {"x", "X"},
      // Bytes 128-255 never change, at the start of a word or inside it;
      // one at the start still begins the word.
      {"\xE9MILE \xC9LISE", "\xE9mile \xC9lise"},
      {"REN\xC9 M\xFCLLER", "Ren\xC9 M\xFCller"},
      // The bytes beside the letters (@ [ ` {) are no letters, first in a
      // word or inside it.
      {"`a@B [c{D @x `Y [", "`a@b [c{d @x `y ["},
  };
  for (const CapitalizeCase& c : cases) {
    SCOPED_TRACE("input \"" + c.input + "\"");
    // Works on a copy because the call changes its argument in place, and the sizes are compared
    // afterwards.
    std::string text = c.input;
    capitalize_words(text);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(text.size(), c.input.size());
  }
}

// Every byte value after every byte value, the pair at each place of a
// text just after a blank (or first), up to the text's end.
TEST(CapitalizeWords, EveryPairOfBytesAtEveryPlaceFollowsTheRule) {
  for (const std::size_t size : {2u, 7u, 17u}) {
    for (std::size_t at = 0; at + 1 < size; ++at) {
      for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
          // The filler is a lower-case letter, so a neighbour of the pair capitalised by mistake
          // shows up in the comparison.
          std::string text(size, 'q');
          // At place 0 there is no byte before the pair; the start of the text begins the word.
          if (at > 0) text[at - 1] = ' ';
          text[at] = static_cast<char>(first);
          text[at + 1] = static_cast<char>(second);
          // Must be taken before the call below, which overwrites the text.
          const std::string expected = harness::capitalised_by_the_rule(text);
          capitalize_words(text);
          ASSERT_EQ(text, expected)
              << "size " << size << " at " << at << " bytes " << first << " " << second;
        }
      }
    }
  }
}

TEST(LastChar, GivesTheFinalCharacterOrNul) {
  const std::vector<std::pair<std::string, char>> cases = {
      {"D:\\BBS", 'S'}, {"D:\\BBS\\", '\\'}, {"D:", ':'}, {"", '\0'}, {"\xFF", '\xFF'},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(last_char(text), expected);
  }
}

TEST(AppendChar, AddsOneCharacter) {
  std::string dir = "D:\\BBS";
  append_char(dir, '\\');
  EXPECT_EQ(dir, "D:\\BBS\\");

  std::string empty;
  append_char(empty, '\\');
  EXPECT_EQ(empty, "\\");
}

// The empty text gives NUL as its last character, which is no backslash, so it too gains one and
// becomes "\\".
TEST(AppendChar, WithLastCharEndsEveryDirectoryInOneBackslash) {
  for (const std::string input : {"C:\\WC", "C:\\WC\\", "", "\\"}) {
    SCOPED_TRACE(input);
    std::string dir = input;
    if (last_char(dir) != '\\') {
      append_char(dir, '\\');
    }
    EXPECT_EQ(dir, input.ends_with('\\') ? input : input + "\\");
  }
}

struct EqualCase {
  std::string a;
  std::string b;
  bool equal;
};

TEST(EqualIgnoringCase, FoldsOnlyAsciiLetters) {
  const std::vector<EqualCase> cases = {
      {"SYSOP", "sysop", true},
      {"Normal User", "NORMAL user", true},
      {"", "", true},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"abc", "", false},
      {"A1-", "a1-", true},
      // Only A-Z/a-z fold: these pairs differ by 32 but are not letters.
      {"@", "`", false},
      {"[", "{", false},
      {"\xC9", "\xE9", false},
      {"\xC9t\xE9", "\xC9T\xE9", true},
  };
  for (const EqualCase& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    // Both orders are tried, so a text that is the beginning of the other is caught whichever side
    // it stands on.
    EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.equal);
    EXPECT_EQ(equal_ignoring_case(c.b, c.a), c.equal);
  }
}

TEST(CaseFolded, UpperCasesOnlyAsciiLettersAndKeepsEveryByte) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ann Beta", "ANN BETA"},   {"", ""},
      {"zed@[`{", "ZED@[`{"},     {std::string("a\0b", 3), std::string("A\0B", 3)},
      {"\xE9t\xE9", "\xE9T\xE9"},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(case_folded(text), folded) << text;
}

// Both separators count, even mixed in one path, and the later one decides. A path ending in a
// separator gives an empty part, and one without a separator comes back whole.
TEST(LastPathPart, IsWhatFollowsTheLastSlashOrBackslash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\CALVEX\\MWORK\\USERS.DAT", "USERS.DAT"},
      {"/srv/bbs/MWORK/USERS.SUP", "USERS.SUP"},
      {"/srv/bbs\\MWORK/ALIAS.IDX", "ALIAS.IDX"},
      {"USERS.IDX", "USERS.IDX"},
      {"C:\\CALVEX\\", ""},
      {"", ""},
  };
  for (const auto& [path, part] : cases) EXPECT_EQ(last_path_part(path), part) << path;
}

}  // namespace
TEST(Wrapped, BreaksOurLinesAtSpacesWithinEightyColumnsAndKeepsAPathWhole) {
  const std::string sentence =
      "Another program held USERS.DAT through every try: run again once it has let go of it "
      "(stop the nodes if it keeps it).";
  // The first line takes 78 columns; " of" would bring it to 81, so the break falls before that
  // word and replaces the space.
  EXPECT_EQ(wrapped(sentence),
            "Another program held USERS.DAT through every try: run again once it has let go\n"
            "of it (stop the nodes if it keeps it).");
  // Exactly 80 columns stay one line; its own breaks stay; a trailing
  // space stays for what follows it.
  const std::string eighty(80, 'x');
  EXPECT_EQ(wrapped(eighty), eighty);
  EXPECT_EQ(wrapped("a " + std::string(78, 'y')), "a " + std::string(78, 'y'));
  // One column more than the line above: 2 + 79 is 81, so the text breaks at its space.
  EXPECT_EQ(wrapped("a " + std::string(79, 'y')), "a\n" + std::string(79, 'y'));
  EXPECT_EQ(wrapped("one\ntwo three"), "one\ntwo three");
  EXPECT_EQ(wrapped("changed: "), "changed: ");
  const std::string path = "/" + std::string(100, 'p');
  // The path takes 101 columns and has no space to break at, so it overflows on a line of its own
  // instead of being split.
  EXPECT_EQ(wrapped("at " + path + " now"), "at\n" + path + "\nnow");
}

TEST(Wrapped, KeepsTextMarkedUnbrokenOnOneLineWithItsSpaces) {
  // A path with blanks in it and a parenthesised reason move whole.
  const std::string path = "C:\\CALVEX BBS\\MWORK\\USERS.DAT";
  const std::string before(60, 'w');
  // 60 + 1 + 29 columns make 90. With a plain blank, "C:\\CALVEX" would still fit on the first
  // line, at 70 columns; marked unbroken, the path moves down whole and its blank comes out as an
  // ordinary space.
  EXPECT_EQ(wrapped(before + " " + unbroken(path)), before + "\n" + path);
  EXPECT_EQ(wrapped("at " + unbroken(path) + " now"), "at " + path + " now");
  EXPECT_EQ(unbroken("no blanks"), unbroken("no blanks"));
  // Stays on one line although it takes 101 columns: the mark outranks the width.
  EXPECT_EQ(wrapped(unbroken(std::string(50, 'a') + " " + std::string(50, 'b'))),
            std::string(50, 'a') + " " + std::string(50, 'b'));
}

TEST(Grouped, PutsACommaBetweenEachThreeDigits) {
  EXPECT_EQ(grouped(0), "0");
  EXPECT_EQ(grouped(999), "999");
  EXPECT_EQ(grouped(1000), "1,000");
  EXPECT_EQ(grouped(32767), "32,767");
  EXPECT_EQ(grouped(1234567), "1,234,567");
  // The sign stays in front and the digits are grouped as they would be without it.
  EXPECT_EQ(grouped(-4500), "-4,500");
}

}  // namespace keldramo
