/*
 * Runs a script one batch of lines per tick, so that the host can process messages between
 * batches. Tick guards Step, which prepares a run that has not started, acts on a cancel request,
 * runs a batch and then either finishes or asks the host for another tick. Lines that came out of
 * an expansion are traced back to the line they were written as, through maps that ExpandScript
 * fills and SetScriptText clears. The stopped flag ends the chain of ticks, and the destructor
 * deletes the temporary files registered on the way.
 */
#include "setup/run.h"

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <utility>

#include "rtl/stringlist.h"
#include "setup/messagetext.h"
#include "win/error.h"
#include "win/file.h"

namespace setup {

namespace {

// Sets a flag for its lifetime; clears it on every way out, exceptions included.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

std::string AtLine(int index, const std::string& line) {
    return std::to_string(index) + ":" + line;
}

std::string SystemErrorText() { return LastErrorReason(); }

unsigned DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

RunFrame::RunFrame(RunHost& host, std::string inputName)
    : inputName(std::move(inputName)), host_(host) {}

RunFrame::~RunFrame() {
    // The runs have unloaded their libraries by now: their files may go.
    DeleteTempFiles();
    // Cleared if they still point at this frame; another frame that has called
    // ReceiveLibraryOutput since keeps its registration.
    if (callbackLog == this) callbackLog = nullptr;
    if (callbackDirectory == &libraryDirectory_) callbackDirectory = nullptr;
}

void RunFrame::Tick() {
    // Step processes messages, so a tick can arrive while one is still running; it must not start
    // a second batch inside the first.
    if (inTick) return;
    FlagScope guard(inTick);
    if (stopped) return;
    win::ScopedWalkedFolders folders(walkedFolders_);
    try {
        Step();
    } catch (...) {
        host_.HandleException();
    }
}

void RunFrame::Step() {
    if (!started && !Prepare()) return;
    if (cancelRequested) {
        CancelRun();
        return;
    }
    RunBatch();
    if (stopped) return;
    host_.ProcessMessages();
    // Checked again because a handler run by ProcessMessages may have stopped the run; going on
    // would finish it or chain a tick after the stop.
    if (stopped) return;
    if (lineIndex >= ScriptLineCount()) {
        Finish();
        return;
    }
    host_.ChainTick();
}

bool RunFrame::RequestCancel() {
    cancelRequested = true;
    return stopped;
}

ParsedLine RunFrame::ParseLine(int lineNumber, const std::string& line) {
    const bool expanded = lineNumber >= 0 && lineNumber < static_cast<int>(writtenAs_.size()) &&
                          writtenText_.contains(writtenAs_[lineNumber]);
    if (!expanded)
        return setup::ParseLine(lineNumber, line, Variables(),
                                [this](const std::string& message) { AddLog(message); });
    const int written = writtenAs_[lineNumber];
    return setup::ParseLine(
        line, Variables(),
        [this](const std::string& message) {
            // One written line may expand into hundreds that all give the same message; the set
            // lets it through once.
            if (expandedMessages_.insert(message).second) AddLog(message);
        },
        written, writtenText_.at(written));
}

void RunFrame::ExpandScript(std::vector<std::string> lines, std::vector<int> writtenAs,
                            std::unordered_map<int, std::string> writtenText) {
    script_.SetLines(std::move(lines));
    writtenAs_ = std::move(writtenAs);
    writtenText_ = std::move(writtenText);
    expandedMessages_.clear();
}

std::string RunFrame::MessageTail(int index, const std::string& line) const {
    if (index < 0 || index >= static_cast<int>(writtenAs_.size())) return AtLine(index, line);
    const int written = writtenAs_[index];
    const auto text = writtenText_.find(written);
    return AtLine(written, text == writtenText_.end() ? line : text->second);
}

std::string RunFrame::LookupVariable(const std::string& name) const {
    return Variables().Lookup(name);
}

void RunFrame::AddLog(const std::string& line) { host_.AddLog(line); }

void RunFrame::SetScriptText(const std::string& text) {
    script_.SetText(text);
    writtenAs_.clear();
    writtenText_.clear();
    expandedMessages_.clear();
    host_.ScriptLoaded(script_);
}

bool RunFrame::WriteResourceFile(const std::string& resourceName, const std::string& path) {
    std::string error;
    if (!WriteResourceBytes(resourceName, path, error)) {
        AddLog(error);
        return false;
    }
    tempFiles->Add(path);
    return true;
}

void RunFrame::ClearVariables() {
    names->Clear();
    values->Clear();
    variableIndex_.Reset();
}

// The two lists run in parallel: a name and its value share a position, so both must grow
// together.
void RunFrame::AddVariable(const std::string& name, const std::string& value) {
    names->Add(name);
    values->Add(value);
}

void RunFrame::Failure(const std::string& message) {
    AddLog(message);
    ++failures_;
}

void RunFrame::StopCancelled(const std::string& caption) {
    // Set before the message box opens, so that a tick arriving while it is up returns at once.
    stopped = true;
    Host().StopTicks();
    Host().MessageBox("Cancelled", caption);
    if (Host().LogLineCount() > 0)
        Host().OfferClose();
    else
        Host().Terminate();
}

void RunFrame::ReceiveLibraryOutput() {
    callbackLog = this;
    callbackDirectory = &libraryDirectory_;
}

// The first `at` bytes of the buffer are already filled and go out with the first piece; `at` must
// not exceed recordCapacity. With a capacity of 100, at = 10 and left = 250, it reads 90, 100 and
// 60 bytes and writes 100, 100 and 60. With left = 0 nothing is written, not even those first
// bytes.
bool RunFrame::CopyThroughBuffer(std::uint64_t& left, std::uint32_t at, const ReadPiece& read,
                                 const WritePiece& write) {
    while (left > 0) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(left, recordCapacity - at));
        if (!read(recordBuffer.get() + at, n)) return false;
        recordLength = at + n;
        left -= n;
        if (!write(recordBuffer.get(), recordLength)) return false;
        at = 0;
    }
    return true;
}

