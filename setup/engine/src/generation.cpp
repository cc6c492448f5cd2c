// The generation run: the check pass, the ticks that pack the script's files
// and the archiving of one source file into one record of the package.

#include "setup/generation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archiveworkers.h"
#include "rtl/stringlist.h"
#include "rtl/sysutils.h"
#include "setup/leftovers.h"
#include "setup/registrypath.h"
#include "setup/treeexpansion.h"
#include "setup/versions.h"
#include "win/error.h"
#include "win/file.h"
#include "win/library.h"
#include "win/replacefile.h"

using win::FileKind;
using win::KindOfFile;

namespace setup {

namespace {

// The longest package name (with its dot) that a temporary name may start
// with: the writer adds the process number, a count and ".tmp" (at most 30
// bytes) and a file name has at most 255.
constexpr std::size_t kLongestOwnPrefix = 255 - 30;

std::string CurrentDirectory() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
        if (n == 0) return {};
        if (n < buffer.size()) return ExcludeTrailingPathDelimiter(std::string(buffer.data(), n));
        buffer.resize(n);
    }
}

bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }

// The directory a file line's destination goes to, as the check pass compares
// it: lower case, up to and including the last delimiter or drive colon, one
// trailing delimiter dropped. Either delimiter counts, as everywhere in script
// paths.
std::string DestinationDirectory(const std::string& destination) {
    std::string dir = AnsiLowerCase(destination);
    std::size_t cut = dir.find_last_of("\\/:");
    dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
    if (!dir.empty() && IsPathDelimiter(dir.back())) dir.pop_back();
    return dir;
}

// Directories compare with '\' and '/' as the same delimiter.
std::string ComparableDirectory(const std::string& dir) { return NativePath(AnsiLowerCase(dir)); }

std::string RegistryKeyText(const std::string& path) {
    return RootKeyName(RegistryRoot(path)) + "\\" + RegistryKeyPath(path);
}

// Reads a whole file through the system layer; false with the last error set.
bool ReadWholeFile(const std::string& name, std::string& text) {
    const win::UniqueHandle handle(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.Valid()) return false;
    HANDLE file = handle.Get();
    text.clear();
    char chunk[65536];
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        text.append(chunk, got);
    }
    return ok;
}

// Reads exactly n bytes of `file` to `to`; false with the last error set
// when it cannot (also when the file ends first).
bool ReadExactly(HANDLE file, std::uint8_t* to, std::uint32_t n) {
    std::uint32_t done = 0;
    while (done < n) {
        DWORD got = 0;
        if (!ReadFile(file, to + done, n - done, &got, nullptr) || got == 0) return false;
        done += got;
    }
    return true;
}

}  // namespace

GenerationRun::GenerationRun(RunHost& host, std::string inputName)
    : RunFrame(host, std::move(inputName)) {}

GenerationRun::~GenerationRun() {
    // The workers stop first: their libraries and archives go with them.
    workers_.reset();
    // A run that did not finish leaves no partial package; an earlier package
    // under outputName is left alone.
    if (outputFile != INVALID_HANDLE_VALUE) {
        if (packageWriter_ && packageWriter_->Handle() == outputFile) {
            packageWriter_->Abandon();
        } else {
            CloseHandle(outputFile);
            if (!outputName.empty()) DeleteFileA(outputName.c_str());
        }
        outputFile = INVALID_HANDLE_VALUE;
    }
    UnloadZipLibrary();
}

// ---- The generation run ----------------------------------------------------------------

