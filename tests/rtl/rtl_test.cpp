#include <gtest/gtest.h>

#include "rtl/exceptions.h"
#include "rtl/method.h"
#include "rtl/stringlist.h"
#include "rtl/sysutils.h"

TEST(StrToInt, AcceptsSignAndLeadingBlanks) {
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
    for (const char* text : {"", " ", "-", "12a", "1 ", "2147483648", "0x10", "1.5"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_NE(e.Message().find(std::string("'") + text + "'"), std::string::npos);
        }
    }
}

TEST(Trim, RemovesBlanksAndControlCharacters) {
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(Trim(""), "");
}

TEST(FileNames, SplitsOnEitherDelimiter) {
    EXPECT_EQ(ExtractFilePath("a/b\\c.txt"), "a/b\\");
    EXPECT_EQ(ExtractFileName("a/b\\c.txt"), "c.txt");
    EXPECT_EQ(ChangeFileExt("dir.x/name.GEN", ".dat"), "dir.x/name.dat");
    EXPECT_EQ(ChangeFileExt("dir.x/name", ".dat"), "dir.x/name.dat");
    EXPECT_EQ(ExtractFileExt("dir.x/name"), "");
    EXPECT_EQ(AnsiLowerCase("AbC.GEN"), "abc.gen");
}

// Dots are resolved as text before the disk is asked, as Windows does: a
// component that does not exist yet is no obstacle to the ".." after it.
TEST(FileNames, DotsResolveAsText) {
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
        std::string native = c.normalized;
        for (char& ch : native)
            if (ch == '\\') ch = '/';
        EXPECT_EQ(NativePath(c.path), native) << c.path;
    }
}

TEST(StringList, TextSplitsEveryKindOfBreak) {
    TStringList l;
    l.SetText("a\r\nb\rc\nd\n");
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(l[3], "d");
    EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n");
    l.SetText("");
    EXPECT_EQ(l.Count(), 0);
    EXPECT_THROW(l[0], EListError);
}

namespace {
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
