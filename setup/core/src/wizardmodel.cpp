/*
 * Works out what the setup wizard shows by parsing the script with the same engine the run uses,
 * without writing anything. ScanWizardDefinitions collects titles, suggestions and requirements;
 * BuildWizardSummary and FileLineSources walk the lines again with app, dst, win and sys defined
 * first. These three share one WizardTable and each clears it at the start, so its names, values
 * and messages belong to the latest walk only. ListFilesToRemove then extends a finished summary.
 * The remaining functions find the Windows directories, check a chosen directory or read a
 * suggestion from the registry.
 */
#include "setup/wizardmodel.h"

#include <algorithm>
#include <cstring>

#include "rtl/stringlist.h"
#include "rtl/sysutils.h"
#include "setup/messagetext.h"
#include "setup/registrypath.h"
#include "win/machine.h"
#include "win/registry.h"

namespace setup {

namespace {

// The script engine words the two substitution problems for the run's log;
// the wizard lists the same problems in words of its own.
std::string WizardWording(const std::string& message) {
    static const std::string mismatched = "Mismatched substitutions in line ";
    static const std::string variable = "Variable <";
    static const std::string notFound = "> not found in line ";
    if (message.compare(0, mismatched.size(), mismatched) == 0)
        return "Unbalanced <> in line " + message.substr(mismatched.size());
    if (message.compare(0, variable.size(), variable) == 0) {
        // A variable name never holds '>', so the first one ends it.
        std::size_t close = message.find('>', variable.size());
        if (close != std::string::npos && message.compare(close, notFound.size(), notFound) == 0)
            return "Unfound <" + message.substr(variable.size(), close - variable.size()) +
                   "> in line " + message.substr(close + notFound.size());
    }
    return message;
}

// One of the two directories through a buffer of MAX_PATH characters, as the
// run reads them; empty with `error` set when it does not fit or cannot be made.
std::string SpecialDirectory(UINT (*get)(LPSTR, UINT), const std::string& what,
                             const std::string& path, std::string& error) {
    char buffer[MAX_PATH];
    const UINT n = get(buffer, sizeof buffer);
    if (n == 0) {
        const std::string reason = LastErrorText();
        error = "Unable to make the " + what + " " + path +
                (reason.empty() ? std::string() : ": " + reason);
        return {};
    }
    // On success the call returns the length without the closing zero; when the buffer is too
    // small it returns the size needed including that zero. Hence the test with >= and the n - 1
    // in the message.
    if (n >= sizeof buffer) {
        error = "The " + what + " " + path + " is " + std::to_string(n - 1) +
                " characters long, more than the " + std::to_string(MAX_PATH - 1) +
                " that it may have; choose a machine root with a shorter path (SETUP_ROOT)";
        return {};
    }
    return std::string(buffer, n);
}

}  // namespace

// The index has to go with the lists: it notices a change only by the count and its last name, so
// a refilled table could otherwise be searched with old positions.
void WizardTable::Clear() const {
    names.Clear();
    values.Clear();
    index.Reset();
    messages.Clear();
}

ParsedLine ParseWizardLine(const WizardTable& table, int index, const std::string& line) {
    const VariableTable variables{table.names, table.values, &table.index};
    // The index counts from zero and appears unchanged in the messages. Problems are added to the
    // table's list, so they pile up over a walk until the next Clear.
    return ParseLine(index, line, variables, [&table](const std::string& message) {
        table.messages.Add(WizardWording(message));
    });
}

// Title, destination suggestion and both flags start afresh, while the four app fields keep what
// the caller put in them unless a def replaces it. Definitions go into the settings and not into
// the table, so a <name> mark in a line finds no variable during this walk and leaves a message.
void ScanWizardDefinitions(const WizardTable& table, int count, const ScriptLineAt& line,
                           WizardSettings& s) {
    table.Clear();
    s.titleText.clear();
    s.destSuggestion.clear();
    s.destRequired = false;
    s.appRequired = false;
    for (int i = 0; i < count; ++i) {
        const ParsedLine p = ParseWizardLine(table, i, line(i));
        if (p.command == "def") {
            // A later definition of these names replaces an earlier one.
            if (p.name == "title")
                s.titleText = p.value;
            else if (p.name == "sugg")
                s.destSuggestion = p.value;
            else if (p.name == "reqappname")
                s.appCaption = p.value;
            else if (p.name == "reqappsugg")
                s.appSuggestion = p.value;
            else if (p.name == "reqappsuggkey")
                s.appSuggestionKey = p.value;
            else if (p.name == "reqappsuggfile")
                s.appMarkerFile = p.value;
        } else if (p.command == "req") {
            if (p.name == "dst")
                s.destRequired = true;
            else if (p.name == "app")
                s.appRequired = true;
        }
    }
}

// Replaces the suggestion only with a non-empty string value. A missing key, another type or data
// larger than the buffer leaves the present suggestion in place. Environment names in a
// REG_EXPAND_SZ value are not expanded.
void ReadAppSuggestionFromRegistry(WizardSettings& s) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(RegistryRoot(s.appSuggestionKey), RegistryKeyPath(s.appSuggestionKey).c_str(),
                      0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    const std::string valueName = RegistryValueName(s.appSuggestionKey);
    BYTE buffer[MAX_PATH];
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    // A null name asks for the key's default value, which is what a path without a double
    // backslash means.
    LSTATUS status = RegQueryValueExA(key, valueName.empty() ? nullptr : valueName.c_str(), nullptr,
                                      &type, buffer, &size);
    if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The text ends at its first zero byte or with the bytes received.
        const char* text = reinterpret_cast<const char*>(buffer);
        std::string value(text, strnlen(text, size));
        if (!value.empty()) s.appSuggestion = value;
    }
    RegCloseKey(key);
}