bool GenerationRun::Prepare() {
    auto cannotStart = [this](const std::string& text) {
        Host().StopTicks();
        stopped = true;
        Host().MessageBox(text, "Error");
        Host().Terminate();
        return false;
    };
    if (const std::string problem = win::CheckInputFile(inputName); !problem.empty())
        return cannotStart("File " + problem);
    std::string script;
    if (!ReadWholeFile(inputName, script))
        return cannotStart("Unable to read file " + inputName + ": " + SystemErrorText());

    Host().ShowProgress(true);
    SetScriptText(script);
    keptLinks_.clear();
    outputName = ChangeFileExt(inputName, ".dat");
    AddLog("Generating " + inputName + " --> " + outputName);
    Host().ProcessMessages();

    bool valid = false;
    Host().BeginBusy();
    try {
        valid = ValidateScript();
    } catch (...) {
        Host().EndBusy();
        throw;
    }
    Host().EndBusy();
    if (!valid) {
        AddLog("Not proceeding due to errors.");
        stopped = true;
        outcome_ = Outcome::Refused;
        return false;
    }

    started = true;
    stopped = false;
    lineIndex = 0;
    failures_ = 0;
    packageWriteFailed_ = false;
    fileRecordsBegun_ = 0;
    outcome_ = Outcome::Running;

    // The package grows under a name of its own beside outputName, so that an
    // earlier package stays intact until the new one is complete.
    // That name starts with the package's own, unless the two together would
    // pass the 255 bytes a file name may have; then it starts as the
    // installer's temporaries do. Partial packages that killed runs left under
    // either name go first.
    const std::string ownPrefix = ExtractFileName(outputName) + ".";
    const std::string prefix = ownPrefix.size() <= kLongestOwnPrefix ? ownPrefix : ".setup-";
    RemoveStaleTemporaries(ExtractFilePath(outputName), prefix, ".tmp");
    if (!packageWriter_) packageWriter_ = std::make_unique<win::FileWriter>();
    if (!packageWriter_->Open(outputName, prefix)) {
        AbandonGeneration("Unable to create package file " + outputName + ": " +
                          packageWriter_->Error());
        return false;
    }
    outputFile = packageWriter_->Handle();
    packageBytes_ = writeBackDone_ = 0;

    const std::string text = ScriptText();
    if (!WriteRecord(text.data(), text.size()).ok()) {
        AbandonGeneration("Package " + outputName + " not written.");
        return false;
    }
    Host().ProgressRange(ScriptLineCount() - 1);
    bytesDone_ = 0;
    Host().ProgressTotals(plannedFiles_, plannedBytes_);
    StartWorkers();
    return true;
}

void GenerationRun::CancelRun() {
    // What the workers made ahead goes; so does the partial package, while an
    // earlier package under outputName stays.
    workers_.reset();
    if (packageWriter_) packageWriter_->Abandon();
    outputFile = INVALID_HANDLE_VALUE;
    outcome_ = Outcome::Cancelled;
    StopCancelled("Setup");
}

void GenerationRun::RunBatch() {
    const int count = ScriptLineCount();
    while (lineIndex < count) {
        Host().ProgressPosition(lineIndex);
        const std::string line = ScriptLine(lineIndex);
        const ParsedLine parsed = ParseLine(lineIndex, line);
        bool fileDone = false;
        if (parsed.command == "def") {
            AddVariable(parsed.name, parsed.value);
        } else if (parsed.command == "req") {
            AddVariable(parsed.name, "*absent*");
        } else if (parsed.command == "file") {
            Host().ProgressFile(parsed.name);
            // One look at the source serves both the test for its presence
            // and the archiving's own (directories count as absent here). A
            // worker has looked at it already, and archived it when it could.
            std::uint64_t size = 0;
            const bool keepLink = keptLinks_.contains(lineIndex);
            ArchivedSource* done = NextArchived(parsed.name, keepLink);
            FileKind kind;
            if (done != nullptr) {
                kind = done->kind;
                size = done->size;
            } else {
                kind = keepLink ? LookAtLink(parsed.name, size) : LookAtSource(parsed.name, size);
            }
            if (kind == FileKind::Regular && done != nullptr)
                AppendArchived(*done);
            else if (kind == FileKind::Regular || kind == FileKind::Other)
                ArchiveFile(parsed.name, kind, size, keepLink);
            else
                Failure("File " + parsed.name + " not found in line " +
                        MessageTail(lineIndex, line));
            if (done != nullptr && workers_) workers_->Done();
            if (kind == FileKind::Regular) bytesDone_ += size;
            Host().ProgressBytes(bytesDone_);
            fileDone = true;
        }
        ++lineIndex;
        if (packageWriteFailed_) {
            AbandonGeneration("Package " + outputName + " not written.");
            return;
        }
        if (fileDone) return;
    }
}

