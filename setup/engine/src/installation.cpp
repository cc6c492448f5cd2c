// The installation run: its ticks, the script's commands and the extraction
// of one packed file.

#include "setup/installation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

#include "rtl/stringlist.h"
#include "rtl/sysutils.h"
#include "setup/cmdline.h"
#include "setup/folders.h"
#include "setup/leftovers.h"
#include "setup/registrypath.h"
#include "setup/sha256.h"
#include "setup/versions.h"
#include "setup/wizardmodel.h"
#include "win/commandline.h"
#include "win/error.h"
#include "win/file.h"
#include "win/library.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/replacefile.h"
#include "win/walk.h"

namespace setup {

namespace {

// Why a registry call failed: the system's text for its result, in brackets,
// to stand between the key and the line.
std::string RegistryReason(LSTATUS status) {
    return " (" + win::ErrorReason(static_cast<DWORD>(status)) + ")";
}

// Hands the library's memory back however the scope ends.
class MemBufferScope {
public:
    MemBufferScope(UnzipMemBuffer& buffer, UzpFreeMemBufferFn free)
        : buffer_(buffer), free_(free) {}
    ~MemBufferScope() { free_(&buffer_); }
    MemBufferScope(const MemBufferScope&) = delete;
    MemBufferScope& operator=(const MemBufferScope&) = delete;

private:
    UnzipMemBuffer& buffer_;
    UzpFreeMemBufferFn free_;
};

bool WriteAll(HANDLE file, const void* data, std::uint32_t size) {
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

enum class WriteResult { Written, NotCreated, NotWritten };

// Removes the new files and links that killed runs left beside `destination`;
// each directory is looked at once in a process.
void SweepBeside(const std::string& destination) {
    static std::set<std::string> swept;
    if (swept.insert(ExtractFilePath(destination)).second)
        RemoveStaleTemporaries(ExtractFilePath(destination), ".setup-", ".tmp");
}

// Writes the new contents of a destination by the layer's replace-file rules:
// a new file beside the destination takes its place only once complete
// (Commit), so an interrupted or failed write never leaves a partial file
// under the destination's name, nor destroys what was there. A writer that
// is not committed removes its new file.
class ReplacingWriter {
public:
    // With a recorder, the file is recorded just before it takes its place.
    explicit ReplacingWriter(RecordKeeper* recorder = nullptr) : recorder_(recorder) {}
    void RecordTo(RecordKeeper* recorder) { recorder_ = recorder; }

    // NotCreated (with Error): the destination may not be written (a
    // directory, FIFO or device, a read-only file, a file another handle holds
    // without sharing, a link of another user) or its directory does not
    // exist or refuses the new file.
    // `newMode`: the permission bits of a file that did not exist (see
    // win::FileWriter::SetNewFileMode).
    // `modified`: the time the file gets (see win::FileWriter::SetFileTime).
    WriteResult Open(const std::string& destination, mode_t newMode = 0666,
                     std::optional<std::time_t> modified = std::nullopt) {
        SweepBeside(destination);
        destination_ = destination;
        // A new file has no name until it is complete, then takes its own:
        // no temporary to journal, lock, rename or sweep.
        writer_.SetUnnamedWhenNew(true);
        writer_.SetNewFileMode(newMode);
        if (modified) writer_.SetFileTime(*modified);
        return writer_.Open(destination, ".setup-") ? WriteResult::Written
                                                    : WriteResult::NotCreated;
    }

    // REQUIRES: Open gave Written. False (with Error) when the bytes could not
    // all be written.
    bool Write(const void* data, std::uint32_t size) {
        if (recorder_ != nullptr) {
            hash_.Update(data, size);
            written_ += size;
        }
        return writer_.Write(data, size);
    }

    // Closes the new file and puts it in the destination's place. NotWritten
    // (with Error) when that fails; the destination is untouched then.
    WriteResult Commit() {
        if (recorder_ != nullptr)
            recorder_->BeforeFile(destination_, writer_, written_, hash_.HexDigest());
        const bool committed = writer_.Commit();
        if (recorder_ != nullptr) recorder_->AfterFile(committed);
        return committed ? WriteResult::Written : WriteResult::NotWritten;
    }

    const std::string& Error() const { return writer_.Error(); }

private:
    win::FileWriter writer_;
    RecordKeeper* recorder_ = nullptr;
    std::string destination_;
    Sha256 hash_;
    std::uint64_t written_ = 0;
};

// Writes `size` bytes as the new contents of `destination` (see ReplacingWriter).
// NotWritten: writing or renaming failed; `error` says why.
WriteResult WriteReplacing(const std::string& destination, const void* data, std::uint32_t size,
                           std::string& error, RecordKeeper* recorder, const PackedEntry& entry) {
    ReplacingWriter writer(recorder);
    const WriteResult opened = writer.Open(destination, entry.mode, entry.modified);
    error = writer.Error();
    if (opened != WriteResult::Written) return opened;
    if (!writer.Write(data, size)) {
        error = writer.Error();
        return WriteResult::NotWritten;
    }
    const WriteResult committed = writer.Commit();
    error = writer.Error();
    return committed;
}

std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Whether the DOS date and time of an entry, read as local time, name a
// moment; `when` receives it.
bool DosTime(std::uint32_t time, std::uint32_t date, std::time_t& when) {
    std::tm t{};
    t.tm_year = static_cast<int>(date >> 9) + 80;
    t.tm_mon = static_cast<int>((date >> 5) & 0xF) - 1;
    t.tm_mday = static_cast<int>(date & 0x1F);
    t.tm_hour = static_cast<int>(time >> 11);
    t.tm_min = static_cast<int>((time >> 5) & 0x3F);
    t.tm_sec = static_cast<int>(time & 0x1F) * 2;
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday == 0 || t.tm_hour > 23 || t.tm_min > 59 ||
        t.tm_sec > 59)
        return false;
    when = std::mktime(&t);
    return when != static_cast<std::time_t>(-1);
}

// The modification time in an extended-timestamp field (0x5455) among the
// `size` bytes of a central directory header's extra fields, when it holds one.
std::optional<std::time_t> ExtendedModificationTime(const std::uint8_t* extra, std::size_t size) {
    constexpr std::uint32_t kExtendedTimestamp = 0x5455;
    for (std::size_t at = 0; at + 4 <= size;) {
        const std::uint32_t id = Le16(extra + at), length = Le16(extra + at + 2);
        if (at + 4 + length > size) break;
        const std::uint8_t* data = extra + at + 4;
        if (id == kExtendedTimestamp && length >= 5 && (data[0] & 1) != 0)
            return static_cast<std::time_t>(static_cast<std::int32_t>(Le32(data + 1)));
        at += 4 + length;
    }
    return std::nullopt;
}

// What the central directory says of the archive's one entry, given the
// last `size` bytes of the archive (`total` its whole length); the defaults
// when it cannot be found in the bytes given.
PackedEntry ReadPackedEntry(const std::uint8_t* tail, std::size_t size, std::uint64_t total) {
    PackedEntry entry;
    constexpr std::size_t kEndRecord = 22, kCentralHeader = 46;
    if (size < kEndRecord) return entry;
    for (std::size_t at = size - kEndRecord + 1; at-- > 0;) {
        const std::uint8_t* end = tail + at;
        if (Le32(end) != 0x06054b50) continue;
        const std::uint64_t offset = Le32(end + 16);
        const std::uint64_t start = total - size;
        if (offset < start || offset - start + kCentralHeader > size) return entry;
        const std::uint8_t* header = tail + (offset - start);
        const std::size_t available = size - (offset - start);
        if (Le32(header) != 0x02014b50) return entry;
        const unsigned madeOn = Le16(header + 4) >> 8;
        const std::uint32_t unixMode = Le32(header + 38) >> 16;
        entry.size = Le32(header + 24);
        const std::size_t nameLength = Le16(header + 28), extraLength = Le16(header + 30);
        std::time_t when = 0;
        if (kCentralHeader + nameLength + extraLength <= available)
            entry.modified =
                ExtendedModificationTime(header + kCentralHeader + nameLength, extraLength);
        if (!entry.modified && DosTime(Le16(header + 12), Le16(header + 14), when))
            entry.modified = when;
        constexpr unsigned kUnix = 3;
        if (madeOn != kUnix) return entry;
        if ((unixMode & S_IFMT) == S_IFREG) entry.mode = unixMode & 0777;
        entry.link = (unixMode & S_IFMT) == S_IFLNK;
        return entry;
    }
    return entry;
}

// Why `text`, the data of a link entry, cannot be a link's text; empty when
// it can.
std::string UnusableLinkText(const char* text, std::uint64_t length) {
    if (length == 0) return "the link it holds in the package is empty";
    if (length >= PATH_MAX)
        return "the link it holds in the package is " + std::to_string(length) +
               " bytes long, more than a link may hold";
    if (std::memchr(text, '\0', length) != nullptr)
        return "the link it holds in the package has a zero byte in it";
    return {};
}

std::string CannotCreate(const std::string& destination, const std::string& reason) {
    return "Unable to create file " + destination + (reason.empty() ? "" : ": " + reason);
}

}  // namespace

// Receives the pieces that UnzipToStream hands over. The destination is
// opened with the first piece (or after an empty entry), so that a failure of
// the library before any data leaves the destination as it was and is
// reported as such.
struct StreamTarget {
    // The new file for `destination` (its entry `entry`), recorded to
    // `recorder`; progress told to `host` after `base` bytes.
    StreamTarget(std::string destination, const PackedEntry& entry, RecordKeeper* recorder,
                 RunHost& host, std::uint64_t base)
        : destination(std::move(destination)), entry(entry), host(&host), base(base) {
        writer.RecordTo(recorder);
    }

