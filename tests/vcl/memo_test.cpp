/*
 * Checks that a memo's text, its list of lines and its Qt widget agree, whichever of them was
 * changed. Text and lines written by the program are readable at once, while the widget receives
 * them later, at an event loop pass, or at Update. Edits made in the widget are read back through
 * the same lines. The tests therefore run the event loop before they look at the widget, except
 * where the delay itself is being tested.
 */
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <string>
#include <vector>

#include "helpers.h"
#include "rtl/exceptions.h"
#include "rtl/stringlist.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

namespace {

using Lines = std::vector<std::string>;

// What the widget shows once the event loop has run.
QString Shown(TMemo* m) {
    // One pass is enough for pending lines to reach the widget; without it the old text could be
    // read.
    testing_vcl::Pump(1);
    return static_cast<QPlainTextEdit*>(m->Widget())->toPlainText();
}

TEST(Memo, EveryLineBreakEndsALineAndIsStoredAsCrLf) {
    struct Case {
        std::string in;
        Lines lines;
        std::string stored;
    } cases[] = {
        {"", {}, ""},
        {"a", {"a"}, "a"},
        {"a\r\nb", {"a", "b"}, "a\r\nb"},
        {"a\rb\nc\r\n", {"a", "b", "c"}, "a\r\nb\r\nc\r\n"},
        {"a\n\n", {"a", ""}, "a\r\n\r\n"},
        {"\r\n", {""}, "\r\n"},
        {"\n\r", {"", ""}, "\r\n\r\n"},  // LF, then a CR alone: two breaks
        {"a\r\r\nb", {"a", "", "b"}, "a\r\n\r\nb"},
        {" x \t", {" x \t"}, " x \t"},
    };
    testing_vcl::AppScope app;
    auto* m = new TMemo(Application);
    // One memo serves all cases, so each SetText must also replace what the previous case left.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        m->SetText(c.in);
        EXPECT_EQ(m->Lines()->Items(), c.lines);
        EXPECT_EQ(m->Lines()->Count(), static_cast<int>(c.lines.size()));
        EXPECT_EQ(m->Text(), c.stored);
        // The widget shows no extra line for the final break: "a\n\n" holds the lines "a" and "",
        // shown as "a\n".
        QStringList shown;
        for (const auto& l : c.lines) shown << QString::fromStdString(l);
        if (!c.lines.empty()) {
            EXPECT_EQ(Shown(m), shown.join('\n'));
        }
    }
}

TEST(Memo, AddKeepsTheFinalBreakAndIndexesAreChecked) {
    testing_vcl::AppScope app;
    auto* m = new TMemo(Application);
    m->Lines()->Add("first");
    m->Lines()->Add("second");
    EXPECT_EQ(m->Text(), "first\r\nsecond\r\n");
    EXPECT_EQ(Shown(m), "first\nsecond");

    // Without a final break, Add puts one before the new line and leaves the end open.
    m->SetText("no break");
    m->Lines()->Add("added");
    EXPECT_EQ(m->Text(), "no break\r\nadded");

    // The lines become zero, no break, added; Put changes the third and Delete removes the second.
    m->Lines()->Insert(0, "zero");
    m->Lines()->Put(2, "ADDED");
    m->Lines()->Delete(1);
    EXPECT_EQ(m->Lines()->Items(), (Lines{"zero", "ADDED"}));
    EXPECT_EQ(Shown(m), "zero\nADDED");
    EXPECT_EQ(m->Lines()->IndexOf("ADDED"), 1);
    // With two lines, reading accepts 0 and 1, while Insert also accepts 2, the place after the
    // last line.
    EXPECT_THROW((*m->Lines())[2], EListError);
    EXPECT_THROW(m->Lines()->Delete(-1), EListError);
    EXPECT_THROW(m->Lines()->Insert(3, "x"), EListError);

    TStringList list;
    list.Add("from a list");
    m->Lines()->Assign(list);
    EXPECT_EQ(m->Text(), "from a list\r\n");
    m->Clear();
    EXPECT_EQ(m->Lines()->Count(), 0);
    EXPECT_EQ(Shown(m), "");
}

TEST(Memo, WhatTheUserTypesIsInTheLines) {
    testing_vcl::AppScope app;
    auto* m = new TMemo(Application);
    m->SetText("a\r\nb");
    // The user's text ends with a break, so the next line needs none.
    static_cast<QPlainTextEdit*>(m->Widget())->setPlainText("typed\nby hand\n");
    EXPECT_EQ(m->Lines()->Items(), (Lines{"typed", "by hand"}));
    EXPECT_EQ(m->Text(), "typed\r\nby hand\r\n");
    // Lines appended before the user's edit reached the widget are kept.
    auto* edit = static_cast<QPlainTextEdit*>(m->Widget());
    // No event pass runs between this Add and the insertion below, so the pending line and the
    // edit have to be merged when the lines are read.
    m->Lines()->Add("appended");
    edit->moveCursor(QTextCursor::Start);
    edit->insertPlainText("X");
    EXPECT_EQ(m->Lines()->Items(), (Lines{"Xtyped", "by hand", "appended"}));
    EXPECT_EQ(Shown(m), "Xtyped\nby hand\nappended");
}

TEST(Memo, ManyLinesAppendedInsideAnUpdateReachTheWidgetOnceAtTheEnd) {
    testing_vcl::AppScope app;
    auto* m = new TMemo(Application);
    m->SetScrollBars(ssBoth);
    m->SetWordWrap(false);
    m->Lines()->BeginUpdate();
    for (int i = 0; i < 100000; ++i) m->Lines()->Add("line " + std::to_string(i));
    // Shown runs the event loop, so this proves that an open update holds the lines back even
    // then.
    EXPECT_EQ(Shown(m), "");  // not yet
    m->Lines()->EndUpdate();
    EXPECT_EQ(m->Lines()->Count(), 100000);
    EXPECT_EQ((*m->Lines())[99999], "line 99999");
    // The checks further down reuse this pointer, so they rely on the memo keeping the same
    // document while lines are appended.
    auto* doc = static_cast<QPlainTextEdit*>(m->Widget())->document();
    EXPECT_EQ(doc->blockCount(), 100000);
    EXPECT_EQ(doc->lastBlock().text(), "line 99999");

    // Outside an update the lines are there at once and the widget catches up
    // at the next pass of the event loop (or at Update).
    for (int i = 0; i < 2000; ++i) m->Lines()->Add("more " + std::to_string(i));
    // 100000 lines were there already, so the last of the 2000 has index 100000 + 1999 = 101999.
    EXPECT_EQ((*m->Lines())[101999], "more 1999");
    testing_vcl::Pump(1);
    EXPECT_EQ(doc->blockCount(), 102000);
    EXPECT_EQ(doc->lastBlock().text(), "more 1999");
    m->Lines()->Add("last");
    // No event pass here: Update alone must deliver the line.
    m->Update();
    EXPECT_EQ(doc->lastBlock().text(), "last");
}

}  // namespace