void GenerationRun::Finish() {
    workers_.reset();
    stopped = true;
    Host().StopTicks();
    HANDLE file = outputFile;
    outputFile = INVALID_HANDLE_VALUE;
    // A file system that allocates at write-back reports a full disk only
    // here: the package must be on disk before it takes the final name.
    if (!FlushFileBuffers(file)) {
        AbandonGeneration("Unable to write package file " + outputName + ": " + SystemErrorText());
        return;
    }
    if (!packageWriter_->Commit()) {
        AbandonGeneration("Unable to write package file " + outputName + ": " +
                          packageWriter_->Error());
        return;
    }
    outcome_ = Outcome::Finished;
    AddLog("");
    AddLog("Finished!");
    Host().ProgressFile("");
    Host().OfferClose();
}

void GenerationRun::AbandonGeneration(const std::string& message) {
    workers_.reset();
    if (packageWriter_) packageWriter_->Abandon();
    outputFile = INVALID_HANDLE_VALUE;
    stopped = true;
    Host().StopTicks();
    outcome_ = Outcome::Failed;
    AddLog(message);
    Host().ProgressFile("");
    Host().OfferClose();
}

// ---- The check pass --------------------------------------------------------------------

void GenerationRun::CheckScript() {
    stopped = true;
    if (const std::string problem = win::CheckInputFile(inputName); !problem.empty()) {
        Host().MessageBox("File " + problem, "Error");
        return;
    }
    std::string script;
    if (!ReadWholeFile(inputName, script)) {
        Host().MessageBox("Unable to read file " + inputName + ": " + SystemErrorText(), "Error");
        return;
    }
    SetScriptText(script);
    keptLinks_.clear();
    AddLog("Checking " + inputName);
    plannedFiles_ = plannedBytes_ = 0;
    failures_ = 0;
    warn_ = true;
    const bool valid = ValidateScript();
    warn_ = false;
    if (!valid) {
        AddLog("Not proceeding due to errors.");
        outcome_ = Outcome::Refused;
        return;
    }
    AddLog(failures_ == 0 ? "No errors or warnings."
                          : "No errors; " + std::to_string(failures_) +
                                (failures_ == 1 ? " warning." : " warnings."));
    outcome_ = Outcome::Finished;
}

void GenerationRun::Warning(const std::string& what, int index, const std::string& line) {
    AddLog("Warning: " + what + " in line " + AtLine(index, line));
    ++failures_;
}

void GenerationRun::WarnAboutLine(int index, const std::string& line) {
    const auto warn = [&](const std::string& what) { Warning(what, index, line); };
    if (line.size() < 2 || (line[0] == '%' && line[1] == '%')) return;
    const std::size_t text = line.find_first_not_of(' ');
    if (text == std::string::npos) return;
    if (text > 0) {
        warn("Indented command line ignored");
        return;
    }
    int quotes = 0, depth = 0;
    bool unbalanced = false, comma = false;
    for (char c : line) {
        if (c == '"') ++quotes;
        if (quotes % 2 != 0) continue;
        if (c == '(') ++depth;
        if (c == ')' && --depth < 0) unbalanced = true;
        if (c == ',' && depth > 0) comma = true;
    }
    if (quotes % 2 != 0)
        warn("Unbalanced quote");
    else if (unbalanced || depth != 0)
        warn("Unbalanced parenthesis");
    if (line.starts_with("file") && !comma) warn("File line without a comma (no destination)");
    if (line.starts_with("tree") && !comma) warn("Tree line without a comma (no destination)");
}

