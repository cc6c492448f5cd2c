/*
 * Cuts the raw command line into program name and argument by scanning for quotes and spaces, then
 * picks the mode from the argument's extension.
 */
#include "setup/cmdline.h"

#include "rtl/sysutils.h"

namespace setup {

namespace {

// Index just after the program's name.
std::size_t SkipProgramName(const std::string& line) {
    if (!line.empty() && line[0] == '"') {
        std::size_t close = line.find('"', 1);
        // Without a closing quote the name takes the whole line, leaving an empty argument and so
        // install mode.
        return close == std::string::npos ? line.size() : close + 1;
    }
    std::size_t blank = line.find(' ');
    return blank == std::string::npos ? line.size() : blank;
}

}  // namespace

CommandLineChoice ReadCommandLine(const std::string& commandLine) {
    std::size_t i = SkipProgramName(commandLine);
    while (i < commandLine.size() && commandLine[i] == ' ') ++i;
    if (i < commandLine.size() && commandLine[i] == '"') ++i;
    // Only a quote ends the argument, so an unquoted my file.dat stays whole.
    std::size_t end = commandLine.find('"', i);
    if (end == std::string::npos) end = commandLine.size();

    CommandLineChoice r;
    r.inputName = commandLine.substr(i, end - i);
    // Lowercases a copy; inputName keeps its case.
    std::string ext = ExtractFileExt(AnsiLowerCase(r.inputName));
    if (r.inputName.empty() || ext == ".dat")
        r.mode = RunMode::Install;
    else if (ext == ".gen")
        r.mode = RunMode::Generate;
    else
        r.mode = RunMode::Rejected;
    return r;
}

std::string ProgramNameFromCommandLine(const std::string& commandLine) {
    if (!commandLine.empty() && commandLine[0] == '"') {
        std::size_t close = commandLine.find('"', 1);
        // For "a b" x, close is 4, so 3 characters are taken.
        return commandLine.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return commandLine.substr(0, commandLine.find(' '));
}

}  // namespace setup
