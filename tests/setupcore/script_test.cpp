/*
 * Checks how one script line splits into command, name and value, how <name> references in it are
 * substituted, and how script text is broken and clipped into lines. The fixture keeps variable
 * names and values in two parallel lists and parses through a table built over them, with an index
 * that lives as long as the test. Parsing reports trouble through a callback, and the fixture
 * gathers those messages so that a case can compare them with the fields. Separate tests compare
 * indexed lookups with plain scans and make sure that self-referring variables come to a stop.
 */
#include "setup/script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/stringlist.h"

namespace {

using setup::ParsedLine;
using setup::VariableTable;

class ScriptLines : public ::testing::Test {
protected:
    // Adds to both lists, so that a name and its value share one position. Defining a name again
    // appends a second entry and does not replace the first.
    void Def(const std::string& name, const std::string& value) {
        names.Add(name);
        values.Add(value);
    }
    // Empties the log first, so that a case sees just the messages of its own line. The table is a
    // temporary, but the index it points to carries over from one call to the next.
    ParsedLine Parse(int lineNumber, const std::string& line) {
        log.clear();
        // Through the index, as the runs parse: lookups must agree with a scan.
        return setup::ParseLine(lineNumber, line, VariableTable{names, values, &index},
                                [this](const std::string& s) { log.push_back(s); });
    }