bool GenerationRun::ValidateScript() {
    ClearVariables();
    const std::string base = CurrentDirectory();
    // Sets rather than lists: a script of many dir and key lines would
    // otherwise cost a scan of all of them for every file and val line.
    // Directories are kept as they compare, keys exactly as written.
    std::unordered_set<std::string> knownDirs;
    std::unordered_set<std::string> knownKeys;
    for (const char* special : {"app", "win", "sys", "dst"}) {
        const std::string dir = base + "\\" + special;
        AddVariable(special, dir);
        knownDirs.insert(ComparableDirectory(dir));
    }

    bool appRequired = false;
    bool result = true;
    auto error = [this, &result](const std::string& message) {
        AddLog(message);
        result = false;
    };
    auto dirDeclared = [&knownDirs](const std::string& dir) {
        return knownDirs.contains(ComparableDirectory(dir));
    };

    if (const std::string problem = DefinitionSizeProblem(Script()); !problem.empty()) {
        error(problem);
        return false;
    }
    // One line, `p` as parsed; messages name line `i`, `line` as written.
    // `keepLink`: a file line of a tree whose source is a link kept as a link.
    auto check = [&](const ParsedLine& p, int i, const std::string& line, bool keepLink) {
        if (p.command == "def") {
            AddVariable(p.name, p.value);
        } else if (p.command == "req") {
            if (Variables().Find(p.name) < 0)
                error("Req " + p.name + " undefined by line " + AtLine(i, line));
            if (p.name == "app") appRequired = true;
        } else if (p.command.empty()) {
        } else if (p.command == "dir") {
            knownDirs.insert(ComparableDirectory(p.name));
        } else if (p.command == "key") {
            knownKeys.insert(RegistryKeyText(p.name));
        } else if (p.command == "val") {
            if (!knownKeys.contains(RegistryKeyText(p.name)))
                error("Reg key " + RegistryKeyPath(p.name) + " not set by line " + AtLine(i, line));
        } else if (p.command == "file") {
            const std::string dir = DestinationDirectory(p.value);
            if (!dirDeclared(dir)) error("Dir " + dir + " nonexistent at line " + AtLine(i, line));
            // One look at the source: present (directories count as absent
            // here), and its size for the progress.
            ++plannedFiles_;
            std::uint64_t size = 0;
            const FileKind kind = keepLink ? LookAtLink(p.name, size) : LookAtSource(p.name, size);
            if (kind == FileKind::Regular) plannedBytes_ += size;
            if (kind == FileKind::Missing || kind == FileKind::Directory) {
                error("Source file " + p.name + " missing at line " + AtLine(i, line));
                if (warn_ && kind == FileKind::Directory)
                    Warning("Source " + p.name + " is a folder, which cannot be packed,", i, line);
            }
        } else {
            error("Command " + p.command + " unrecognised in line " + AtLine(i, line));
        }
    };

    // The lines a tree line stands for take its place; the rest stay.
    std::vector<std::string> expanded;
    std::vector<int> writtenAs;
    std::unordered_map<int, std::string> treeLines;
    std::unordered_set<int> keptLinks;
    const int count = ScriptLineCount();
    for (int i = 0; i < count; ++i) {
        const std::string line = ScriptLine(i);
        if (warn_) WarnAboutLine(i, line);
        const ParsedLine p = ParseLine(i, line);
        if (p.command != "tree") {
            check(p, i, line, false);
            expanded.push_back(Script()[i]);
            writtenAs.push_back(i);
            continue;
        }
        treeLines.emplace(i, line);
        // Without a destination its files would go to the root of the disk.
        if (p.value.empty()) {
            error("Tree without a destination folder at line " + AtLine(i, line));
            continue;
        }
        const TreeExpansion tree = ExpandTreeLine(p, line);
        for (const std::string& e : tree.errors) error(e + " at line " + AtLine(i, line));
        for (const std::string& s : tree.skipped) {
            if (warn_)
                Warning(s, i, line);
            else
                AddLog("Warning: " + s + " in line " + AtLine(i, line));
        }
        for (std::size_t k = 0; k < tree.lines.size(); ++k) {
            // Any message of its substitution was given for the tree line.
            check(setup::ParseLine(
                      tree.lines[k], Variables(), [](const std::string&) {}, i, line),
                  i, line, tree.keepsLink[k]);
            if (tree.keepsLink[k]) keptLinks.insert(static_cast<int>(expanded.size()));
            expanded.push_back(tree.lines[k]);
            writtenAs.push_back(i);
        }
    }
    if (appRequired && Variables().Find("reqappname") < 0)
        error(
            "Application is required, but you haven't defined ReqAppName to 'Orvel directory:' or "
            "somesuch.");
    ClearVariables();
    if (result && !treeLines.empty()) {
        ExpandScript(std::move(expanded), std::move(writtenAs), std::move(treeLines));
        keptLinks_ = std::move(keptLinks);
    }
    return result;
}

