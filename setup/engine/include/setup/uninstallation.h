// The uninstall run: the record of a package's installations
// (setup/uninstallrecord.h) undone entry by entry, last change first.
//
// A file goes only while it holds what was installed, and never when it took
// the place of an earlier file (a symbolic link likewise, only while it still
// points where it pointed); a folder goes when it is empty, a key when it
// has neither sub-keys nor values; a value gets back what it held before, or
// goes when it was new, and only while it holds what was set. What stays is
// said in the log. A cancelled run leaves the record naming what was not yet
// undone; entries that failed stay in it, and a record with nothing left is
// removed.
//
// While the run goes the record is rewritten at most every half second, not
// after every entry (which for n entries would write n * n lines). A run
// killed in between leaves a record that still names what it undid since the
// last rewrite. A later run finds those entries undone already and leaves
// them so: a removed file, folder, key or new value is gone already; a value
// given back its earlier data no longer holds what was installed, so it is
// not touched again. Entries are still undone last first, so what the killed
// run did not reach is undone in the same order as without the kill.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "setup/run.h"
#include "setup/uninstallrecord.h"
#include "win/types.h"

namespace setup {

// What became of one recorded file or folder that was to be taken away.
struct RecordRemoval {
    enum class Result {
        Removed,
        Gone,      // not there any more
        Kept,      // not what the installation made, or still needed: `why` says which
        NotEmpty,  // a folder that holds something
        Failed,    // `why` is the whole message
    };
    Result result = Result::Removed;
    std::string why;
};
// Which packages other than the one at hand claim each path (ClaimsOfOthers).
using RecordClaims = std::unordered_map<std::string, std::vector<std::string>>;
// Removes the file of a record's entry while it is still what the
// installation wrote (the same object, size and SHA-256), neither replaced
// an earlier file nor is claimed by another package.
RecordRemoval RemoveRecordedFile(const RecordEntry& entry, const RecordClaims& claims);
// Removes the symbolic link of a record's link entry while it is the link
// the installation made and still holds the text it was made with, neither
// replaced an earlier file nor is claimed by another package.
RecordRemoval RemoveRecordedLink(const RecordEntry& entry, const RecordClaims& claims);
// Removes the folder of a record's entry while it is the folder the
// installation made, empty, and not claimed by another package.
RecordRemoval RemoveRecordedFolder(const RecordEntry& entry, const RecordClaims& claims);

class UninstallRun : public RunFrame {
public:
    // `packageName`: the name the record is kept under (the package file's
    // name without extension).
    UninstallRun(RunHost& host, std::string packageName);
    // A run ended before it finished (its window closed) writes what is left.
    ~UninstallRun() override;

    enum class Outcome {
        NotStarted,
        Running,
        Finished,
        Cancelled,
        // No record, a damaged record, or nothing in it: nothing was changed.
        NothingDone,
    };
    Outcome CurrentOutcome() const { return outcome_; }

protected:
    bool Prepare() override;
    void CancelRun() override;
    void RunBatch() override;
    void Finish() override;

private:
    // Tests read and set the state through it (tests/support/run_test_peer.h).
    friend class RunTestPeer;

    // Undoes one entry, logging what happened; false when it failed and
    // stays in the record.
    bool Undo(const RecordEntry& entry);
    bool UndoFile(const RecordEntry& entry);
    // A link goes only while it is the link the installation made and holds
    // the text it was made with.
    bool UndoLink(const RecordEntry& entry);
    // Logs what became of a file, link or (`folder`) folder to undo; false
    // when it failed.
    bool ReportRemoval(const RecordEntry& entry, const RecordRemoval& removal, bool folder);
    bool UndoDirectory(const RecordEntry& entry);
    bool UndoKey(const RecordEntry& entry);
    bool UndoValue(const RecordEntry& entry);
    // Writes what is left of the record (or removes it when nothing is); a
    // failure goes to the log when `report`.
    void SaveRemaining(bool report = true);

    // Keys opened on the way to keys being undone, by root and lower-case path.
    class KeyCache {
    public:
        ~KeyCache();
        // The key of the first `count` levels below `root` (root itself for 0).
        LSTATUS Open(HKEY root, const std::string& rootName, const std::vector<std::string>& levels,
                     std::size_t count, HKEY& key);
        // Closes the key of all `levels`, before it is deleted.
        void Forget(const std::string& rootName, const std::vector<std::string>& levels);
        void Clear();

    private:
        std::unordered_map<std::string, HKEY> open_;
    };

    Outcome outcome_ = Outcome::NotStarted;
    KeyCache keys_;
    // Held from before the record is read to its last write.
    RecordLock recordLock_;
    UninstallRecord record_;
    // The files that other packages' records claim as well, and by whom.
    RecordClaims claims_;
    // The entries in the order they are undone.
    std::vector<RecordEntry> undoOrder_;
    // Their lines in the record.
    std::vector<std::string> undoLines_;
    // Entries whose undoing failed, in the order they were tried.
    std::vector<RecordEntry> failedEntries_;
    bool saveFailed_ = false;
    // Entries undone since the record was last written, and when that was.
    bool unsaved_ = false;
    std::chrono::steady_clock::time_point savedAt_;
};

}  // namespace setup