bool RunFrame::CountLibraryUse() {
    if (++libraryUses < kLibraryUseLimit) return false;
    libraryUses = 0;
    return true;
}

void RunFrame::DeleteTempFiles() {
    if (!tempFiles) return;
    for (const std::string& file : tempFiles->Items()) DeleteFileA(file.c_str());
    tempFiles->Clear();
}

// Adds up how long the values would get without building them, as definitions that use each other
// can double in size at each step. Returns an empty string when the total stays within the limit.
std::string DefinitionSizeProblem(const ScriptLines& script) {
    TStringList names, values;
    const VariableTable none{names, values, nullptr};
    std::unordered_map<std::string, std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (int i = 0; i < script.Count(); ++i) {
        const std::string line = ClipScriptLine(script[i]);
        if (line.find("def") == std::string::npos) continue;
        // Without substitution: the name and value as written.
        const ParsedLine p = ParseLine(i, line, none, [](const std::string&) {});
        if (p.command != "def") continue;
        std::uint64_t size = 0;
        for (std::size_t at = 0; at < p.value.size();) {
            const std::size_t open = p.value.find('<', at);
            const std::size_t close =
                open == std::string::npos ? open : p.value.find('>', open + 1);
            if (close == std::string::npos) {
                size += p.value.size() - at;
                break;
            }
            // A known name counts with its computed size, an unknown one as written, brackets
            // included. If dir has size 10, x<dir>y counts 1 + 10 + 1 = 12; if dir is unknown, 1 +
            // 5 + 1 = 7.
            size += open - at;
            const auto known = sizes.find(p.value.substr(open + 1, close - open - 1));
            size += known != sizes.end() ? known->second : close - open + 1;
            at = close + 1;
        }
        size = std::min<std::uint64_t>(size, kMaxSubstitutedLength);
        // The first definition of a name is the one that counts in lookups,
        // but every definition is kept: all count towards the limit.
        sizes.try_emplace(p.name, size);
        total += size;
        if (total > kDefinitionLimit)
            return "Definitions take more than " + std::to_string(kDefinitionLimit >> 20) +
                   " MiB together by line " + AtLine(i, line);
    }
    return {};
}

}  // namespace setup