TreeExpansion GenerationRun::ExpandTreeLine(const ParsedLine& parsed, const std::string& line) {
    // The lines are written with the tree line's own texts, references and all.
    TStringList noNames, noValues;
    const ParsedLine raw = setup::ParseLine(0, line, VariableTable{noNames, noValues, nullptr},
                                            [](const std::string&) {});
    return ExpandTree(parsed.name, raw.name, raw.value);
}

// ---- Archiving -------------------------------------------------------------------------

bool GenerationRun::BindZipLibrary() {
    std::string error;
    zipLibrary.Reset(zipEmbedded_.Load(error));
    if (zipLibrary.Get() == nullptr) {
        if (!error.empty()) AddLog(error);
        Failure("Unable to load zip32.dll");
        return false;
    }
    // A failure from here on leaves the library loaded: the set-up is not
    // repeated, and without ZpArchive later files are passed over.
    auto init = reinterpret_cast<ZpInitFn>(GetProcAddress(zipLibrary.Get(), "ZpInit"));
    if (init == nullptr) {
        Failure("Unable to find ZpInit in zip32.dll");
        return false;
    }
    auto setOptions =
        reinterpret_cast<ZpSetOptionsFn>(GetProcAddress(zipLibrary.Get(), "ZpSetOptions"));
    if (setOptions == nullptr) {
        Failure("Unable to find ZpSetOptions in zip32.dll");
        return false;
    }
    ZpArchive = reinterpret_cast<ZpArchiveFn>(GetProcAddress(zipLibrary.Get(), "ZpArchive"));
    if (ZpArchive == nullptr) {
        Failure("Unable to find ZpArchive in zip32.dll");
        return false;
    }
    ReceiveLibraryOutput();
    ZipCallbacks callbacks{PrintCallback, CommentCallback, PasswordCallback};
    if (init(&callbacks) == 0) {
        Failure("ZpInit gave an error.");
        return false;
    }
    ZpSetOptions = setOptions;
    ZipOptions& options = zipOptions_;
    std::memset(&options, 0, sizeof options);
    // A current directory too long for the root field leaves the root empty:
    // the library then reads relative sources from the current directory all
    // the same, and names their entries by the source as given, the name the
    // installer pairs each record with its line by.
    const std::string root = CurrentDirectory();
    if (root.size() < sizeof options.rootDir)
        std::memcpy(options.rootDir, root.c_str(), root.size());
    setOptions(options);
    return true;
}

void GenerationRun::ArchiveFile(const std::string& source) {
    std::uint64_t size = 0;
    const FileKind kind = LookAtSource(source, size);
    ArchiveFile(source, kind, size, false);
}

