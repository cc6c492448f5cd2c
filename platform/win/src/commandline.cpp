/*
 * Keeps one command line string for the whole process, joined from an argument list. First use
 * fills it from /proc/self/cmdline, and SetCommandLineFromArgs then replaces whatever is there.
 */
#include "win/commandline.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace {

// The process's own arguments, for a program that never set its command line.
std::string FromProcess() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // Arguments end at a NUL; this keeps a last one that has none.
    if (!current.empty()) args.push_back(current);
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return win::BuildCommandLine(static_cast<int>(argv.size()), argv.data());
}

std::string& Line() {
    static std::string line = FromProcess();
    return line;
}

}  // namespace

// The pointer leads into the shared string, so it holds only until SetCommandLineFromArgs assigns
// a new one.
LPSTR GetCommandLineA() { return Line().data(); }

namespace win {

// The arguments "a" and "b c" give: a "b c". A null entry counts as an empty argument.
std::string BuildCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (i > 0) line += ' ';
        if (arg.find(' ') != std::string::npos)
            line += '"' + arg + '"';
        else
            line += arg;
    }
    return line;
}

void SetCommandLineFromArgs(int argc, const char* const* argv) {
    Line() = BuildCommandLine(argc, argv);
}

}  // namespace win