namespace {

// A value as the summary lists it: a long one shortened, so that a package of
// many long values does not hold them all twice over in its summary.
std::string SummaryValue(const std::string& value) {
    constexpr std::size_t kShown = 200;
    if (value.size() <= kShown) return value;
    // A value of 250 characters is listed as its first 200 followed by "... (250 characters)".
    return value.substr(0, kShown) + "... (" + std::to_string(value.size()) + " characters)";
}

}  // namespace

WizardSummary BuildWizardSummary(const WizardTable& table, int count, const ScriptLineAt& line,
                                 const std::string& app, const std::string& dest) {
    table.Clear();
    auto define = [&table](const std::string& name, const std::string& value) {
        table.names.Add(name);
        table.values.Add(value);
    };
    // The run's own table: app and dst are defined whether the script requires
    // them or not, and before any line of the script, so that a def of either
    // in the script can change the summary no more than it changes the run.
    const SpecialDirectories special = ReadSpecialDirectories();
    // A directory problem matters only to a script that mentions <win> or <sys>; for others both
    // variables are simply defined as empty.
    if (!special.error.empty() && UsesSpecialDirectories(count, line))
        table.messages.Add(special.error);
    for (const auto& [name, value] : PredefinedVariables(app, dest, special)) define(name, value);

    TStringList replaceList, createList, registryList;
    std::vector<std::string> fileDestinations;
    for (int i = 0; i < count; ++i) {
        // The line is parsed before its own def is added, so a value can use only names defined
        // above it, and its marks are replaced at that moment. A second def of a name is stored
        // but never found, because lookups return the first.
        const ParsedLine p = ParseWizardLine(table, i, line(i));
        if (p.command == "def")
            define(p.name, p.value);
        else if (p.command == "val")
            registryList.Add(p.name + "=" + SummaryValue(p.value));
        else if (p.command == "file") {
            // The path the run writes: dots resolved as text.
            const std::string destination = NormalizePath(p.value);
            (FileExists(destination) ? replaceList : createList).Add(destination);
            // Holds each destination in script order, whichever of the two lists it went to.
            fileDestinations.push_back(destination);
        }
    }

    WizardSummary summary;
    summary.fileDestinations = std::move(fileDestinations);
    std::vector<std::string>& out = summary.lines;
    // Messages come first, closed by an empty line, so that problems stand above the lists they
    // may have affected.
    for (const std::string& message : table.messages.Items()) out.push_back(message);
    if (table.messages.Count() > 0) out.emplace_back();
    auto section = [&out](const char* heading, const TStringList& entries) {
        out.emplace_back(heading);
        if (entries.Count() == 0) out.emplace_back("  <none>");
        for (const std::string& entry : entries.Items()) out.push_back("  " + entry);
    };
    section("Files to replace:", replaceList);
    out.emplace_back();
    section("Files to create:", createList);
    out.emplace_back();
    section("Reg-keys to set:", registryList);
    summary.setsRegistryValues = registryList.Count() > 0;
    return summary;
}