void GenerationRun::ArchiveFile(const std::string& source, FileKind kind, std::uint64_t size,
                                bool keepLink) {
    if (kind != FileKind::Regular) {
        // A pipe or a device would block the run or never end.
        Failure("Unable to open file " + source +
                (kind == FileKind::Directory ? ": it is a directory"
                 : kind == FileKind::Other   ? ": it is not a regular file"
                                             : ""));
        return;
    }
    if (zipLibrary.Get() == nullptr && !BindZipLibrary()) return;
    if (ZpArchive == nullptr) {
        ++failures_;
        return;
    }
    // From here on the call counts as a use of the library. The temporary
    // archive goes once the library may have been unloaded.
    ArchiveSlot archive(libraryDirectory_, memoryArchive_);
    archive.ShowAs(outputName + " (file record " + std::to_string(fileRecordsBegun_ + 1) + ")");
    if (ReserveArchive(source, size, archive) && TellLinks(keepLink)) {
        // A link kept as a link has no version: it is not followed.
        const VersionNumbers version = keepLink ? VersionNumbers{} : GetFileVersionNumbers(source);
        bool packed;
        {
            const ArchiveNamedInLog named(archive);
            packed = PackArchive(source, archive);
        }
        if (packed) AppendArchive(source, archive, version);
    }
    if (CountLibraryUse()) UnloadZipLibrary();
}

bool GenerationRun::ReserveArchive(const std::string& source, std::uint64_t size,
                                   ArchiveSlot& archive) {
    // The archive of a small source is made in memory: the library writes it
    // into the emptied memory file. Any other gets a name not used before in
    // this run's own directory, which the library makes afresh.
    const ArchiveSlot::Problem problem = archive.Reserve(
        ChangeFileExt(ExtractFileName(source), ""),
        [size](MemoryArchive& memory) { return size <= kRecordWindow && memory.Hold(nullptr, 0); },
        &archiveNumber_);
    if (problem == ArchiveSlot::Problem::None) return true;
    Failure("Unable to create a temporary zip file for " + source + ": " +
            (problem == ArchiveSlot::Problem::NoDirectory ? libraryDirectory_.Error()
                                                          : SystemErrorText()));
    return false;
}

bool GenerationRun::PackArchive(const std::string& source, const ArchiveSlot& archive) {
    const char* fileNames[] = {source.c_str()};
    ZipCommand command{1, archive.Path().c_str(), fileNames};
    if (ZpArchive(command) == 0) return true;
    Failure("Error archiving " + source + "-->" + archive.Shown());
    return false;
}

