/*
 * Keeps a package's uninstall record in step with an installation while it runs, so that an
 * interrupted run still leaves a record of its changes. A Before call notes a change and saves it
 * ahead of time, and the matching After call takes the note back if the change failed. record_
 * holds the entries, lines_ their text in the same order, and journal_ is the open record file
 * that new lines are appended to. Once the files are written, RemoveObsolete clears away what
 * earlier installs left behind, and Complete writes the merged record and reports whether it could
 * be kept.
 */
#include "setup/recordkeeper.h"

#include <sys/stat.h>

#include <utility>

#include "rtl/sysutils.h"
#include "setup/folders.h"
#include "setup/registrypath.h"
#include "setup/uninstallation.h"
#include "setup/upgrade.h"
#include "win/error.h"
#include "win/file.h"
#include "win/registry.h"

namespace setup {

namespace {

// The levels of a key path, empty ones skipped as the registry skips them.
std::vector<std::string> KeyLevels(const std::string& key) {
    std::vector<std::string> levels;
    std::string level;
    for (char c : key + "\\") {
        if (c != '\\') {
            level += c;
        } else if (!level.empty()) {
            levels.push_back(level);
            level.clear();
        }
    }
    return levels;
}

// The folder that holds `path` ('/' delimited).
std::string ParentFolder(const std::string& path) {
    // Gives an empty string for a path directly under the root: /opt/demo gives /opt, and /opt
    // gives nothing. Loops that climb the tree rely on this to stop.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

bool KeyExists(HKEY root, const std::string& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

}  // namespace

RecordKeeper::RecordKeeper(const std::string& packageFile, const std::string& destination, Log log)
    : log_(std::move(log)) {
    event_ = {RecordDate(), destination.empty() ? std::string() : AbsoluteNativePath(destination),
              AbsoluteNativePath(packageFile)};
    const std::string name = PackageNameOf(packageFile);
    std::string error;
    switch (LoadRecord(name, record_, error)) {
        case LoadResult::Loaded:
            // lines_ must match the entries index by index from the start, as Note and Undo
            // address both with the same number.
            for (const RecordEntry& e : record_.entries) lines_.push_back(e.Line());
            // Counted before this run adds its own event, so RemoveObsolete can tell earlier
            // installs from this one.
            earlierInstalls_ = record_.installs.size();
            onDisk_ = true;
            break;
        case LoadResult::Missing:
            record_ = {};
            record_.name = name;
            break;
        case LoadResult::Damaged:
            // What it holds is kept for the user to look at; this run is not
            // added to it.
            enabled_ = false;
            onDisk_ = true;
            // Complete returns this text as the reason the record is not whole, since every Before
            // call does nothing while enabled_ is false.
            incomplete_ = error;
            log_("Not recording this installation for removal: " + error);
            break;
    }
}

// Merges one entry into the record and queues its line in appended_. Nothing reaches the disk
// until the caller calls Save, so several entries can go out in one write.
void RecordKeeper::Note(RecordEntry entry) {
    // The first entry of a step remembers how the record stood, and later entries join that step
    // until an After call closes it. Undo goes back to this point.
    if (!step_) step_ = Step{record_.entries.size(), std::nullopt, {}, eventNoted_};
    const bool known = record_.Find(entry) != nullptr;
    // A known key or a folder without identity adds nothing new, so no line is queued. An
    // identified folder goes on, because its device and inode still have to be merged.
    if (known && (entry.kind == RecordKind::Key ||
                  (entry.kind == RecordKind::Directory && !entry.identified)))
        return;
    std::optional<RecordEntry> earlier;
    const std::size_t index = record_.Merge(std::move(entry), &earlier);
    // One saved entry is enough for Undo: the steps it can take back that note several entries are
    // for keys and unidentified folders, and those return above when the entry is known.
    if (earlier && !step_->updated) {
        step_->updated = index;
        step_->updatedWas = *earlier;
    }
    const std::string line = record_.entries[index].Line();
    // An index inside lines_ means Merge changed an existing entry, so its text is replaced;
    // otherwise the entry is new and its line goes at the end.
    if (index < lines_.size())
        lines_[index] = line;
    else
        lines_.push_back(line);
    (appended_ += line) += '\n';
    // The run is listed as an install with its first real change, so a run that changes nothing
    // leaves no event.
    if (!eventNoted_) {
        record_.installs.push_back(event_);
        eventNoted_ = true;
        (appended_ += InstallLine(event_)) += '\n';
    }
}

// Covers a run that ends without Complete. After a Complete that wrote the record there is nothing
// left to do, as Rewrite clears journalGrew_ and MarkSharedInOthers empties sharedWith_.
RecordKeeper::~RecordKeeper() {
    // The lines appended during the run are merged into their entries.
    if (journal_.Valid() && journalGrew_) Rewrite();
    MarkSharedInOthers();
}

void RecordKeeper::MarkSharedInOthers() {
    for (const auto& [package, paths] : sharedWith_) {
        RecordLock lock;
        std::string error;
        // Tried once: a record in use by another run now keeps its files.
        if (!lock.Acquire(
                package, nullptr, [] { return false; }, error))
            continue;
        // Loaded only once the lock is held, so that the save below does not overwrite a change
        // made by another run in between.
        UninstallRecord other;
        if (LoadRecord(package, other, error) != LoadResult::Loaded) continue;
        bool changed = false;
        for (RecordEntry& e : other.entries) {
            if (e.kind != RecordKind::File || e.shared || paths.count(e.path) == 0) continue;
            // The same pair of flags that NoteFile sets on this package's entry, so both records
            // describe the file alike.
            e.shared = true;
            e.replaced = false;
            changed = true;
        }
        if (changed) SaveRecord(other, error);
    }
    sharedWith_.clear();
}

std::string RecordKeeper::Complete() {
    if (!enabled_) return incomplete_;
    if (!eventNoted_) return {};  // nothing changed, nothing to remove
    // A rewrite is also the second chance for a save that failed earlier: when it succeeds it
    // clears incomplete_, and the run ends with a whole record.
    if (!incomplete_.empty() || dropped_ || (journal_.Valid() && journalGrew_)) Rewrite();
    MarkSharedInOthers();
    return incomplete_;
}

// Brings the disk up to date with the queued lines. The first save of a run has no journal yet and
// so goes through Rewrite, which opens it.
void RecordKeeper::Save() {
    if (appended_.empty()) return;
    if (journal_.Valid()) {
        DWORD written = 0;
        const auto size = static_cast<DWORD>(appended_.size());
        // After a short write the file may end in half a line, so this falls through to Rewrite,
        // which writes the text from lines_ instead of appending again.
        if (WriteFile(journal_.Get(), appended_.data(), size, &written, nullptr) &&
            written == size) {
            appended_.clear();
            journalGrew_ = true;
            return;
        }
    }
    Rewrite();
}

void RecordKeeper::Rewrite() {
    // The queued lines can be dropped because lines_ and record_ already contain them.
    appended_.clear();
    // The handle is closed before the file is deleted or written anew, and a fresh one is opened
    // once the new text is saved.
    journal_.Reset();
    journalGrew_ = false;
    dropped_ = false;
    std::string error;
    if (lines_.empty()) {
        // Nothing to undo: a record without entries would list an
        // installation that has nothing to remove.
        if (DeleteRecord(record_.name, error)) {
            incomplete_.clear();
            onDisk_ = false;
            return;
        }
        incomplete_ = "the uninstall record " + error + " could not be removed";
        if (!saveFailed_) log_("Unable to remove the uninstall record " + error);
        saveFailed_ = true;
        return;
    }
    std::string text = record_.HeaderText();
    for (const std::string& line : lines_) (text += line) += '\n';
    if (SaveRecordText(record_.name, text, error)) {
        incomplete_.clear();
        onDisk_ = true;
        // Each later change is one line appended: writing the whole record
        // anew for every file would cost more than installing the file.
        const std::string path = RecordPath(record_.name);
        journal_.Reset(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // INVALID_SET_FILE_POINTER can also be the low half of a valid position, so GetLastError
        // decides. Without a journal each later Save writes the whole record, which is slower but
        // loses nothing.
        if (journal_.Valid() &&
            SetFilePointer(journal_.Get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
            GetLastError() != ERROR_SUCCESS)
            journal_.Reset();
        return;
    }
    incomplete_ = "the uninstall record " + error + " could not be written";
    // Logged once per run; otherwise a full disk would repeat the message for every file.
    if (saveFailed_) return;
    saveFailed_ = true;
    log_("Unable to write the uninstall record " + error);
}

// Closes the current step, first restoring the record to the start of that step if the change
// failed. Without an open step it does nothing, so After calls need no check of enabled_.
void RecordKeeper::Undo(bool succeeded) {
    if (!succeeded && step_) {
        // With 5 entries at the start of the step and 2 noted since, both lists are cut from 7
        // back to 5.
        record_.Truncate(step_->entries);
        lines_.resize(step_->entries);
        if (step_->updated) {
            record_.entries[*step_->updated] = step_->updatedWas;
            lines_[*step_->updated] = step_->updatedWas.Line();
        }
        // The event goes too if this step brought it in, so a run whose only change failed is not
        // listed as an install.
        if (eventNoted_ && !step_->eventNoted) {
            record_.installs.pop_back();
            eventNoted_ = false;
        }
        // The lines of the step may already be on disk, and appending cannot take them back.
        Rewrite();
    }
    step_.reset();
}

// Notes the folders about to be made, before they exist. For /opt/demo/bin with only /opt present,
// pendingFolders_ gets all three levels, while /opt/demo and then /opt/demo/bin are noted as
// missing.
void RecordKeeper::BeforeDirectories(const std::string& path) {
    pendingDirectories_.clear();
    pendingFolders_.clear();
    if (!enabled_ || path.empty()) return;
    for (std::string dir = AbsoluteNativePath(path); dir.size() > 1;) {
        pendingFolders_.push_back(dir);
        const std::size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        dir.erase(slash);
    }
    // The folders the walk will make: the path and each missing parent.
    std::vector<std::string> missing;
    for (std::string dir = AbsoluteNativePath(path); dir.size() > 1 && !IsDirectory(dir);) {
        missing.push_back(dir);
        const std::size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        dir.erase(slash);
    }
    if (missing.empty()) return;
    // Walked backwards to put the outermost folder first; AfterDirectories compares this order
    // with that of the folders really made.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        RecordEntry e;
        e.kind = RecordKind::Directory;
        e.path = *it;
        Note(e);
        // Added even when Note skipped a known folder, because the comparison in AfterDirectories
        // needs the full list.
        pendingDirectories_.push_back(*it);
    }
    Save();
}

void RecordKeeper::AfterDirectories(const std::vector<MadeFolder>& made) {
    if (!enabled_) return;
    // Folders foreseen but not made by this run (another made one first, or
    // making it failed) are not this run's to remove.
    std::vector<std::string> madePaths;
    for (const MadeFolder& m : made) madePaths.push_back(m.path);
    // A difference in content or order takes back the whole step; the folders really made are then
    // noted again below, this time with their identity.
    if (step_ && madePaths != pendingDirectories_) Undo(false);
    step_.reset();
    auto note = [this](const std::string& path, const struct stat& st) {
        RecordEntry e;
        e.kind = RecordKind::Directory;
        e.path = path;
        e.identified = true;
        e.device = st.st_dev;
        e.inode = st.st_ino;
        e.owner = st.st_uid;
        Note(e);
    };
    for (const MadeFolder& m : made) note(m.path, m.made);
    // Folders on the way that another package's installation made are this
    // one's too from now on: the last removal that claims one takes it.
    bool shared = false;
    // Loaded on first need and then kept for the run, shared with NoteFile.
    if (!claims_) claims_ = ClaimsOfOthers(record_.name);
    for (const std::string& folder : pendingFolders_) {
        RecordEntry probe;
        probe.kind = RecordKind::Directory;
        probe.path = folder;
        struct stat st;
        // Taken over only if another package claims the folder, this record lacks it and it is a
        // real directory; lstat does not follow a symbolic link, so a link is passed over.
        if (!claims_->contains(ClaimKey(RecordKind::Directory, folder)) ||
            record_.Find(probe) != nullptr || ::lstat(folder.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        note(folder, st);
        shared = true;
    }
    // These folders exist already, so the step closes without an Undo. Left open, it would be
    // joined by the next change, and a failure there would take them out of the record.
    step_.reset();
    if (!made.empty() || shared) Save();
}

void RecordKeeper::BeforeKey(HKEY root, const std::string& key) {
    if (!enabled_) return;
    std::string path;
    bool noted = false;
    for (const std::string& level : KeyLevels(key)) {
        path += (path.empty() ? "" : "\\") + level;
        // With Software present, Software\Demo\Run notes Software\Demo and then Software\Demo\Run.
        // Both belong to one step, so AfterKey takes them back together.
        if (KeyExists(root, path)) continue;
        RecordEntry e;
        e.kind = RecordKind::Key;
        e.root = RootKeyName(root);
        e.path = path;
        Note(e);
        noted = true;
    }
    if (noted) Save();
}

void RecordKeeper::AfterKey(bool created) { Undo(created); }

void RecordKeeper::BeforeValue(HKEY root, const std::string& key, const std::string& name,
                               std::uint32_t type, const std::string& data) {
    if (!enabled_) return;
    RecordEntry e;
    e.kind = RecordKind::Value;
    e.root = RootKeyName(root);
    e.path = key;
    e.valueName = name;
    e.type = type;
    // Long data is kept as a hash, which is enough to recognise the value later but not to restore
    // it.
    if (data.size() > kValueKeptWhole)
        e.dataHash = DataHash(data);
    else
        e.data = data;
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle) == ERROR_SUCCESS) {
        DWORD previousType = 0, size = 0;
        // The old value has to be read before the new one is set, as it is gone afterwards. This
        // first query asks for the size alone.
        if (RegQueryValueExA(handle, name.c_str(), nullptr, &previousType, nullptr, &size) ==
            ERROR_SUCCESS) {
            std::string previous(size, '\0');
            if (RegQueryValueExA(handle, name.c_str(), nullptr, &previousType,
                                 reinterpret_cast<BYTE*>(previous.data()),
                                 &size) == ERROR_SUCCESS) {
                // The second query reports the bytes really copied, which can be fewer than the
                // first one announced.
                previous.resize(size);
                e.hadPrevious = true;
                e.previousType = previousType;
                e.previousData = previous;
            }
        }
        RegCloseKey(handle);
    }
    Note(e);
    Save();
}

void RecordKeeper::AfterValue(bool set) { Undo(set); }

void RecordKeeper::BeforeFile(const std::string& destination, const win::FileWriter& writer,
                              std::uint64_t size, const std::string& hash) {
    if (!enabled_) return;
    RecordEntry e;
    e.kind = RecordKind::File;
    // The file really written: removal finds it there, and leaves the link
    // that led to it (the link is not the installation's).
    e.path = writer.Target();
    if (writer.ThroughLink()) e.via = AbsoluteNativePath(destination);
    e.size = size;
    e.hash = hash;
    NoteFile(std::move(e), writer.Existed(), writer.Written());
}

void RecordKeeper::BeforeLink(const std::string& destination, const win::LinkWriter& writer,
                              const std::string& linkText) {
    if (!enabled_) return;
    RecordEntry e;
    e.kind = RecordKind::File;
    e.link = true;
    e.linkText = linkText;
    e.path = writer.Target();
    if (writer.ThroughLink()) e.via = AbsoluteNativePath(destination);
    // Size and hash describe the text of the link, not the file it points to: the text ../lib/x
    // gives a size of 8.
    e.size = linkText.size();
    e.hash = DataHash(linkText);
    NoteFile(std::move(e), writer.Existed(), writer.Written());
}

// Common end of BeforeFile and BeforeLink. The identity comes from the file the writer has made,
// so the entry is complete before the outcome is known.
void RecordKeeper::NoteFile(RecordEntry e, bool existed, const struct stat& made) {
    e.replaced = existed;
    if (e.replaced) {
        // A file that another package installed: shared with it, so that
        // neither removal takes it while the other still needs it.
        if (!claims_) claims_ = ClaimsOfOthers(record_.name);
        if (const auto it = claims_->find(ClaimKey(RecordKind::File, e.path));
            it != claims_->end()) {
            e.shared = true;
            e.replaced = false;
            // Remembered for MarkSharedInOthers, which updates the records of those packages at
            // the end of the run.
            for (const std::string& other : it->second) sharedWith_[other].insert(e.path);
        }
    }
    // RemoveObsolete counts these paths as installed, which protects a file reached through a link
    // under its real path.
    written_.insert(e.path);
    e.identified = true;
    e.device = made.st_dev;
    e.inode = made.st_ino;
    e.owner = made.st_uid;
    Note(e);
    Save();
}

void RecordKeeper::AfterFile(bool written) { Undo(written); }

// Removes what earlier installs to the same destination left and this run did not install. Call it
// after the files are written, when written_ is full, and with no step open, since the entry
// numbers change here.
void RecordKeeper::RemoveObsolete(const std::vector<std::string>& fileDestinations,
                                  const std::vector<std::string>& dirLines, const Log& note,
                                  const Log& fail) {
    if (!enabled_ || !InstalledThereBefore(record_, earlierInstalls_, event_.destination)) return;
    std::set<std::string> installed = InstalledPaths(fileDestinations);
    installed.insert(written_.begin(), written_.end());
    const std::vector<std::size_t> obsolete =
        ObsoleteEntries(record_, earlierInstalls_, event_.destination, installed);
    if (obsolete.empty()) return;
    // Taken anew, so that removal goes by the claims of other packages as they stand now and not
    // as claims_ found them earlier.
    const RecordClaims claims = ClaimsOfOthers(record_.name);
    // The closing slash keeps /opt/application from passing as part of /opt/app. The root already
    // ends in one.
    const std::string destination =
        event_.destination == "/" ? event_.destination : event_.destination + "/";
    std::set<std::size_t> gone;
    // The folders of the files removed, deepest first.
    std::set<std::string, std::greater<>> folders;
    for (const std::size_t i : obsolete) {
        const RecordEntry& e = record_.entries[i];
        const RecordRemoval removal =
            e.link ? RemoveRecordedLink(e, claims) : RemoveRecordedFile(e, claims);
        switch (removal.result) {
            case RecordRemoval::Result::Removed:
                note("Removed obsolete " + e.path);
                [[fallthrough]];
            // A file that had already vanished is treated like a removed one: its entry goes, and
            // its folders become candidates.
            case RecordRemoval::Result::Gone:
                gone.insert(i);
                // For /opt/app/share/doc/a.txt this collects /opt/app/share/doc and
                // /opt/app/share. It stops at /opt/app, which is shorter than the prefix
                // /opt/app/, so the destination itself is not a candidate.
                for (std::string folder = ParentFolder(e.path);
                     folder.size() > destination.size() && folder.starts_with(destination);
                     folder = ParentFolder(folder))
                    folders.insert(folder);
                break;
            case RecordRemoval::Result::Kept:
            case RecordRemoval::Result::NotEmpty:
                note("Kept obsolete " + e.path + ": " + removal.why);
                break;
            case RecordRemoval::Result::Failed:
                fail(removal.why);
                break;
        }
    }
    // A folder that a dir line of this run names, or that holds one, stays.
    auto named = [&dirLines](const std::string& folder) {
        for (const std::string& line : dirLines)
            if (line == folder || line.starts_with(folder + "/")) return true;
        return false;
    };
    // In descending order a folder comes before its parent, whose path is a prefix of its own, so
    // a parent emptied by the step before can go as well.
    for (const std::string& folder : folders) {
        RecordEntry probe;
        probe.kind = RecordKind::Directory;
        probe.path = folder;
        const RecordEntry* entry = record_.Find(probe);
        // A folder missing from the record was not noted as made by this package and is left
        // alone.
        if (entry == nullptr || named(folder)) continue;
        const RecordRemoval removal = RemoveRecordedFolder(*entry, claims);
        if (removal.result == RecordRemoval::Result::Removed)
            note("Removed obsolete folder " + folder);
        else if (removal.result == RecordRemoval::Result::Failed)
            fail(removal.why);
        // The entry's offset in the vector is its index. This holds because entries are not moved
        // until the loop is over.
        if (removal.result == RecordRemoval::Result::Removed ||
            removal.result == RecordRemoval::Result::Gone)
            gone.insert(static_cast<std::size_t>(entry - record_.entries.data()));
    }
    if (gone.empty()) return;
    // The record without them, its index built anew.
    std::vector<RecordEntry> kept;
    // With five entries and 1 and 3 gone, entries 0, 2 and 4 move over in their old order.
    for (std::size_t i = 0; i < record_.entries.size(); ++i)
        if (!gone.contains(i)) kept.push_back(std::move(record_.entries[i]));
    record_.Truncate(0);
    lines_.clear();
    for (RecordEntry& e : kept) {
        lines_.push_back(e.Line());
        record_.entries.push_back(std::move(e));
    }
    // Appended lines cannot express a removal, so this flag makes Complete write the whole record.
    // If no entries are left, Rewrite deletes it instead.
    dropped_ = true;
    if (!eventNoted_) {
        // Removing is a change of this run too.
        record_.installs.push_back(event_);
        eventNoted_ = true;
    }
}

}  // namespace setup