    std::string destination;
    PackedEntry entry;
    ReplacingWriter writer;
    // Told the bytes written so far, after `base`.
    RunHost* host = nullptr;
    std::uint64_t base = 0;
    std::uint64_t received = 0;
    bool opened = false;
    // Set when the writer stopped the unpacking.
    std::optional<WriteResult> failure;

    bool OpenOnce() {
        if (opened) return true;
        const WriteResult r = writer.Open(destination, entry.mode, entry.modified);
        if (r != WriteResult::Written) {
            failure = r;
            return false;
        }
        opened = true;
        return true;
    }

    static std::int32_t Receive(void* context, const char* data, std::uint32_t length) {
        auto& target = *static_cast<StreamTarget*>(context);
        if (!target.OpenOnce()) return 1;
        if (!target.writer.Write(data, length)) {
            target.failure = WriteResult::NotWritten;
            return 1;
        }
        target.received += length;
        if (target.host != nullptr) target.host->ProgressBytes(target.base + target.received);
        return 0;
    }
};
static_assert(std::is_same_v<decltype(&StreamTarget::Receive), UnzipWriteFn>);

InstallationRun::InstallationRun(RunHost& host, std::string inputName)
    : RunFrame(host, std::move(inputName)) {}

InstallationRun::~InstallationRun() {
    StopAhead();
    inputFile.Reset();
    ReleaseUnzipLibrary();
}

// ---- The installation run --------------------------------------------------------------

bool InstallationRun::Prepare() {
    auto cannotStart = [this](const std::string& text) {
        Host().StopTicks();
        stopped = true;
        outcome_ = Outcome::NotInstalled;
        inputFile.Reset();
        Host().MessageBox(text, "Error");
        Host().Terminate();
        return false;
    };
    // A preparation that an exception cut short is started afresh.
    StopAhead();
    inputFile.Reset();
    if (inputName.empty())
        inputName = ChangeFileExt(ProgramNameFromCommandLine(GetCommandLineA()), ".dat");
    if (const std::string problem = win::CheckInputFile(inputName); !problem.empty())
        return cannotStart("File " + problem);
    inputFile.Reset(CreateFileA(inputName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!inputFile.Valid()) return cannotStart("Unable to read data file " + inputName);

    // The script record: without it there is nothing to install.
    HandleRecordFile package(inputFile.Get(), inputName);
    const RecordResult script =
        setup::ReadRecord(package, recordBuffer, recordCapacity, recordLength);
    if (script.status == RecordStatus::EndOfPackage)
        return cannotStart("Unable to read data file " + inputName + ": the file is empty");
    if (!script.ok()) return cannotStart(script.message);
    SetScriptText(std::string(reinterpret_cast<const char*>(recordBuffer.get()), recordLength));
    // Nothing is written (not even the machine's folders) for a package that
    // would install only part-way, or that its signature does not vouch for.
    if (const std::string refusal = CheckPackageWhole(); !refusal.empty())
        return cannotStart(refusal);
    // Without them <win> and <sys> would be empty and their lines would write
    // below the file system's root.
    // A script that names neither has no use for them.
    const SpecialDirectories special = ReadSpecialDirectories();
    const ScriptLines& lines = Script();
    if (!special.error.empty() &&
        UsesSpecialDirectories(lines.Count(), [&lines](int i) { return lines[i]; }))
        return cannotStart(special.error);

    started = true;
    stopped = false;
    lineIndex = 0;
    failures_ = 0;
    packageUnreadable_ = false;
    fileRecordsRead_ = 0;
    recordPending_ = false;
    Host().ProgressRange(ScriptLineCount() - 1);

    Host().ShowProgress(false);
    // Checked before the wizard works out its summary from the definitions.
    if (const std::string problem = DefinitionSizeProblem(Script()); !problem.empty())
        return cannotStart(problem);
    InstallChoices choices;
    if (!Host().AskInstallChoices(Script(), choices)) {
        // Nothing has been written; the program ends.
        inputFile.Reset();
        stopped = true;
        Host().StopTicks();
        outcome_ = Outcome::NotInstalled;
        Host().Terminate();
        return false;
    }
    if (const std::string refusal = CheckRecordPairing(choices); !refusal.empty())
        return cannotStart(refusal);
    bytesBefore_.assign(1, 0);
    for (const PackedFile& f : walk_.files) bytesBefore_.push_back(bytesBefore_.back() + f.size);
    fileLinesDone_ = 0;
    Host().ProgressTotals(walk_.files.size(), bytesBefore_.back());
    Host().ShowProgress(true);
    registryOnly = choices.registryOnly;
    outcome_ = Outcome::Running;

    for (const auto& [name, value] : PredefinedVariables(choices.app, choices.dest, special))
        AddVariable(name, value);
    // One run of a package at a time changes its record; a second one waits
    // here, and Cancel ends the wait with nothing written.
    const std::string packageName = PackageNameOf(inputName);
    std::string lockError;
    if (!recordLock_.Acquire(
            packageName,
            [&] { AddLog("Waiting for another installation of " + packageName + " to finish..."); },
            [&] {
                Host().ProcessMessages();
                return !CancelRequested();
            },
            lockError)) {
        if (lockError.empty()) {
            started = true;
            CancelRun();
            return false;
        }
        AddLog("Not recording this installation for removal: " + lockError);
    }
    recorder_ = std::make_unique<RecordKeeper>(inputName, choices.dest,
                                               [this](const std::string& l) { AddLog(l); });
    MakeRecordedDirPath(choices.dest);
    StartAhead();
    return true;
}

std::string InstallationRun::CheckPackageWhole() {
    const std::uint64_t firstFileRecord = 4 + std::uint64_t(recordLength);
    HandlePackageSource source(inputFile.Get(), inputName);
    if (!source.ok()) return "Unable to read data file " + inputName + ": " + source.ErrorText();
    walk_ = WalkPackage(source);
    if (!walk_.sound()) return walk_.problems.front();
    trust_ = CheckPackageTrust(inputName, trustOptions_);
    if (trust_.state == PackageTrust::State::Refused) return trust_.message;
    // The run reads the file records from the first one on.
    LONG high = static_cast<LONG>(firstFileRecord >> 32);
    SetLastError(ERROR_SUCCESS);
    if (SetFilePointer(inputFile.Get(), static_cast<LONG>(firstFileRecord & 0xFFFFFFFFu), &high,
                       FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return "Unable to read data file " + inputName + ": " + SystemErrorText();
    // The records paired with the file lines as they read with the wizard's
    // suggestions: a package whose records are out of place is refused before
    // the wizard (sources seldom depend on the directories; the pairing is
    // checked again with the choices made).
    TStringList names, values, messages;
    VariableIndex index;
    const WizardTable table{names, values, index, messages};
    WizardSettings suggested;
    ScanWizardDefinitions(
        table, ScriptLineCount(), [this](int i) { return ScriptLine(i); }, suggested);
    InstallChoices suggestions;
    suggestions.app = suggested.appSuggestion;
    suggestions.dest = suggested.destSuggestion;
    if (const std::string refusal = CheckRecordPairing(suggestions); !refusal.empty())
        return refusal;
    Host().PackageChecked(trust_.SummaryLine());
    return {};
}

std::string InstallationRun::CheckRecordPairing(const InstallChoices& choices) {
    TStringList names, values, messages;
    VariableIndex index;
    const WizardTable table{names, values, index, messages};
    const std::vector<FileLineSource> sources = FileLineSources(
        table, ScriptLineCount(), [this](int i) { return ScriptLine(i); }, choices.app,
        choices.dest, NamedSpecialDirectories());
    PackageWalk paired = walk_;
    PairWithFileLines(paired, inputName, sources, &pairedRecords_);
    return paired.sound() ? std::string() : paired.problems.front();
}

void InstallationRun::CancelRun() {
    StopAhead();
    inputFile.Reset();
    outcome_ = Outcome::Cancelled;
    StopCancelled("De");
}

void InstallationRun::RunBatch() {
    const int count = ScriptLineCount();
    while (lineIndex < count) {
        Host().ProgressPosition(lineIndex);
        const std::string line = ScriptLine(lineIndex);
        bool extracted = false;
        try {
            extracted = CarryOutInstallLine(ParseLine(lineIndex, line), line);
        } catch (const std::exception& e) {
            // The run goes on with the next line rather than failing this one
            // again at every tick.
            Failure(std::string(e.what()) + " in line " + AtLine(lineIndex, line));
        }
        ++lineIndex;
        if (extracted) return;
    }
}

bool InstallationRun::CarryOutInstallLine(const ParsedLine& p, const std::string& line) {
    const std::string& command = p.command;
    if (command.empty()) return false;
    if (command == "def") {
        AddVariable(p.name, p.value);
    } else if (command == "req") {
        if (Variables().Find(p.name) < 0) {
            Failure("Required definition " + p.name + " not defined by line " +
                    AtLine(lineIndex, line));
            AddVariable(p.name, "*undefined*");
        }
    } else if (command == "dir") {
        if (!registryOnly) MakeRecordedDirPath(p.name);
    } else if (command == "key") {
        const std::string key = RegistryKeyPath(p.name) + "\\" + RegistryValueName(p.name);
        HKEY handle = nullptr;
        if (recorder_) recorder_->BeforeKey(RegistryRoot(p.name), key);
        const LSTATUS created =
            RegCreateKeyExA(RegistryRoot(p.name), key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &handle, nullptr);
        if (recorder_) recorder_->AfterKey(created == ERROR_SUCCESS);
        if (created != ERROR_SUCCESS)
            Failure("Failed to create key " + key + RegistryReason(created) + " in line " +
                    AtLine(lineIndex, line));
        else
            RegCloseKey(handle);
        AddLog(key);
    } else if (command == "val") {
        const std::string key = RegistryKeyPath(p.name);
        const std::string valueName = RegistryValueName(p.name);
        HKEY handle = nullptr;
        const LSTATUS opened =
            RegOpenKeyExA(RegistryRoot(p.name), key.c_str(), 0, KEY_ALL_ACCESS, &handle);
        if (opened != ERROR_SUCCESS) {
            Failure("Failed to open key " + key + RegistryReason(opened) + " in line " +
                    AtLine(lineIndex, line));
            return false;
        }
        if (recorder_)
            recorder_->BeforeValue(RegistryRoot(p.name), key, valueName, REG_SZ,
                                   std::string(p.value.c_str(), p.value.size() + 1));
        const LSTATUS set = RegSetValueExA(handle, valueName.c_str(), 0, REG_SZ,
                                           reinterpret_cast<const BYTE*>(p.value.c_str()),
                                           static_cast<DWORD>(p.value.size() + 1));
        if (recorder_) recorder_->AfterValue(set == ERROR_SUCCESS);
        if (set != ERROR_SUCCESS)
            Failure("Failed to set reg value " + valueName + RegistryReason(set) + " in line " +
                    AtLine(lineIndex, line));
        RegCloseKey(handle);
        AddLog(key + "=" + valueName);
    } else if (command == "file") {
        if (registryOnly) return false;
        // The path as the summary listed it: dots resolved as text.
        const std::string destination = NormalizePath(p.value);
        Host().ProgressFile(destination);
        // The bytes of the records before this line's, then this one's too.
        const int record =
            fileLinesDone_ < pairedRecords_.size() ? pairedRecords_[fileLinesDone_] : -1;
        ++fileLinesDone_;
        if (record >= 0) progressBase_ = bytesBefore_[record];
        fileDestinations_.push_back(destination);
        ExtractFile(destination, p.name);
        if (record >= 0) Host().ProgressBytes(bytesBefore_[record + 1]);
        AddLog(destination);
        return true;
    } else {
        Failure("Command " + command + " unrecognised in line " + AtLine(lineIndex, line));
    }
    return false;
}

void InstallationRun::MakeRecordedDirPath(const std::string& path) {
    if (path.empty()) return;
    // Resolved as text first: "d/new/../x" makes d/x, never d/new.
    std::string dir = NormalizePath(path);
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    // The root rule: neither "/" nor an empty path is ever created.
    if (dir.empty()) return;
    if (recorder_) recorder_->BeforeDirectories(dir);
    // Folder by folder through descriptors: a link of another user on the
    // way, there before or swapped in while the folders are made, stops it.
    std::vector<RecordKeeper::MadeFolder> made;
    win::WalkOptions options;
    options.create = true;
    options.made = [&](const std::string& folder, const struct stat& st) {
        made.push_back({folder, st});
    };
    std::string resolved;
    win::WalkResult walk;
    const win::UniqueFd opened = win::OpenDirectoryPath(dir, options, resolved, walk);
    if (recorder_) recorder_->AfterDirectories(made);
    dirLines_.push_back(AbsoluteNativePath(dir));
    if (opened.Valid()) return;
    // A link that stops the walk is named as the line names the folder.
    const bool link = walk.stop == win::WalkStop::Link || walk.stop == win::WalkStop::TooManyLinks;
    UnmadeFolder unmade{dirLines_.back(), link ? dir : dirLines_.back(), walk.why};
    if (walk.stop == win::WalkStop::Failed) {
        // The system's reason, for the folder on the way that failed
        // (walk.why is "FOLDER: reason").
        const std::string reason = win::ErrorReason(win::ErrorFromErrno(walk.error));
        const std::string tail = ": " + reason;
        if (walk.why.size() > tail.size() && walk.why.ends_with(tail) && walk.why[0] == '/') {
            unmade.folder = walk.why.substr(0, walk.why.size() - tail.size());
            unmade.reason = reason;
        }
    }
    const bool reported = std::any_of(
        unmadeFolders_.begin(), unmadeFolders_.end(),
        [&](const UnmadeFolder& u) { return u.path == unmade.path && u.folder == unmade.folder; });
    if (reported) {
        // The destination and a dir line naming it again: said once.
        ++failures_;
    } else if (!link && unmade.folder != unmade.path) {
        // A folder above it failed: named as the file lines in it name it.
        Failure("Unable to create folder " + unmade.path + ": the folder " + unmade.folder +
                " could not be created: " + unmade.reason);
    } else {
        Failure("Unable to create folder " + unmade.folder + ": " + unmade.reason);
    }
    unmadeFolders_.push_back(std::move(unmade));
}

std::string InstallationRun::CannotCreateFile(const std::string& destination,
                                              const std::string& reason) const {
    if (reason == win::ErrorReason(ERROR_PATH_NOT_FOUND)) {
        const std::string path = AbsoluteNativePath(destination);
        for (auto it = unmadeFolders_.rbegin(); it != unmadeFolders_.rend(); ++it) {
            if (path.starts_with(it->path == "/" ? it->path : it->path + "/"))
                return CannotCreate(destination, "the folder " + it->folder +
                                                     " could not be created: " + it->reason);
        }
    }
    return CannotCreate(destination, reason);
}

void InstallationRun::Finish() {
    StopAhead();
    inputFile.Reset();
    stopped = true;
    Host().StopTicks();
    if (recorder_) {
        // An upgrade in place: what the earlier installation made here and
        // this one no longer installs goes, also after lines that failed
        // (they are named all the same). A run that wrote registry data only
        // leaves the files alone.
        if (!registryOnly)
            recorder_->RemoveObsolete(
                fileDestinations_, dirLines_, [this](const std::string& l) { AddLog(l); },
                [this](const std::string& l) { Failure(l); });
        // A script that trusts the exit status learns of it too (exit 1).
        if (const std::string why = recorder_->Complete(); !why.empty()) {
            Failure("This installation cannot be removed: " + why + ".");
            AddLog("Its files and registry changes stay until they are removed by hand.");
        }
        // A run that changed nothing leaves neither record nor lock file.
        if (!recorder_->RecordOnDisk()) {
            std::string error;
            DeleteRecord(PackageNameOf(inputName), error, &recordLock_);
        }
    }
    recordLock_.Release();
    AddLog("");
    AddLog("Finished!");
    readmeFile = LookupVariable("readme");
    Host().ProgressFile("");
    Host().OfferClose();
    outcome_ = Outcome::Finished;
}

// ---- Extraction ------------------------------------------------------------------------

bool InstallationRun::BindUnzipLibrary() {
    std::string error;
    unzipLibrary.Reset(unzipEmbedded_.Load(error));
    if (unzipLibrary.Get() == nullptr) {
        if (!error.empty()) AddLog(error);
        Failure("Unable to load unzip32.dll");
        return false;
    }
    Wiz_UnzipToMemory = reinterpret_cast<Wiz_UnzipToMemoryFn>(
        GetProcAddress(unzipLibrary.Get(), "Wiz_UnzipToMemory"));
    if (Wiz_UnzipToMemory == nullptr) {
        Failure("Unable to find Wiz_UnzipToMemory in unzip32.dll");
        ReleaseUnzipLibrary();
        return false;
    }
    UzpFreeMemBuffer = reinterpret_cast<UzpFreeMemBufferFn>(
        GetProcAddress(unzipLibrary.Get(), "UzpFreeMemBuffer"));
    if (UzpFreeMemBuffer == nullptr) {
        Failure("Unable to find UzpFreeMemBuffer in unzip32.dll");
        ReleaseUnzipLibrary();
        return false;
    }
    // Optional: a library without it unpacks into memory.
    UnzipToStream =
        reinterpret_cast<UnzipToStreamFn>(GetProcAddress(unzipLibrary.Get(), "UnzipToStream"));
    ReceiveLibraryOutput();
    return true;
}

void InstallationRun::ReleaseUnzipLibrary() {
    Wiz_UnzipToMemory = nullptr;
    UzpFreeMemBuffer = nullptr;
    UnzipToStream = nullptr;
    const std::lock_guard lock(LibraryLoaderMutex());
    unzipLibrary.Reset();
}

bool InstallationRun::ReadFileRecord(const std::string& destination, std::uint64_t& rest) {
    if (recordPending_) {
        recordPending_ = false;
        rest = pendingRest_;
        return true;
    }
    rest = 0;
    recordLength = 0;
    aheadRecord_.reset();
    if (packageUnreadable_) {
        Failure("No record for " + destination + ": Package data file " + inputName +
                " cannot be read past an earlier damaged record");
        return false;
    }
    if (ahead_ && TakeAheadRecord()) return true;
    HandleRecordFile package(inputFile.Get(), inputName);
    std::uint32_t length = 0;
    RecordResult r = ReadRecordLength(package, length);
    // A record larger than the window is read in pieces: the buffer takes its
    // start, `rest` stays in the package.
    const std::uint32_t first = std::min(length, kRecordWindow);
    if (r.ok()) {
        try {
            GrowRecordBuffer(recordBuffer, recordCapacity, first, first);
            r = ReadRecordData(package, recordBuffer.get(), first);
        } catch (const std::bad_alloc&) {
            r.status = RecordStatus::ReadFailed;
            r.message = "Not enough memory for a record of " + std::to_string(first) +
                        " bytes in " + inputName;
        }
    }
    if (!r.ok()) {
        // After a damaged length or a failed read the position in the file is
        // no longer at a record boundary.
        if (r.status != RecordStatus::EndOfPackage) packageUnreadable_ = true;
        Failure("No record for " + destination + ": " + r.message);
        return false;
    }
    recordLength = first;
    rest = length - first;
    ++fileRecordsRead_;
    return true;
}

bool InstallationRun::SkipRecordRest(std::uint64_t rest) {
    if (rest == 0) return true;
    HandleRecordFile package(inputFile.Get(), inputName);
    const RecordResult r = SkipRecordData(package, rest);
    if (r.ok()) return true;
    packageUnreadable_ = true;
    Failure(r.message);
    return false;
}

bool InstallationRun::RecordHoldsSource(const std::string& destination, const std::string& source,
                                        std::uint64_t rest) {
    // A record that is no archive at all is this line's to report.
    const std::optional<std::string> entry =
        FirstEntryName(recordBuffer.get() + 16, recordLength - 16);
    if (!entry || EntryHoldsSource(*entry, source)) return true;
    Failure("No record for " + destination + ": the next record of " + inputName + " holds " +
            *entry + ", not " + source + " (a file that could not be packed has no record)");
    recordPending_ = true;
    pendingRest_ = rest;
    return false;
}

void InstallationRun::ExtractFile(const std::string& destination) { ExtractFile(destination, {}); }

void InstallationRun::ExtractFile(const std::string& destination, const std::string& source) {
    std::uint64_t rest = 0;
    if (!ReadFileRecord(destination, rest)) return;
    if (recordLength < 16) {
        Failure("No record for " + destination + ": Package data file " + inputName +
                " is damaged: a file record of " + std::to_string(recordLength) +
                " bytes is shorter than its version block");
        return;
    }
    if (!source.empty() && !RecordHoldsSource(destination, source, rest)) return;
    if (aheadRecord_ && aheadRecord_->state == AheadRecord::State::Unpacked) {
        ExtractAhead(destination);
        return;
    }
    if (unzipLibrary.Get() == nullptr && !BindUnzipLibrary()) {
        // The line's record is passed over, so that the next file line gets
        // its own record and not this one.
        SkipRecordRest(rest);
        return;
    }
    // A record that is in the buffer whole shows its entry before the
    // version check, which a link passes by.
    std::optional<PackedEntry> entry;
    if (rest == 0)
        entry = ReadPackedEntry(recordBuffer.get() + 16, recordLength - 16, recordLength - 16);
    if (!(entry && entry->link) && KeepsNewerFile(destination)) {
        SkipRecordRest(rest);
        return;
    }
    // The temporary archive goes once the library may have been released.
    ArchiveSlot archive(libraryDirectory_, memoryArchive_);
    archive.ShowAs(inputName + " (file record " + std::to_string(fileRecordsRead_) + ")");
    if (!StageArchive(destination, rest, archive)) return;
    const ArchiveNamedInLog named(archive);
    if (!entry) entry = ArchiveEntry(archive);
    if (entry->link)
        InstallLink(archive, destination, *entry);
    else
        UnpackArchive(archive, destination, *entry);
    if (CountLibraryUse()) ReleaseUnzipLibrary();
}

bool InstallationRun::KeepsNewerFile(const std::string& destination) {
    const VersionNumbers packed = VersionFromBlock(recordBuffer.get());
    if (packed == VersionNumbers{} || !FileExists(destination)) return false;
    const VersionNumbers existing = GetFileVersionNumbers(destination);
    if (CompareVersions(packed, existing) >= 0) return false;
    AddLog("Not replacing " + destination + " because existing version is newer.");
    return true;
}

bool InstallationRun::StageArchive(const std::string& destination, std::uint64_t& rest,
                                   ArchiveSlot& archive) {
    // A record that is in the buffer whole is handed over from memory; a
    // larger one, or one that memory cannot take, goes through a file of its
    // own.
    const ArchiveSlot::Problem problem = archive.Reserve(
        ChangeFileExt(ExtractFileName(destination), ""), [&](MemoryArchive& memory) {
            return rest == 0 && memory.Hold(recordBuffer.get() + 16, recordLength - 16);
        });
    if (problem != ArchiveSlot::Problem::None) {
        Failure("Unable to create file " + destination +
                (problem == ArchiveSlot::Problem::NoDirectory ? ": " + libraryDirectory_.Error()
                                                              : std::string()));
        SkipRecordRest(rest);
        return false;
    }
    return archive.InMemory() || WriteArchiveFile(destination, rest, archive);
}

bool InstallationRun::WriteArchiveFile(const std::string& destination, std::uint64_t& rest,
                                       const ArchiveSlot& archive) {
    win::UniqueHandle file(CreateFileA(archive.Path().c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        Failure("Unable to create file " + destination);
        SkipRecordRest(rest);
        return false;
    }
    bool written = WriteAll(file.Get(), recordBuffer.get() + 16, recordLength - 16);
    std::string error = written ? std::string() : SystemErrorText();
    // The rest of a large record follows through the buffer, piece by piece.
    HandleRecordFile package(inputFile.Get(), inputName);
    bool readFailed = false;
    if (written) {
        written = CopyThroughBuffer(
            rest, 0,
            [&](std::uint8_t* to, std::uint32_t n) {
                const RecordResult r = ReadRecordData(package, to, n);
                if (r.ok()) return true;
                packageUnreadable_ = true;
                Failure("No record for " + destination + ": " + r.message);
                readFailed = true;
                return false;
            },
            [&](const std::uint8_t* data, std::uint32_t n) {
                if (WriteAll(file.Get(), data, n)) return true;
                error = SystemErrorText();
                return false;
            });
    }
    if (readFailed) return false;
    const bool closed = file.Close();
    if (!written || !closed) {
        Failure("Unable to write temporary file " + archive.Shown() + " for " + destination + ": " +
                (written ? SystemErrorText() : error));
        SkipRecordRest(rest);
        return false;
    }
    return true;
}

PackedEntry InstallationRun::ArchiveEntry(const ArchiveSlot& archive) {
    if (archive.InMemory())
        return ReadPackedEntry(recordBuffer.get() + 16, recordLength - 16, recordLength - 16);
    // The central directory of a one-entry archive is in its last bytes.
    win::UniqueHandle file(CreateFileA(archive.Path().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return {};
    DWORD high = 0;
    const DWORD low = GetFileSize(file.Get(), &high);
    const std::uint64_t total = (static_cast<std::uint64_t>(high) << 32) | low;
    std::vector<std::uint8_t> tail(
        static_cast<std::size_t>(std::min<std::uint64_t>(total, 1u << 18)));
    LONG moveHigh = static_cast<LONG>((total - tail.size()) >> 32);
    SetFilePointer(file.Get(), static_cast<LONG>((total - tail.size()) & 0xffffffffu), &moveHigh,
                   FILE_BEGIN);
    DWORD read = 0;
    if (!ReadFile(file.Get(), tail.data(), static_cast<DWORD>(tail.size()), &read, nullptr) ||
        read != tail.size())
        return {};
    return ReadPackedEntry(tail.data(), tail.size(), total);
}

void InstallationRun::UnpackArchive(const ArchiveSlot& archive, const std::string& destination,
                                    const PackedEntry& entry) {
    UnzipUserFunctions functions = UnzipFunctions(PrintCallback);
    if (UnzipToStream != nullptr)
        UnpackPieceByPiece(archive.Path(), functions, destination, entry);
    else
        UnpackInMemory(archive.Path(), functions, destination, entry);
}

void InstallationRun::InstallLink(const ArchiveSlot& archive, const std::string& destination,
                                  const PackedEntry& entry) {
    // Refused before its data is in memory when the entry says it is larger
    // than any link.
    if (entry.size >= PATH_MAX) {
        Failure(CannotCreate(destination, UnusableLinkText(nullptr, entry.size)));
        return;
    }
    UnzipUserFunctions functions = UnzipFunctions(PrintCallback);
    WithUnpacked(archive.Path(), functions, destination, [&](const char* data, std::uint32_t n) {
        PlaceLink(destination, entry, data, n);
    });
}

void InstallationRun::PlaceLink(const std::string& destination, const PackedEntry& entry,
                                const char* data, std::uint32_t length) {
    if (const std::string why = UnusableLinkText(data, length); !why.empty()) {
        Failure(CannotCreate(destination, why));
        return;
    }
    const std::string text(data, length);
    SweepBeside(destination);
    win::LinkWriter writer;
    if (!writer.Open(destination, text, ".setup-")) {
        Failure(CannotCreateFile(destination, writer.Error()));
        return;
    }
    if (entry.modified) writer.SetFileTime(*entry.modified);
    if (recorder_) recorder_->BeforeLink(destination, writer, text);
    const bool committed = writer.Commit();
    if (recorder_) recorder_->AfterFile(committed);
    if (!committed) Failure("Unable to write file " + destination + ": " + writer.Error());
}

void InstallationRun::UnpackPieceByPiece(const std::string& archive, UnzipUserFunctions& functions,
                                         const std::string& destination, const PackedEntry& entry) {
    // Straight to the destination's new file: memory stays bounded whatever
    // the file's size.
    StreamTarget target(destination, entry, recorder_.get(), Host(), progressBase_);
    const bool unpacked =
        UnzipToStream(archive.c_str(), "*.*", &functions, &StreamTarget::Receive, &target) != 0;
    FinishStream(target, unpacked);
}

void InstallationRun::FinishStream(StreamTarget& target, bool unpacked) {
    const std::string& destination = target.destination;
    std::optional<WriteResult> result = target.failure;
    if (unpacked && !result) {
        result = target.OpenOnce() ? target.writer.Commit() : target.failure;
    }
    if (!result && !unpacked) {
        Failure("Failed to extract file " + destination);
    } else if (result == WriteResult::NotCreated) {
        Failure(CannotCreateFile(destination, target.writer.Error()));
    } else if (result == WriteResult::NotWritten) {
        Failure("Unable to write file " + destination + ": " + target.writer.Error());
    }
}

void InstallationRun::UnpackInMemory(const std::string& archive, UnzipUserFunctions& functions,
                                     const std::string& destination, const PackedEntry& entry) {
    WithUnpacked(archive, functions, destination, [&](const char* data, std::uint32_t n) {
        WriteUnpacked(destination, entry, data, n);
    });
}

void InstallationRun::WithUnpacked(const std::string& archive, UnzipUserFunctions& functions,
                                   const std::string& destination,
                                   const std::function<void(const char*, std::uint32_t)>& use) {
    UnzipMemBuffer buffer{0, nullptr};
    if (Wiz_UnzipToMemory(archive.c_str(), "*.*", &functions, &buffer) == 0) {
        Failure("Failed to extract file " + destination);
        return;
    }
    MemBufferScope freeBuffer(buffer, UzpFreeMemBuffer);
    use(buffer.data, buffer.length);
}

void InstallationRun::WriteUnpacked(const std::string& destination, const PackedEntry& entry,
                                    const char* data, std::uint32_t length) {
    std::string error;
    switch (WriteReplacing(destination, data, length, error, recorder_.get(), entry)) {
        case WriteResult::Written:
            break;
        case WriteResult::NotCreated:
            Failure(CannotCreateFile(destination, error));
            break;
        case WriteResult::NotWritten:
            Failure("Unable to write file " + destination + ": " + error);
            break;
    }
}

// ---- Records unpacked ahead ------------------------------------------------------------

void InstallationRun::StartAhead() {
    StopAhead();
    positionBehind_ = false;
    const unsigned jobs = std::min(Jobs(), 64u);
    // Only records that fit the window are unpacked ahead, and one alone
    // gains nothing from a thread: the run then unpacks as one job does.
    const auto fitting = std::count_if(walk_.files.begin(), walk_.files.end(), [](const auto& f) {
        return f.length <= kRecordWindow && f.size <= kRecordWindow;
    });
    if (jobs <= 1 || registryOnly || fitting < 2) return;
    const int package = win::DescriptorOf(inputFile.Get());
    if (package < 0) return;
    std::vector<InflateAhead::Job> records;
    records.reserve(walk_.files.size());
    for (std::size_t i = 0; i < walk_.files.size(); ++i) {
        const PackedFile& f = walk_.files[i];
        records.push_back({f.offset, f.length, f.size,
                           inputName + " (file record " + std::to_string(i + 1) + ")"});
    }
    // As the run would decide with the record in its buffer: a link is
    // unpacked into memory, one no link can hold is refused by the run.
    auto classify = [](const std::uint8_t* archive, std::size_t size) {
        const PackedEntry entry = ReadPackedEntry(archive, size, size);
        if (!entry.link) return InflateAhead::Kind::File;
        return entry.size >= PATH_MAX ? InflateAhead::Kind::RunHandles : InflateAhead::Kind::Link;
    };
    InflateAhead::Limits limits;
    // Far enough ahead that the workers reach the large records while the run
    // still writes small files (the bytes ahead are bounded all the same).
    limits.records = 256 * std::size_t{jobs};
    limits.largest = kRecordWindow;
    ahead_ = std::make_unique<InflateAhead>(package, std::move(records), static_cast<int>(jobs),
                                            classify, limits);
}

void InstallationRun::StopAhead() {
    ahead_.reset();
    aheadRecord_.reset();
}

bool InstallationRun::TakeAheadRecord() {
    const auto index = static_cast<std::size_t>(fileRecordsRead_);
    AheadRecord taken = ahead_->Take(index);
    if (taken.state != AheadRecord::State::NotRead) {
        const std::size_t size = taken.record.size();
        try {
            GrowRecordBuffer(recordBuffer, recordCapacity, size, size);
        } catch (const std::bad_alloc&) {
            taken.state = AheadRecord::State::NotRead;
        }
        if (taken.state != AheadRecord::State::NotRead) {
            std::memcpy(recordBuffer.get(), taken.record.data(), size);
            recordLength = static_cast<std::uint32_t>(size);
            ++fileRecordsRead_;
            positionBehind_ = true;
            std::vector<std::uint8_t>().swap(taken.record);
            aheadRecord_ = std::move(taken);
            return true;
        }
    }
    if (positionBehind_) {
        // The run reads this one itself, from where it starts.
        std::uint64_t at = 0;
        if (index < walk_.files.size())
            at = walk_.files[index].offset;
        else if (!walk_.files.empty())
            at = walk_.files.back().offset + 4 + walk_.files.back().length;
        LONG high = static_cast<LONG>(at >> 32);
        SetFilePointer(inputFile.Get(), static_cast<LONG>(at & 0xFFFFFFFFu), &high, FILE_BEGIN);
        positionBehind_ = false;
    }
    return false;
}

void InstallationRun::ExtractAhead(const std::string& destination) {
    AheadRecord record = std::move(*aheadRecord_);
    aheadRecord_.reset();
    const PackedEntry entry =
        ReadPackedEntry(recordBuffer.get() + 16, recordLength - 16, recordLength - 16);
    if (!entry.link && KeepsNewerFile(destination)) return;
    // Where the run would have put the archive for the library.
    if (libraryDirectory_.Path().empty()) {
        Failure("Unable to create file " + destination + ": " + libraryDirectory_.Error());
        return;
    }
    std::size_t line = 0;
    auto printUpTo = [&](std::size_t pieces) {
        for (; line < record.lines.size() && record.lines[line].piecesBefore <= pieces; ++line)
            AddLog(libraryDirectory_.Shown(record.lines[line].text));
    };
    if (record.way == AheadRecord::Way::Memory) {
        printUpTo(SIZE_MAX);
        if (!record.unpacked) {
            Failure("Failed to extract file " + destination);
        } else if (entry.link) {
            PlaceLink(destination, entry, record.data.data(),
                      static_cast<std::uint32_t>(record.data.size()));
        } else {
            WriteUnpacked(destination, entry, record.data.data(),
                          static_cast<std::uint32_t>(record.data.size()));
        }
        return;
    }
    // The pieces go to the new file as the library handed them over, its
    // lines among them; a piece that cannot be written stops it there, as it
    // would have stopped the library.
    StreamTarget target(destination, entry, recorder_.get(), Host(), progressBase_);
    const char* at = record.data.data();
    bool stopped = false;
    for (std::size_t i = 0; i < record.pieces.size() && !stopped; ++i) {
        printUpTo(i);
        stopped = StreamTarget::Receive(&target, at, record.pieces[i]) != 0;
        at += record.pieces[i];
    }
    if (!stopped) printUpTo(record.pieces.size());
    FinishStream(target, record.unpacked && !stopped);
}

RecordResult InstallationRun::ReadRecord() {
    HandleRecordFile file(inputFile.Get(), inputName);
    RecordResult r = setup::ReadRecord(file, recordBuffer, recordCapacity, recordLength);
    if (!r.ok()) AddLog(r.message);
    return r;
}

}  // namespace setup