void GenerationRun::AppendArchive(const std::string& source, const ArchiveSlot& archive,
                                  const VersionNumbers& version) {
    if (archive.InMemory()) {
        // The memory file is read through the descriptor the run holds, not
        // opened again. Left empty, it is no archive written.
        const std::int64_t held = memoryArchive_.Size();
        if (held <= 0) {
            Failure("Unable to open temporary zip file " + source);
            return;
        }
        const auto size = static_cast<std::uint64_t>(held);
        if (const std::string tooLarge = RecordTooLarge(source, size); !tooLarge.empty()) {
            Failure(tooLarge);
            return;
        }
        std::uint64_t at = 0;
        auto readArchive = [&](std::uint8_t* to, std::uint32_t n) {
            if (memoryArchive_.ReadAt(at, to, n)) {
                at += n;
                return true;
            }
            win::SetLastErrorFromErrno(errno);
            Failure("Unable to read temporary zip file " + archive.Shown() + " of " + source +
                    ": " + SystemErrorText());
            return false;
        };
        WriteArchiveRecord(source, version, size, readArchive);
        return;
    }
    const win::UniqueHandle zipFile(CreateFileA(archive.Path().c_str(), GENERIC_READ,
                                                FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!zipFile.Valid()) {
        Failure("Unable to open temporary zip file " + source);
        return;
    }
    HANDLE zip = zipFile.Get();
    DWORD sizeHigh = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD sizeLow = GetFileSize(zip, &sizeHigh);
    if (sizeLow == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        Failure("Unable to read temporary zip file " + archive.Shown() + " of " + source + ": " +
                SystemErrorText());
        return;
    }
    const std::uint64_t size = std::uint64_t(sizeHigh) << 32 | sizeLow;
    if (const std::string tooLarge = RecordTooLarge(source, size); !tooLarge.empty()) {
        Failure(tooLarge);
        return;
    }
    // Fills n bytes at `to` with the next bytes of the archive.
    auto readArchive = [&](std::uint8_t* to, std::uint32_t n) {
        if (ReadExactly(zip, to, n)) return true;
        Failure("Unable to read temporary zip file " + archive.Shown() + " of " + source + ": " +
                SystemErrorText());
        return false;
    };
    WriteArchiveRecord(source, version, size, readArchive);
}

void GenerationRun::AppendArchived(ArchivedSource& done) {
    // What the worker logged names the record its archive is for as the run
    // names it now.
    const std::string record =
        outputName + " (file record " + std::to_string(fileRecordsBegun_ + 1) + ")";
    const std::string placeholder = ArchivedSource::kRecordName;
    for (std::string& line : done.lines) {
        for (std::size_t at = line.find(placeholder); at != std::string::npos;
             at = line.find(placeholder, at + record.size()))
            line.replace(at, placeholder.size(), record);
        AddLog(line);
    }
    failures_ += done.failures;
    if (!done.packed) return;
    if (done.file) {
        AppendArchive(done.source, *done.file, done.version);
        return;
    }
    const std::vector<std::uint8_t>& bytes = done.archive;
    std::size_t at = 0;
    WriteArchiveRecord(done.source, done.version, bytes.size(),
                       [&](std::uint8_t* to, std::uint32_t n) {
                           std::memcpy(to, bytes.data() + at, n);
                           at += n;
                           return true;
                       });
}

ArchivedSource* GenerationRun::NextArchived(const std::string& source, bool keepLink) {
    if (!workers_) return nullptr;
    ArchivedSource* next = workers_->Next();
    if (next != nullptr && next->line == lineIndex && next->source == source &&
        next->keepLink == keepLink && !next->redo) {
        // The source is looked at once more, now that its line has come: one
        // that changed since the worker read it is archived as it is now.
        std::uint64_t size = 0;
        struct stat seen {};
        const FileKind kind =
            keepLink ? LookAtLink(source, size, &seen) : LookAtSource(source, size, &seen);
        if (kind == next->kind && SameFileSeen(seen, next->seen)) return next;
        workers_->Done();
        return nullptr;
    }
    // A line the workers did not foresee, or a library they could not set up:
    // the run archives on its own thread from here on, as with one job, and
    // what the workers made ahead is dropped.
    workers_.reset();
    return nullptr;
}

void GenerationRun::StartWorkers() {
    if (Jobs() <= 1) return;
    // The sources of the file lines as the run will read them: the lines
    // walked with a variable table of their own, the messages left to the run.
    TStringList names, values;
    VariableIndex index;
    const VariableTable table{names, values, &index};
    std::vector<ArchivedSource> sources;
    const int count = ScriptLineCount();
    for (int i = 0; i < count; ++i) {
        const ParsedLine p = setup::ParseLine(i, ScriptLine(i), table, [](const std::string&) {});
        if (p.command == "def" || p.command == "req") {
            names.Add(p.name);
            values.Add(p.command == "def" ? p.value : "*absent*");
        } else if (p.command == "file") {
            ArchivedSource& source = sources.emplace_back();
            source.line = i;
            source.source = p.name;
            source.keepLink = keptLinks_.contains(i);
        }
    }
    // One file gains nothing from a thread; and without the private
    // directory each line says why, as with one job.
    if (sources.size() < 2 || libraryDirectory_.Path().empty()) return;
    // No more workers than sources may be ahead at once: more would wait.
    const auto workers = static_cast<unsigned>(
        std::min({std::size_t(Jobs()), sources.size(), ArchiveWorkers::kMostAhead}));
    workers_ = std::make_unique<ArchiveWorkers>(std::move(sources), workers, CurrentDirectory(),
                                                libraryDirectory_);
    if (!workers_->Started()) workers_.reset();
}

void GenerationRun::WriteArchiveRecord(const std::string& source, const VersionNumbers& version,
                                       std::uint64_t size, const ReadPiece& readArchive) {
    // An archive that fits the window goes through the record buffer whole;
    // a larger one passes through it in pieces, so that memory does not
    // grow with the file.
    const bool whole = size + 16 <= kRecordWindow;
    try {
        if (whole)
            GrowRecordBuffer(recordBuffer, recordCapacity, size + 16, size);
        else
            GrowRecordBuffer(recordBuffer, recordCapacity, kRecordWindow, kRecordWindow);
    } catch (const std::bad_alloc&) {
        Failure("Not enough memory to archive " + source);
        return;
    }
    const auto block = VersionBlock(version);
    std::memcpy(recordBuffer.get(), block.data(), block.size());
    if (whole) {
        if (!readArchive(recordBuffer.get() + 16, static_cast<std::uint32_t>(size))) return;
        recordLength = static_cast<std::uint32_t>(size + 16);
        ++fileRecordsBegun_;
        if (!WriteRecord(recordBuffer.get(), recordLength).ok()) packageWriteFailed_ = true;
        return;
    }

    // The record's length is known up front, so its data can follow piece
    // by piece: the version block with the archive's start, then the rest.
    HandleRecordFile package(outputFile, outputName);
    auto written = [&](const RecordResult& r) {
        if (r.ok()) return true;
        AddLog(r.message);
        packageWriteFailed_ = true;
        return false;
    };
    if (!written(WriteRecordLength(package, size + 16))) return;
    PackageWritten(4);
    ++fileRecordsBegun_;
    std::uint64_t left = size;
    CopyThroughBuffer(
        left, 16,
        [&](std::uint8_t* to, std::uint32_t n) {
            // A source that cannot be read any further leaves a record cut
            // short: the package is broken then.
            if (readArchive(to, n)) return true;
            packageWriteFailed_ = true;
            return false;
        },
        [&](const std::uint8_t* data, std::uint32_t n) {
            if (!written(WriteRecordData(package, data, n))) return false;
            PackageWritten(n);
            return true;
        });
}

RecordResult GenerationRun::WriteRecord(const void* data, std::uint64_t length) {
    HandleRecordFile file(outputFile, outputName);
    RecordResult r = setup::WriteRecord(file, data, length);
    if (!r.ok()) AddLog(r.message);
    PackageWritten(r.bytesWritten);
    return r;
}

void GenerationRun::PackageWritten(std::uint64_t n) {
    packageBytes_ += n;
    if (packageBytes_ - writeBackDone_ < kWriteBackStep) return;
    const int fd = win::DescriptorOf(outputFile);
    if (fd >= 0)
        ::sync_file_range(fd, static_cast<off_t>(writeBackDone_),
                          static_cast<off_t>(packageBytes_ - writeBackDone_),
                          SYNC_FILE_RANGE_WRITE);
    writeBackDone_ = packageBytes_;
}

bool GenerationRun::TellLinks(bool keepLink) {
    const char wanted = keepLink ? 1 : 0;
    if (zipOptions_.storeLinks == wanted) return true;
    zipOptions_.storeLinks = wanted;
    if (ZpSetOptions != nullptr && ZpSetOptions(zipOptions_) != 0) return true;
    zipOptions_.storeLinks = 0;
    Failure("ZpSetOptions gave an error.");
    return false;
}

void GenerationRun::UnloadZipLibrary() {
    ZpArchive = nullptr;
    ZpSetOptions = nullptr;
    zipLibrary.Reset();
}

}  // namespace setup
