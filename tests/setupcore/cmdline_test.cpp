/*
 * Runs sample command lines through the parser and compares the chosen mode and the input name
 * with expected text. Modes pass through ModeName first, so the table can hold plain words; the
 * program name is checked separately, on the same kind of line.
 */
#include "setup/cmdline.h"

#include <gtest/gtest.h>

namespace {

using setup::RunMode;

// A value outside the three modes gives "?", which matches no row and so fails the comparison.
const char* ModeName(RunMode m) {
    switch (m) {
        case RunMode::Generate:
            return "generate";
        case RunMode::Install:
            return "install";
        case RunMode::Rejected:
            return "rejected";
    }
    return "?";
}

TEST(CommandLine, ChoosesModeAndKeepsArgumentAsTyped) {
    struct Case {
        // The ending picks the mode, whatever its case. An unquoted argument runs to the end of
        // the line, so "a.gen " keeps its space and is rejected; a quoted one stops at the closing
        // quote.
        std::string line, mode, inputName;
    } cases[] = {
        {"setup", "install", ""},
        {"setup ", "install", ""},
        {"\"/opt/my tools/setup\"", "install", ""},
        {"setup x.gen", "generate", "x.gen"},
        {"setup   dir/x.gen", "generate", "dir/x.gen"},
        {"setup X.GEN", "generate", "X.GEN"},
        {"setup Pkg.DaT", "install", "Pkg.DaT"},
        {"setup \"my dir/x.gen\"", "generate", "my dir/x.gen"},
        {"setup my dir/x.gen", "generate", "my dir/x.gen"},
        {"\"/a b/setup\" \"c d.dat\"", "install", "c d.dat"},
        {"setup a.gen b.gen", "generate", "a.gen b.gen"},
        {"setup a.gen ", "rejected", "a.gen "},
        {"setup \"a.gen \"", "rejected", "a.gen "},
        {"setup \"a.gen\" tail.txt", "generate", "a.gen"},
        {"setup \"open.gen", "generate", "open.gen"},
        {"\"setup\"x.dat", "install", "x.dat"},
        {"setup \tx.gen", "generate", "\tx.gen"},
        {"setup x.txt", "rejected", "x.txt"},
        {"setup x", "rejected", "x"},
        {"setup dir.gen/x", "rejected", "dir.gen/x"},
        {"setup dir.gen\\x", "rejected", "dir.gen\\x"},
        {"setup .gen", "generate", ".gen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto r = setup::ReadCommandLine(c.line);
        EXPECT_EQ(ModeName(r.mode), c.mode);
        EXPECT_EQ(r.inputName, c.inputName);
    }
}

// A quoted name ends at the next quote or, without one, at the end of the line.
TEST(CommandLine, ProgramName) {
    EXPECT_EQ(setup::ProgramNameFromCommandLine("\"/a b/setup\" x.dat"), "/a b/setup");
    EXPECT_EQ(setup::ProgramNameFromCommandLine("\"/a b/setup"), "/a b/setup");
    EXPECT_EQ(setup::ProgramNameFromCommandLine("/bin/setup x.dat"), "/bin/setup");
    EXPECT_EQ(setup::ProgramNameFromCommandLine("/bin/setup"), "/bin/setup");
}

}  // namespace