    TStringList names, values;
    setup::VariableIndex index;
    std::vector<std::string> log;
};

TEST_F(ScriptLines, SplitsAndSubstitutes) {
    Def("a", "A");
    // Expands in steps, because the result is searched again: <deep1> becomes <deep2>!, then
    // x<deep3>y!, then xZy!.
    Def("deep1", "<deep2>!");
    Def("deep2", "x<deep3>y");
    Def("deep3", "Z");
    Def("dup", "first");
    Def("dup", "second");
    // Brings in a lone "<" by substitution: the value ends as 1<2 and the mismatch is reported,
    // quoting the line as it was written.
    Def("lt", "1<2");

    // An empty message means that nothing may be logged. Text after a closing quote is dropped
    // ("q" tail gives q), while an unclosed quote takes the rest of the line, closing bracket
    // included. Blanks before a name or value are skipped but a tab stays, and a blank before the
    // comma stays in the name.
    struct Case {
        std::string line, command, name, value, message;
    } cases[] = {
        // How lines split.
        {R"(def(title, "My title"))", "def", "title", "My title", ""},
        {R"(def title, "My title")", "def", "title", "My title", ""},
        {"def (title , My title)", "def", "title ", "My title", ""},
        {"req(app)", "req", "app", "", ""},
        {"file(a,b,c)", "file", "a", "b,c", ""},
        {R"(def("a,b", c))", "def", "a,b", "c", ""},
        {R"(def("x(y)z", v))", "def", "x(y)z", "v", ""},
        {R"(def(n, "q" tail))", "def", "n", "q", ""},
        {"def(n, \"open)", "def", "n", "open)", ""},
        {"def(\"open)", "def", "open)", "", ""},
        {"def(n, v", "def", "n", "v", ""},
        {"def(n", "def", "n", "", ""},
        {"def(\tn, v\t)", "def", "\tn", "v\t", ""},
        {"DEF(a,b)", "DEF", "a", "b", ""},
        {"dir", "dir", "", "", ""},
        // Lines that do nothing.
        {"x", "", "", "", ""},
        {"<", "", "", "", ""},
        {"", "", "", "", ""},
        {"%%def(<missing>, <a>)", "", "", "", ""},
        {"%def(a,b)", "%def", "a", "b", ""},
        // A leading blank empties the command but the rest is still substituted.
        {" def(<missing>)", "", "def(<missing>", "",
         "Variable <missing> not found in line 12: def(<missing>)"},
        // Substitution.
        {"file(<deep1>, <a>\\x)", "file", "xZy!", "A\\x", ""},
        {"def(<dup>, <a><a>)", "def", "first", "AA", ""},
        {"<a>(x)", "<a>", "x", "", ""},
        {"def(n, <lt>)", "def", "n", "1<2", "Mismatched substitutions in line 12:def(n, <lt>)"},
        {"def(a<b, <a>)", "def", "a<b", "<a>", "Mismatched substitutions in line 12:def(a<b, <a>)"},
        {"def(n, b>)", "def", "n", "b>", "Mismatched substitutions in line 12:def(n, b>)"},
        {"def(n, <a> <nope>)", "def", "n", "A <nope>",
         "Variable <nope> not found in line 12:def(n, <a> <nope>)"},
        {"def(n, <>)", "def", "n", "<>", "Variable <> not found in line 12:def(n, <>)"},
        {"def(n, a>b<c)", "def", "n", "a>b<c", "Variable <> not found in line 12:def(n, a>b<c)"},
        {"def(n, <A>)", "def", "n", "<A>", "Variable <A> not found in line 12:def(n, <A>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ParsedLine r = Parse(12, c.line);
        EXPECT_EQ(r.command, c.command);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.value, c.value);
        // The log's front is read just when the check fails, and then the log has an entry.
        if (c.message.empty())
            EXPECT_TRUE(log.empty()) << log.front();
        else
            EXPECT_EQ(log, std::vector<std::string>{c.message});
    }
}

TEST_F(ScriptLines, LookupTakesTheFirstEntryOfAName) {
    Def("x", "1");
    Def("X", "upper");
    Def("x", "2");
    // Built without an index, so this one scans. Lookup gives an empty text for an unknown name,
    // so it takes Find's -1 to tell that from an empty value.
    VariableTable table{names, values};
    EXPECT_EQ(table.Lookup("x"), "1");
    EXPECT_EQ(table.Lookup("X"), "upper");
    EXPECT_EQ(table.Lookup("y"), "");
    EXPECT_EQ(table.Find("y"), -1);
}

// The index answers as a scan from the first entry does, while entries are
// appended between lookups, and once the table was emptied (with or without
// Reset, as long as it then holds fewer entries).
TEST_F(ScriptLines, IndexedLookupAgreesWithAScan) {
    // Compares positions and not values, so that an index pointing at a later duplicate is
    // noticed: "a" stands at 0 and 2 and must give 0.
    auto agree = [this](const std::vector<std::string>& wanted) {
        for (const std::string& name : wanted) {
            SCOPED_TRACE(name);
            EXPECT_EQ((VariableTable{names, values, &index}.Find(name)),
                      (VariableTable{names, values}.Find(name)));
        }
    };
    const std::vector<std::string> wanted = {"a", "b", "c", "A", "", "missing"};
    agree(wanted);
    Def("a", "1");
    agree(wanted);
    Def("b", "2");
    Def("a", "3");  // never reached
    Def("", "empty name");
    agree(wanted);
    Def("c", "4");
    agree(wanted);

    // Five entries shrink to one without a Reset: "c" moves from position 4 to 0, and "a" must no
    // longer be found.
    names.Clear();
    values.Clear();
    Def("c", "after emptying");
    agree(wanted);
    names.Clear();
    values.Clear();
    // Needed here, as six entries follow where the index last saw one: the count alone would not
    // show that the list had been emptied.
    index.Reset();
    for (const char* n : {"b", "A", "b", "a", "c", "x"}) Def(n, "refilled");
    agree(wanted);
}

// Each of these would substitute forever without a bound; the line must stop
// with one message naming it, leaving the fields as they stood.
TEST_F(ScriptLines, SelfReferenceStopsTheLine) {
    Def("self", "<self>");
    Def("grow", "x<grow>");
    Def("ping", "<pong>");
    Def("pong", "<ping>");
    // Adds 100 characters a round and so meets the length limit after some 656 rounds, whereas
    // "grow" adds one a round and is stopped with the other message.
    Def("big", std::string(100, 'y') + "<big>");
    Def("", "?");  // makes ">" before "<" grow the text

    struct Case {
        std::string line, message;
    } cases[] = {
        {"def(n, <self>)", "Substitution of <self> does not end in line 3:def(n, <self>)"},
        {"def(n, <grow>)", "Substitution of <grow> does not end in line 3:def(n, <grow>)"},
        {"def(<ping>, v)", "Substitution of <ping> does not end in line 3:def(<ping>, v)"},
        {"def(n, <big>)",
         "Substitution of <big> grows beyond 65536 characters in line 3:def(n, <big>)"},
        {"def(n, a>b<c)",
         "Substitution of <> grows beyond 65536 characters in line 3:def(n, a>b<c)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ParsedLine r = Parse(3, c.line);
        EXPECT_EQ(r.command, "def");
        EXPECT_EQ(log, std::vector<std::string>{c.message});
        EXPECT_LE(r.name.size() + r.value.size(), setup::kMaxSubstitutedLength + 10);
    }
    // The name stopped, so the value is left as written.
    EXPECT_EQ(Parse(3, "def(<self>, <a>)").value, "<a>");
}

// A lone CR, a lone LF and a CR LF pair are one break each, so LF CR makes two. The text with a
// NUL inside is built with its length, or it would end at the NUL.
TEST(ScriptText, LineBreaksBecomeCrLf) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a", "a"},
        {"a\rb\nc\r\nd", "a\r\nb\r\nc\r\nd"},
        {"a\n", "a\r\n"},
        {"\n\r", "\r\n\r\n"},
        {"\r\r\n", "\r\n\r\n"},
        {std::string("a\0b\n", 4), std::string("a\0b\r\n", 5)},
    };
    for (const auto& c : cases) EXPECT_EQ(setup::NormalizeLineBreaks(c.in), c.out);

    // Clipping starts above 4096 characters; a line of just that length stays whole.
    EXPECT_EQ(setup::ClipScriptLine(std::string(5000, 'x')), std::string(4096, 'x'));
    EXPECT_EQ(setup::ClipScriptLine(std::string(4096, 'y')).size(), 4096u);
}

}  // namespace
