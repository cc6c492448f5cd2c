// What the install wizard works out from a script, without widgets: the
// settings its def and req lines ask for, its variable table and messages,
// and the summary of page 2. The wizard window and the console front end
// both ask their questions from here.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "setup/packagewalk.h"
#include "setup/script.h"

class TStringList;

namespace setup {

// The caption of the application directory when the script names none.
inline constexpr const char* kDefaultAppCaption = "An application directory:";

// What the script asks of the wizard.
struct WizardSettings {
    bool destRequired = false;
    bool appRequired = false;
    std::string titleText;
    std::string destSuggestion;
    std::string appCaption = kDefaultAppCaption;
    std::string appSuggestion;
    std::string appSuggestionKey;
    std::string appMarkerFile;
};

// The wizard's own variable table (the first entry of a name counts) and the
// messages of its line parsing. Not owned.
struct WizardTable {
    TStringList& names;
    TStringList& values;
    VariableIndex& index;
    TStringList& messages;

    void Clear() const;
};

// Line `index` of the script, at most its first 4096 characters.
using ScriptLineAt = std::function<std::string(int index)>;

// Splits and substitutes one script line as the run does, looking names up in
// the wizard's table; problems go to its messages, worded "Unbalanced <> in
// line ..." and "Unfound <name> in line ...".
ParsedLine ParseWizardLine(const WizardTable& table, int index, const std::string& line);

// Reads title, suggestions, captions, the marker file and the required
// directories from the def and req lines of `count` lines. The table is
// emptied first and stays empty, so references are not substituted. The
// title, the destination suggestion and both required flags start afresh;
// the other settings keep what they held unless a line sets them.
void ScanWizardDefinitions(const WizardTable& table, int count, const ScriptLineAt& line,
                           WizardSettings& settings);

// Puts the string value that settings.appSuggestionKey names into
// settings.appSuggestion when it is a non-empty REG_SZ or REG_EXPAND_SZ that
// fits 260 bytes; anything else leaves it as it was.
void ReadAppSuggestionFromRegistry(WizardSettings& settings);

// Page 2 for the directories `app` and `dest`: the lines of the summary, and
// whether the script sets registry values (then the wizard offers to update
// the registry only). The table starts as the run's does
// (PredefinedVariables).
struct WizardSummary {
    std::vector<std::string> lines;
    bool setsRegistryValues = false;
    // The paths the file lines write, in their order (as listed).
    std::vector<std::string> fileDestinations;
};
WizardSummary BuildWizardSummary(const WizardTable& table, int count, const ScriptLineAt& line,
                                 const std::string& app, const std::string& dest);
// Lists `files` (what the installation removes as obsolete) first, under
// "Files to remove:", after the summary's messages; with none the summary
// stays as it is.
void ListFilesToRemove(WizardSummary& summary, const std::vector<std::string>& files);

struct SpecialDirectories;

// The sources of the file lines as the run substitutes them for the
// directories `app` and `dest` (its table starts as the run's does, and a
// req line of an undefined name defines it as the run does), in order, for
// pairing the package's records with them.
std::vector<FileLineSource> FileLineSources(const WizardTable& table, int count,
                                            const ScriptLineAt& line, const std::string& app,
                                            const std::string& dest,
                                            const SpecialDirectories& special);

// The texts of the wizard's boxes, also for the console front end, which
// reports the same problems without a window.
std::string MissingAppDirectoryText(const std::string& appCaption);
inline constexpr const char* kMissingDestinationText = "Please select a destination directory";
std::string MarkerFileWarningText(const std::string& appCaption);
// Whether `directory` holds `markerFile` (always true without a marker file).
bool HoldsMarkerFile(const std::string& directory, const std::string& markerFile);

// The Windows and system directories as the installation run reads them (into
// buffers of MAX_PATH characters). When either cannot be had (a machine root
// too long for the buffer, a directory that cannot be made) both are empty and
// `error` says why, naming the directory: the run then does not start, so that
// no line writes to a path that has lost its directory.
struct SpecialDirectories {
    std::string windows;
    std::string system;
    std::string error;
};
SpecialDirectories ReadSpecialDirectories();
// The same directories by name only, nothing created (for looking at a
// package before anything may be written).
SpecialDirectories NamedSpecialDirectories();
// Whether a line of the script names <win> or <sys>: only such a script is
// refused when the special directories cannot be had.
bool UsesSpecialDirectories(int count, const ScriptLineAt& line);

// The variables that the installation run defines before its first line, in
// its order: app and dst (the wizard's fields, whether the script requires
// them or not), win and sys. The summary defines the same, so that each path
// it lists is the path the run writes.
std::vector<std::pair<std::string, std::string>> PredefinedVariables(
    const std::string& app, const std::string& dst, const SpecialDirectories& special);

}  // namespace setup
