// Keeps the uninstall record (setup/uninstallrecord.h) of an installation run
// up to date as the run goes.
//
// Each change is written to the record before it is made, and taken back out
// when making it failed: a run that is killed at any moment leaves a record
// that names everything it changed, and at most changes it had not yet made
// (which undoing then finds absent, or not as recorded, and leaves alone).
// A second installation of the same package merges into its record: what it
// changes again keeps what it held before the first installation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "setup/uninstallrecord.h"
#include "win/handles.h"
#include "win/replacefile.h"
#include "win/types.h"

namespace setup {

class RecordKeeper {
public:
    using Log = std::function<void(const std::string&)>;
    // `log` receives a line when the record cannot be read or written (once).
    RecordKeeper(const std::string& packageFile, const std::string& destination, Log log);
    // Writes the record once more without the lines appended to it.
    ~RecordKeeper();
    RecordKeeper(const RecordKeeper&) = delete;
    RecordKeeper& operator=(const RecordKeeper&) = delete;

    // A folder made by the walk: its path and fstat.
    struct MadeFolder {
        std::string path;
        struct stat made;
    };
    // Around making the folders of `path`: those it is about to create, then
    // those that were made (the others are taken back out).
    void BeforeDirectories(const std::string& path);
    void AfterDirectories(const std::vector<MadeFolder>& made);
    // Around creating a key (and its missing parents) below `root`.
    void BeforeKey(HKEY root, const std::string& key);
    void AfterKey(bool created);
    // Around setting a value to `type` and `data`.
    void BeforeValue(HKEY root, const std::string& key, const std::string& name, std::uint32_t type,
                     const std::string& data);
    void AfterValue(bool set);
    // Around putting a complete new file in place at `destination` through
    // `writer` (the file it really writes, its device and inode, the link it
    // went through): its size and SHA-256 (lower-case hexadecimal).
    void BeforeFile(const std::string& destination, const win::FileWriter& writer,
                    std::uint64_t size, const std::string& hash);
    void AfterFile(bool written);
    // Around putting the symbolic link `writer` made, holding `linkText`, in
    // place at `destination`; then AfterFile.
    void BeforeLink(const std::string& destination, const win::LinkWriter& writer,
                    const std::string& linkText);

    // Marks the files this run wrote over in the records of the packages that
    // installed them first as shared (once, at the end: a record is written
    // once however many files it shares). A record that another run holds
    // now is passed over: its files then stay with it.
    void MarkSharedInOthers();

    // At the end of a run that reached its last line, when an earlier
    // installation of the package had the same destination: removes the
    // files and links it made there that this run's file lines no longer name
    // and that still hold what it wrote (setup/upgrade.h), then their folders
    // that the record says the package made, once empty, apart from folders
    // in `dirLines` (the run's dir lines) and above them. `fileDestinations`:
    // the paths of the run's file lines as they were written. Each removal
    // goes to `note` ("Removed obsolete ..."), each file that stays for
    // another reason too; `fail` receives what could not be done. The
    // entries of what went (or was gone already) leave the record.
    void RemoveObsolete(const std::vector<std::string>& fileDestinations,
                        const std::vector<std::string>& dirLines, const Log& note, const Log& fail);

    // Writes the record whole once more (merging the appended lines). Empty
    // when the record names everything this run changed; otherwise why this
    // installation cannot be removed.
    std::string Complete();
    // Whether the package's record file is there (a record left with no
    // entry is removed rather than written).
    bool RecordOnDisk() const { return onDisk_; }

private:
    // Adds or updates `entry` (not yet written).
    void Note(RecordEntry entry);
    // Writes what Note added: appended to the record when it is open, else
    // the whole record.
    void Save();
    // The whole record through the replace-file rules, then opened for
    // appending.
    void Rewrite();
    void Undo(bool succeeded);
    // Notes a file or link that is about to take the place of `existed` one
    // (shared with the packages that claim it too).
    void NoteFile(RecordEntry e, bool existed, const struct stat& made);

    UninstallRecord record_;
    InstallEvent event_;
    Log log_;
    bool enabled_ = true;
    bool eventNoted_ = false;
    bool saveFailed_ = false;
    // Install events in the record before this run.
    std::size_t earlierInstalls_ = 0;
    // Entries left out since the record was last written whole.
    bool dropped_ = false;
    bool onDisk_ = false;
    // The files this run put in place (as the record names them).
    std::set<std::string> written_;
    // Why the record does not hold this run's changes (the last write failed,
    // or it was not kept at all); empty while it does.
    std::string incomplete_;
    // The record, open for appending, and the lines not yet written to it.
    win::UniqueHandle journal_;
    bool journalGrew_ = false;
    std::string appended_;
    // The lines of record_.entries, kept as they change: the record is
    // written after every change, and making it anew each time would cost
    // far more than the change.
    std::vector<std::string> lines_;
    // What the change now being made did to the record, so that it can be
    // taken back out when making the change fails.
    struct Step {
        std::size_t entries = 0;             // entries before it
        std::optional<std::size_t> updated;  // the entry it changed, as it was
        RecordEntry updatedWas;
        bool eventNoted = false;
    };
    std::optional<Step> step_;
    // The paths that other packages' records claim (read once, when this run
    // first writes over an existing file), and those of them this run wrote,
    // by package.
    std::optional<std::unordered_map<std::string, std::vector<std::string>>> claims_;
    std::map<std::string, std::set<std::string>> sharedWith_;
    std::vector<std::string> pendingDirectories_;
    // Every folder on the path of the current dir line, the deepest first.
    std::vector<std::string> pendingFolders_;
};

}  // namespace setup
