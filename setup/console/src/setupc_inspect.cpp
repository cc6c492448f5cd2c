/*
 * Looks into a package without installing it, for two commands that share their first steps. Open
 * checks, opens and walks the file and loads its script; Suggest then works out the wizard's
 * default settings and the sources of the file lines, which are needed to pair lines with the
 * package's records. List prints what the paired records say, while Verify goes on to check the
 * packed data of each file and the signature. A package that cannot be opened or walked ends
 * either command with 2, and problems found in a readable one give 1.
 */
#include "setupc_inspect.h"

#include <cstdio>
#include <optional>

#include "rtl/stringlist.h"
#include "rtl/sysutils.h"
#include "setup/messagetext.h"
#include "setup/packagetrust.h"
#include "setup/packagewalk.h"
#include "setup/wizardmodel.h"
#include "setupc_console.h"
#include "setupc_options.h"
#include "setupc_progress.h"
#include "win/file.h"
#include "win/handles.h"
#include "win/replacefile.h"

namespace setupc {

namespace {

std::string Shown(const std::string& text) { return setup::VisibleText(text); }

// The package opened and walked; `status` is 2 when that failed (said on
// standard error) and 0 otherwise.
struct OpenedPackage {
    // Declared before the source that is built on it: members are destroyed in reverse order, so
    // the handle is closed last.
    win::UniqueHandle handle;
    std::optional<setup::HandlePackageSource> source;
    setup::PackageWalk walk;
    setup::ScriptLines script;
    int status = 0;
};

// Fills `opened` step by step and returns at the first failure, so the later members are usable
// only when status is 0. Damage that still lets the package be walked is no failure here: it stays
// in walk.problems for the caller to report.
void Open(const std::string& package, OpenedPackage& opened) {
    if (const std::string problem = win::CheckInputFile(package); !problem.empty()) {
        opened.status = Fail("File " + problem);
        return;
    }
    opened.handle.Reset(CreateFileA(package.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!opened.handle.Valid()) {
        opened.status = Fail("Unable to read data file " + package);
        return;
    }
    opened.source.emplace(opened.handle.Get(), package);
    if (!opened.source->ok()) {
        opened.status =
            Fail("Unable to read data file " + package + ": " + opened.source->ErrorText());
        return;
    }
    opened.walk = setup::WalkPackage(*opened.source);
    if (opened.walk.unreadable) {
        // Relies on the walk giving at least one problem whenever it sets unreadable.
        opened.status = Fail(opened.walk.problems.front());
        return;
    }
    opened.script.SetText(opened.walk.script);
}

// What the wizard would suggest, and the sources of the file lines with them.
struct Suggested {
    setup::WizardSettings settings;
    std::vector<setup::FileLineSource> sources;
};

// Scans the script as the wizard does, with no choices made by a user. The order matters: the scan
// finds the registry key, the registry may then supply the application directory, and only after
// that are the file sources worked out with both suggestions. The result can therefore depend on
// this machine's registry.
Suggested Suggest(const setup::ScriptLines& script) {
    TStringList names, values, messages;
    setup::VariableIndex index;
    const setup::WizardTable table{names, values, index, messages};
    const auto line = [&script](int i) { return setup::ClipScriptLine(script[i]); };
    Suggested s;
    setup::ScanWizardDefinitions(table, script.Count(), line, s.settings);
    if (!s.settings.appSuggestionKey.empty()) setup::ReadAppSuggestionFromRegistry(s.settings);
    s.sources = setup::FileLineSources(table, script.Count(), line, s.settings.appSuggestion,
                                       s.settings.destSuggestion, setup::NamedSpecialDirectories());
    return s;
}

std::string VersionText(const std::array<std::int32_t, 4>& v) {
    if (v == std::array<std::int32_t, 4>{}) return "-";
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
}

// Compares the file type bits of a Unix mode with those of a symbolic link: 0120777 masked with
// 0170000 gives 0120000 and is a link, while 0100644 gives 0100000 and is not.
bool IsLink(std::uint32_t mode) { return (mode & 0170000) == 0120000; }

std::string ModeText(std::uint32_t mode) {
    if (mode == 0) return "-";
    if (IsLink(mode)) return "link";
    char text[8];
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100755
    // is shown as "0755".
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// The target a link entry holds, shown for the terminal; "?" when it is not
// stored as it is or cannot be read.
std::string LinkTarget(setup::PackageSource& package, const setup::PackedFile& f) {
    constexpr std::uint64_t kLongest = 4096;
    // Only an entry stored without packing can be read straight from the package. The limit is
    // tested before the string is allocated, so a huge size in a record cannot cause a huge
    // allocation.
    if (f.method != 0 || f.packedSize != f.size || f.size > kLongest) return "?";
    std::string target(static_cast<std::size_t>(f.size), '\0');
    if (!target.empty() &&
        !package.ReadAt(f.dataOffset, target.data(), static_cast<std::uint32_t>(target.size())))
        return "?";
    return Shown(target);
}

}  // namespace

int List(const std::vector<std::string>& words) {
    Arguments args;
    if (std::string error; !ParseArguments(words, {}, args, error)) return UsageError(error);
    if (args.help) return PrintHelp();
    if (args.operands.size() != 1) return UsageError("list takes one package");
    const std::string& package = args.operands[0];
    OpenedPackage opened;
    Open(package, opened);
    if (opened.status != 0) return opened.status;
    const Suggested suggested = Suggest(opened.script);
    std::vector<int> paired;
    // Afterwards paired[n] is the index in walk.files of the record for the n-th file line, or
    // negative when it has none.
    setup::PairWithFileLines(opened.walk, package, suggested.sources, &paired);

    std::printf("%s\n\n",
                Shown(suggested.settings.titleText.empty() ? package : suggested.settings.titleText)
                    .c_str());
    // The lines as the script writes them: nothing substituted.
    TStringList names, values, messages;
    setup::VariableIndex index;
    const setup::WizardTable raw{names, values, index, messages};
    std::vector<std::string> registry;
    std::size_t fileLine = 0;
    for (int i = 0; i < opened.script.Count(); ++i) {
        // Emptied before every line, so a variable defined on an earlier line is not known here
        // and its <name> is printed as written.
        raw.Clear();
        const setup::ParsedLine p =
            setup::ParseWizardLine(raw, i, setup::ClipScriptLine(opened.script[i]));
        if (p.command == "val") registry.push_back(p.name + "=" + p.value);
        if (p.command != "file") continue;
        const int record = fileLine < paired.size() ? paired[fileLine] : -1;
        // Counts file lines only, and moves on before the test for a missing record, so one
        // unpacked file does not shift the pairing of the lines after it.
        ++fileLine;
        if (record < 0) {
            std::printf("%s  (no record: the file was not packed)\n", Shown(p.value).c_str());
            continue;
        }
        const setup::PackedFile& f = opened.walk.files[record];
        std::printf("%s  %llu  %llu  %s  %s  %s%s\n", Shown(p.value).c_str(),
                    static_cast<unsigned long long>(f.size),
                    static_cast<unsigned long long>(f.packedSize), setup::PackedTimeText(f).c_str(),
                    VersionText(f.version).c_str(), ModeText(f.mode).c_str(),
                    IsLink(f.mode) ? (" -> " + LinkTarget(*opened.source, f)).c_str() : "");
    }
    if (!registry.empty()) {
        std::printf("\nRegistry values:\n");
        for (const std::string& r : registry) std::printf("  %s\n", Shown(r).c_str());
    }
    // Written out first, so that the listing comes before the problems when both streams go to the
    // same place.
    std::fflush(stdout);
    for (const std::string& problem : opened.walk.problems)
        std::fprintf(stderr, "%s\n", Shown(problem).c_str());
    return opened.walk.sound() ? 0 : 1;
}

int Verify(const std::vector<std::string>& words) {
    Arguments args;
    if (std::string error; !ParseArguments(words, {{"key", 0, "public key file"}}, args, error))
        return UsageError(error);
    if (args.help) return PrintHelp();
    if (args.operands.size() != 1) return UsageError("verify takes one package");
    const std::string& package = args.operands[0];
    setup::TrustOptions trust;
    // Goes through all the options instead of asking for one value, so --key may be given several
    // times.
    for (const auto& [name, value] : args.options)
        if (name == "key") trust.keyFiles.push_back(value);
    OpenedPackage opened;
    Open(package, opened);
    if (opened.status != 0) return opened.status;
    setup::PackageWalk& walk = opened.walk;
    // Has to come before the problems are printed and counted, because pairing works on the walk
    // itself and can add to them.
    setup::PairWithFileLines(walk, package, Suggest(opened.script).sources);
    for (const std::string& problem : walk.problems) std::printf("%s\n", Shown(problem).c_str());
    std::size_t problems = walk.problems.size();
    TerminalProgress progress;
    std::uint64_t packed = 0;
    for (const setup::PackedFile& f : walk.files) packed += f.packedSize;
    progress.Totals(walk.files.size(), packed);
    struct Done {
        TerminalProgress& progress;
        std::uint64_t base = 0;
    } done{progress};
    for (const setup::PackedFile& f : walk.files) {
        progress.NextFile();
        const std::uint64_t before = done.base;
        // Advanced before the skip below, so a record that is passed over still counts towards the
        // total. With packed sizes of 100 and 50, the second file starts from 100, and 20 bytes
        // into it the progress shows 120.
        done.base += f.packedSize;
        if (f.dataOffset == 0) continue;  // its headers were found damaged already
        struct Context {
            Done& done;
            std::uint64_t before;
        } context{done, before};
        // The callback captures nothing and gets its state through the void pointer; `context`
        // lives on the stack for the length of this call. An empty result means that the data is
        // good.
        const std::string what = setup::CheckPackedData(
            *opened.source, f,
            [](void* c, std::uint64_t bytes) {
                auto& ctx = *static_cast<Context*>(c);
                ctx.done.progress.Bytes(ctx.before + bytes);
            },
            &context);
        if (what.empty()) continue;
        progress.Clear();
        ++problems;
        std::printf("Package data file %s is damaged: file record %d (at byte %llu, %s): %s\n",
                    Shown(package).c_str(), f.number, static_cast<unsigned long long>(f.offset),
                    Shown(f.entry).c_str(), Shown(what).c_str());
    }
    // An unsigned package is no problem here, whatever installations require.
    const bool signed_ = !setup::SignatureFileOf(package).empty();
    // The check is made only when a signature file was found. Otherwise a default PackageTrust
    // stands for an unsigned package, and its summary line is what the final message shows.
    const setup::PackageTrust signature =
        signed_ ? setup::CheckPackageTrust(package, trust) : setup::PackageTrust{};
    progress.Clear();
    if (signature.state == setup::PackageTrust::State::Refused) {
        ++problems;
        std::printf("%s\n", Shown(signature.message).c_str());
    }
    if (problems == 0) {
        std::printf("%s is sound: %zu files; %s\n", Shown(package).c_str(), walk.files.size(),
                    signature.SummaryLine().c_str());
        return 0;
    }
    // The count covers the walk, the pairing, the data checks and a refused signature, which adds
    // one.
    std::printf("%s has %zu problem%s\n", Shown(package).c_str(), problems,
                problems == 1 ? "" : "s");
    return 1;
}

}  // namespace setupc