// Finds its place by the exact heading text that BuildWizardSummary writes, so the two strings
// must change together. Without that heading the section goes to the end. An empty list adds
// nothing, not even a heading.
void ListFilesToRemove(WizardSummary& summary, const std::vector<std::string>& files) {
    if (files.empty()) return;
    std::vector<std::string> section{"Files to remove:"};
    for (const std::string& file : files) section.push_back("  " + file);
    section.emplace_back();
    // Before the first list: after the messages and the line that ends them.
    auto at = std::find(summary.lines.begin(), summary.lines.end(), "Files to replace:");
    summary.lines.insert(at, section.begin(), section.end());
}

// Returns, for each file line, its index and its name part after substitution. A name that fails
// to substitute is still listed, with its marks left in, and the problem is in the table's
// messages.
std::vector<FileLineSource> FileLineSources(const WizardTable& table, int count,
                                            const ScriptLineAt& line, const std::string& app,
                                            const std::string& dest,
                                            const SpecialDirectories& special) {
    table.Clear();
    auto define = [&table](const std::string& name, const std::string& value) {
        table.names.Add(name);
        table.values.Add(value);
    };
    for (const auto& [name, value] : PredefinedVariables(app, dest, special)) define(name, value);
    std::vector<FileLineSource> sources;
    for (int i = 0; i < count; ++i) {
        const ParsedLine p = ParseWizardLine(table, i, line(i));
        if (p.command == "def") {
            define(p.name, p.value);
        } else if (p.command == "req") {
            const VariableTable variables{table.names, table.values, &table.index};
            // A required name without a definition gets a placeholder, so later file lines that
            // use it still resolve instead of failing as unfound. The Find keeps names defined
            // earlier, such as app and dst, at their real values.
            if (variables.Find(p.name) < 0) define(p.name, "*undefined*");
        } else if (p.command == "file") {
            sources.push_back({i, p.name});
        }
    }
    return sources;
}

std::string MissingAppDirectoryText(const std::string& appCaption) {
    return "Please locate the " + appCaption;
}

std::string MarkerFileWarningText(const std::string& appCaption) {
    return "It looks like that isn't the " + appCaption + " You may wish to reconsider.";
}

bool HoldsMarkerFile(const std::string& directory, const std::string& markerFile) {
    // An empty marker name means there is nothing to check, so every directory passes.
    return markerFile.empty() || FileExists(IncludeTrailingPathDelimiter(directory) + markerFile);
}

SpecialDirectories ReadSpecialDirectories() {
    SpecialDirectories d;
    d.windows = SpecialDirectory(&GetWindowsDirectoryA, "Windows directory",
                                 win::WindowsDirectory(), d.error);
    // The system directory is read only if the first call worked, so error keeps the first
    // failure.
    if (d.error.empty())
        d.system = SpecialDirectory(&GetSystemDirectoryA, "system directory",
                                    win::SystemDirectory(), d.error);
    // If the second call failed, the Windows directory is dropped as well: callers get both paths,
    // or an error and neither.
    if (!d.error.empty()) d.windows.clear();
    return d;
}

// Takes the two paths directly, without the buffer limit, and so leaves error unset;
// ReadSpecialDirectories is the one that reports a path that is too long.
SpecialDirectories NamedSpecialDirectories() {
    SpecialDirectories d;
    d.windows = win::WindowsDirectory();
    d.system = win::SystemDirectory();
    return d;
}

// Looks at the raw lines before any substitution and matches the marks exactly, in lower case. A
// mark in a %% line counts too, though ParseLine skips such lines.
bool UsesSpecialDirectories(int count, const ScriptLineAt& line) {
    for (int i = 0; i < count; ++i) {
        const std::string text = line(i);
        if (text.find("<win>") != std::string::npos || text.find("<sys>") != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::pair<std::string, std::string>> PredefinedVariables(
    const std::string& app, const std::string& dst, const SpecialDirectories& special) {
    // Callers add these pairs to an empty table before the first script line; as the first entry
    // of a name wins, that order is what protects them.
    return {{"app", app}, {"dst", dst}, {"win", special.windows}, {"sys", special.system}};
}

}  // namespace setup
