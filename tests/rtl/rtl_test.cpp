/*
 * Checks small runtime helpers for number parsing, trimming, paths, letter case, line splitting
 * and bound methods against fixed inputs and results. The tests share no state, so they can run in
 * any order. The larger ones loop over a table and stream something from the row into the failure
 * message, to tell which row broke. Some functions are checked together on the same rows: the flag
 * SplitLines returns is the one JoinLines must turn back into text, and NativePath is held to the
 * result expected of NormalizePath.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/method.h"
#include "rtl/stringlist.h"
#include "rtl/sysutils.h"

TEST(StrToInt, AcceptsSignAndLeadingBlanks) {
    // The table ends at both limits of a 32-bit int. The lowest is written -2147483647 - 1 because
    // 2147483648 alone does not fit an int, so negating it would give a wider type.
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"0", 0},
                 {"42", 42},
                 {"  7", 7},
                 {"-3", -3},
                 {"+5", 5},
                 {"2147483647", 2147483647},
                 {"-2147483648", -2147483647 - 1}};
    for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrToInt, RejectsWithQuotedText) {
    // Blanks are accepted in front but not behind, so "1 " fails where "  7" passes; 2147483648 is
    // one above the largest int.
    for (const char* text : {"", " ", "-", "12a", "1 ", "2147483648", "0x10", "1.5"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& e) {
            // Searching with both quotes attached makes the whole input appear, not just a part of
            // it; for the empty text the message must hold ''.
            EXPECT_NE(e.Message().find(std::string("'") + text + "'"), std::string::npos);
        }
    }
}

// A bad value is quoted whole up to 80 characters, beyond that by its first
// 80 characters (never half a UTF-8 sequence) and its length.
TEST(QuotedExcerpt, QuotesAtMostEightyCharacters) {
    const std::string eighty(80, 'x');
    // 81 characters in 79 + 4 = 83 bytes. The cut after 80 characters falls at byte 81, behind the
    // first accented letter; a cut at 80 bytes would split that letter.
    const std::string accented = std::string(79, 'a') + "\xC3\xA9\xC3\xA9";  // 79 + 2 letters
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", "''"},
        {"12a", "'12a'"},
        {eighty, "'" + eighty + "'"},
        {eighty + "y", "'" + eighty + "...' (81 bytes)"},
        {accented, "'" + std::string(79, 'a') + "\xC3\xA9...' (83 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuotedExcerpt(c.text), c.quoted) << c.text.size();

    // 10 * 1024 * 1024 = 10485760 digits, and the "z" makes the 10485761 bytes of the message. The
    // message must stay short however long the input is.
    const std::string huge(10 * 1024 * 1024, '7');
    try {
        StrToInt(huge + "z");
        ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'" + std::string(80, '7') +
                                   "...' (10485761 bytes) is not a valid integer value");
    }
}

TEST(Trim, RemovesBlanksAndControlCharacters) {
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(Trim(""), "");
}

// The path keeps its last delimiter, so path and name together give the input again. The dot in
// "dir.x" belongs to a folder: a name without an extension has the new one appended instead of
// losing everything after that dot.
TEST(FileNames, SplitsOnEitherDelimiter) {
    EXPECT_EQ(ExtractFilePath("a/b\\c.txt"), "a/b\\");
    EXPECT_EQ(ExtractFileName("a/b\\c.txt"), "c.txt");
    EXPECT_EQ(ChangeFileExt("dir.x/name.GEN", ".dat"), "dir.x/name.dat");
    EXPECT_EQ(ChangeFileExt("dir.x/name", ".dat"), "dir.x/name.dat");
    EXPECT_EQ(ExtractFileExt("dir.x/name"), "");
    EXPECT_EQ(AnsiLowerCase("AbC.GEN"), "abc.gen");
}

TEST(LetterCase, MapsEveryLetterOfUtf8TextCharacterForCharacter) {
    // The byte strings are written in pieces because a hex escape swallows any hex digits after
    // it: "\xC4b" in one piece would be a single escape, not the byte C4 and a "b". In the
    // overlong row C1 81 carries the bits of "A" (1 * 64 + 1 = 65), so a decoder that let it
    // through would change it to "a".
    struct Case {
        const char* name;
        std::string text, lower, upper;
    } cases[] = {
        {"ascii", "AbC.GEN 09_-", "abc.gen 09_-", "ABC.GEN 09_-"},
        {"latin1 letters",
         "\u00dcber \u00c4\u00d6\u00c9\u00c0\u00de \u00e4\u00f6\u00e9\u00e0\u00fe",
         "\u00fcber \u00e4\u00f6\u00e9\u00e0\u00fe \u00e4\u00f6\u00e9\u00e0\u00fe",
         "\u00dcBER \u00c4\u00d6\u00c9\u00c0\u00de \u00c4\u00d6\u00c9\u00c0\u00de"},
        {"signs that are no letters", "\u00d7\u00f7\u00b5\u00a9", "\u00d7\u00f7\u00b5\u00a9",
         "\u00d7\u00f7\u039c\u00a9"},
        // No single upper-case character: the text keeps its length in characters.
        {"sharp s", "Stra\u00dfe", "stra\u00dfe", "STRA\u00dfE"},
        {"greek", "\u0391\u03b2\u0393 \u03a3\u03c3\u03c2", "\u03b1\u03b2\u03b3 \u03c3\u03c3\u03c2",
         "\u0391\u0392\u0393 \u03a3\u03a3\u03a3"},
        {"cyrillic", "\u0416\u0436", "\u0436\u0436", "\u0416\u0416"},
        // Not UTF-8 (a Latin-1 byte, a lone continuation byte, a cut sequence):
        // those bytes stay, the ASCII letters around them are mapped.
        {"invalid utf-8",
         "A\xC4"
         "b\x80"
         "C\xE2\x82",
         "a\xC4"
         "b\x80"
         "c\xE2\x82",
         "A\xC4"
         "B\x80"
         "C\xE2\x82"},
        {"overlong and surrogate", "\xC1\x81Z\xED\xA0\x80", "\xC1\x81z\xED\xA0\x80",
         "\xC1\x81Z\xED\xA0\x80"},
        {"empty", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnsiLowerCase(c.text), c.lower) << c.name;
        EXPECT_EQ(AnsiUpperCase(c.text), c.upper) << c.name;
    }
    // Case is ignored but accents are not.
    EXPECT_TRUE(SameText("\u00dcBER", "\u00fcber"));
    EXPECT_FALSE(SameText("\u00dcber", "uber"));
}

// Dots are resolved as text before the disk is asked, as Windows does: a
// component that does not exist yet is no obstacle to the ".." after it.
TEST(FileNames, DotsResolveAsText) {
    // Above the root ".." is dropped, while a relative path must keep what it cannot resolve:
    // "a/../../b" uses up "a" and leaves "../b". The delimiters that remain keep their kind, and
    // names that merely begin with dots, such as "..." and "..x", are ordinary components.
    struct Case {
        const char* path;
        const char* normalized;
    } cases[] = {
        {"/d/x.txt", "/d/x.txt"},
        {"/d\\new\\..\\y.txt", "/d\\y.txt"},
        {"/d/./a/./b", "/d/a/b"},
        {"/d//a/../b", "/d/b"},
        {"/d/a/b/../../c", "/d/c"},
        {"/../../etc/x", "/etc/x"},
        {"/d/..", "/"},
        {"\\d\\..\\", "\\"},
        {"a/..", "."},
        {"a/../../b", "../b"},
        {"../a/./b", "../a/b"},
        {"./x", "x"},
        {"d/sub/../", "d/"},
        {"d/.../x", "d/.../x"},
        {"d/..x/y", "d/..x/y"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalizePath(c.path), c.normalized) << c.path;
        // NativePath must give the same result with forward slashes: "/d\\y.txt" becomes
        // "/d/y.txt".
        std::string native = c.normalized;
        for (char& ch : native)
            if (ch == '\\') ch = '/';
        EXPECT_EQ(NativePath(c.path), native) << c.path;
    }
}

TEST(StringList, TextSplitsEveryKindOfBreak) {
    TStringList l;
    // CR LF counts as one break, and the final LF ends "d" without starting a fifth line. Text
    // writes CR LF after each line whatever the breaks were.
    l.SetText("a\r\nb\rc\nd\n");
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(l[3], "d");
    EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n");
    l.SetText("");
    EXPECT_EQ(l.Count(), 0);
    EXPECT_THROW(l[0], EListError);
}

TEST(Lines, SplitAndJoinKeepTheFinalBreak) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
        bool trailingBreak;
        const char* joined;
    };
    // LF followed by CR is two breaks, not one, so "a\n\r" holds an empty second line. Joining
    // turns the breaks into CR LF, so the text comes back unchanged only if it used CR LF
    // throughout.
    const Case cases[] = {
        {"", {}, false, ""},
        {"a", {"a"}, false, "a"},
        {"a\r\n", {"a"}, true, "a\r\n"},
        {"a\rb\nc", {"a", "b", "c"}, false, "a\r\nb\r\nc"},
        {"a\n\r", {"a", ""}, true, "a\r\n\r\n"},
        {"\r\n", {""}, true, "\r\n"},
        {"\r\n\r\nx", {"", "", "x"}, false, "\r\n\r\nx"},
        {"a\r\r\nb\n", {"a", "", "b"}, true, "a\r\n\r\nb\r\n"},
    };
    for (const Case& c : cases) {
        // The old entry must be gone afterwards, which shows that the list is replaced and not
        // appended to.
        std::vector<std::string> lines{"left over"};
        EXPECT_EQ(SplitLines(c.text, lines), c.trailingBreak) << c.text;
        EXPECT_EQ(lines, c.lines) << c.text;
        EXPECT_EQ(JoinLines(lines, c.trailingBreak), c.joined) << c.text;
    }
    // A line of the list may be the text that replaces it.
    std::vector<std::string> lines{"x\ny"};
    // The text is a reference into the list being filled, so clearing the list before the text has
    // been read would destroy the input.
    SplitLines(lines[0], lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"x", "y"}));
}

namespace {
// A and B share a signature, so bindings to them have the same type and differ only in the member
// they hold.
struct Target {
    int hits = 0;
    void A(int n) { hits += n; }
    void B(int n) { hits -= n; }
};
}  // namespace

TEST(Method, CallsAndComparesByObjectAndMember) {
    Target t1{}, t2{};
    TMethod<void(int)> a1(&t1, &Target::A), a1b(&t1, &Target::A), b1(&t1, &Target::B),
        a2(&t2, &Target::A), none;
    a1(5);
    EXPECT_EQ(t1.hits, 5);
    EXPECT_TRUE(a1 == a1b);
    EXPECT_FALSE(a1 == b1);
    EXPECT_FALSE(a1 == a2);
    EXPECT_FALSE(none.Assigned());
    EXPECT_TRUE(none == TMethod<void(int)>());
}
