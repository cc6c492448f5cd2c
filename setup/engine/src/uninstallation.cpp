/*
 * Takes back an installation by undoing its recorded entries last to first, touching a thing just
 * as far as it still looks the way the record describes it. Prepare locks and loads the record and
 * builds the undo list, RunBatch works through it piece by piece, and Finish or CancelRun writes
 * down what is left. The RemoveRecorded functions judge files, links and folders without the run's
 * state; ReportRemoval turns their results into a log line and a yes or no. A no keeps the entry
 * in the record for a later run, a yes drops it.
 */
#include "setup/uninstallation.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

#include "rtl/sysutils.h"
#include "setup/folders.h"
#include "setup/leftovers.h"
#include "setup/registrypath.h"
#include "setup/sha256.h"
#include "win/error.h"
#include "win/file.h"
#include "win/filesystem.h"
#include "win/handles.h"
#include "win/registry.h"
#include "win/replacefile.h"
#include "win/walk.h"

namespace setup {

namespace {

// Size and SHA-256 of an open regular file; false with `error` when it
// cannot be read.
bool HashFile(int fd, std::uint64_t& size, std::string& hash, std::string& error) {
    // The size is counted from the bytes read, not taken from the file's status, so size and hash
    // describe the same bytes. `hash` is set just on success; an empty file gives size 0 and the
    // digest of no bytes.
    auto& fs = win::Files();
    Sha256 digest;
    size = 0;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t got = fs.Read(fd, chunk.data(), chunk.size());
        // A read broken off by a signal has delivered nothing, so it is repeated rather than
        // reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = win::ErrorReason(win::ErrorFromErrno(errno));
            return false;
        }
        if (got == 0) break;
        digest.Update(chunk.data(), static_cast<std::size_t>(got));
        size += static_cast<std::uint64_t>(got);
    }
    hash = digest.HexDigest();
    return true;
}

// Whether the object behind `st` is the one the entry recorded.
bool SameObject(const RecordEntry& e, const struct stat& st) {
    // An entry without identity matches whatever stands there, which leaves the decision to the
    // caller's other checks. The owner is compared too, because a file system may give the inode
    // number of a deleted file to a new one made by another user.
    return !e.identified || (static_cast<std::uint64_t>(st.st_dev) == e.device &&
                             static_cast<std::uint64_t>(st.st_ino) == e.inode &&
                             static_cast<std::uint32_t>(st.st_uid) == e.owner);
}

// The walk to an entry's folder: an entry that names the object it made was
// recorded with every link resolved, so no link is followed on its way (one
// there now was put there since); an entry of an earlier record follows the
// links that the writing rules follow.
win::WalkOptions WalkFor(const RecordEntry& e) {
    win::WalkOptions options;
    options.followLinks = !e.identified;
    return options;
}

// Holds an open key for its scope.
class KeyScope {
public:
    // The handle starts out null, so leaving the scope before a key was opened closes nothing.
    ~KeyScope() {
        if (handle != nullptr) RegCloseKey(handle);
    }
    HKEY handle = nullptr;
};

// How long undone entries may stay named in the record while the run goes.
constexpr std::chrono::milliseconds kSaveInterval{500};

}  // namespace

UninstallRun::UninstallRun(RunHost& host, std::string packageName)
    : RunFrame(host, std::move(packageName)) {}

// A run dropped midway still writes down what it has undone since the last save; the false keeps a
// failed save from calling Failure.
UninstallRun::~UninstallRun() {
    // The host may be half gone: nothing is logged.
    if (unsaved_) SaveRemaining(false);
}

// Returns true just when there are entries to undo and the run is set to its first one. The lock
// is taken before the record is read, so that no other holder of it changes the record between
// this reading and the later saves.
bool UninstallRun::Prepare() {
    // Ends the run before any entry has been undone. It returns false so that each place that
    // gives up can return its result directly.
    auto cannotStart = [this](const std::string& text) {
        Host().StopTicks();
        stopped = true;
        outcome_ = Outcome::NothingDone;
        Host().MessageBox(text, "Error");
        Host().Terminate();
        return false;
    };
    if (inputName.empty()) return cannotStart("No package named to uninstall");
    std::string error;
    // An installation or removal of the same package that is running now
    // finishes first; Cancel ends the wait with nothing changed.
    if (!recordLock_.Acquire(
            inputName,
            [&] {
                Host().ShowProgress(true);
                AddLog("Waiting for another installation of " + inputName + " to finish...");
            },
            [&] {
                Host().ProcessMessages();
                return !CancelRequested();
            },
            error)) {
        // Acquire leaves the error empty in one case, when the second callback ended the wait;
        // that is a cancelled run, not one that could not start.
        if (error.empty()) {
            started = true;
            outcome_ = Outcome::Cancelled;
            StopCancelled("Setup");
            return false;
        }
        return cannotStart("Cannot uninstall " + inputName + ": " + error +
                           "; nothing was changed");
    }
    switch (LoadRecord(inputName, record_, error)) {
        case LoadResult::Missing:
            // A run killed between removing its record and the folder left the
            // folder (and perhaps a record it was rewriting): tidied here.
            DeleteRecord(inputName, error, &recordLock_);
            return cannotStart("No installation of " + inputName + " is recorded (" +
                               RecordPath(inputName) + " does not exist)");
        // A record that cannot be read in full is neither changed nor removed, and nothing is
        // undone from a part of it.
        case LoadResult::Damaged:
            return cannotStart("Cannot uninstall " + inputName + ": " + error +
                               "; nothing was changed");
        case LoadResult::Loaded:
            break;
    }
    // Read once for the whole run: what another package records after this point is not seen by
    // the removals. The package's own record is left out, or its files would count as still in
    // use.
    claims_ = ClaimsOfOthers(inputName);
    // A header without entries leaves nothing to undo, so the record goes as well, under the lock
    // held since above.
    if (record_.entries.empty()) {
        DeleteRecord(inputName, error, &recordLock_);
        return cannotStart("Nothing to uninstall: the record of " + inputName + " is empty");
    }

    // Last recorded, first undone: a folder recorded before the files in it comes up after them,
    // when it can be empty. Record A, B, C gives the undo order C, B, A.
    undoOrder_.assign(record_.entries.rbegin(), record_.entries.rend());
    std::string lines;
    for (const RecordEntry& e : undoOrder_) {
        // Position i in undoLines_ is the text of undoOrder_[i], kept so that SaveRemaining need
        // not format the entries again at each save; lineIndex counts in both.
        undoLines_.push_back(e.Line());
        lines += undoLines_.back() + "\n";
    }
    SetScriptText(lines);
    started = true;
    stopped = false;
    lineIndex = 0;
    failures_ = 0;
    outcome_ = Outcome::Running;
    savedAt_ = std::chrono::steady_clock::now();
    Host().ProgressRange(ScriptLineCount() - 1);
    // Links are counted here too, since their entries have the kind File with `link` set, and
    // RunBatch announces them in the same way.
    Host().ProgressTotals(static_cast<std::uint64_t>(std::count_if(
                              undoOrder_.begin(), undoOrder_.end(),
                              [](const RecordEntry& e) { return e.kind == RecordKind::File; })),
                          0);
    Host().ShowProgress(true);
    AddLog("Removing " + inputName);
    return true;
}

// Writes the record first, so that it names what is still installed before the run is marked as
// cancelled. Entries already undone stay undone.
void UninstallRun::CancelRun() {
    if (unsaved_) SaveRemaining();
    outcome_ = Outcome::Cancelled;
    StopCancelled("Setup");
}

// Undoes entries until one file or link has been handled, then returns, so that the caller gets
// control back between files; entries of other kinds are done on the way. With key, value, file,
// folder to undo, the first call takes three and the second the folder. Once lineIndex has reached
// the end, a call does nothing.
void UninstallRun::RunBatch() {
    const int count = static_cast<int>(undoOrder_.size());
    while (lineIndex < count) {
        Host().ProgressPosition(lineIndex);
        const RecordEntry& entry = undoOrder_[lineIndex];
        const bool file = entry.kind == RecordKind::File;
        if (file) Host().ProgressFile(entry.path);
        // Stays false when Undo throws, so an entry that broke off midway is kept in the record
        // like one that failed.
        bool undone = false;
        try {
            undone = Undo(entry);
        } catch (const std::exception& e) {
            Failure(std::string(e.what()) + " while undoing " + entry.Shown());
        }
        if (!undone) failedEntries_.push_back(entry);
        // Moves on before a save: SaveRemaining writes the entries from lineIndex on and then the
        // failed ones, so with the old index a failed entry would be written twice and an undone
        // one once more.
        ++lineIndex;
        unsaved_ = true;
        // Saving by time spares a rewrite of the whole record for each entry. A run killed in
        // between leaves some undone entries named; the next run finds those files gone and those
        // values back at their earlier data.
        if (std::chrono::steady_clock::now() - savedAt_ >= kSaveInterval) SaveRemaining();
        if (file) return;
    }
}

// With the list worked through, the save here either deletes the record or leaves just the failed
// entries in it for another run.
void UninstallRun::Finish() {
    if (unsaved_) SaveRemaining();
    stopped = true;
    Host().StopTicks();
    AddLog("");
    AddLog("Finished!");
    Host().ProgressFile("");
    Host().OfferClose();
    outcome_ = Outcome::Finished;
}

// Rewrites the record to hold what still has to be undone, or deletes it when that is nothing.
// With `report` false a failed save stays silent.
void UninstallRun::SaveRemaining(bool report) {
    unsaved_ = false;
    // Set before the outcome is known, so a save that fails during the run is not tried again at
    // once but after the interval, when another entry has been handled.
    savedAt_ = std::chrono::steady_clock::now();
    // Not yet undone, then failed, each in the order of the record.
    std::string text = record_.HeaderText();
    // undoLines_ runs backwards, so counting down restores the order of the record. Record A, B,
    // C, D is undone as D, C, B, A; with D failed and C undone, lineIndex is 2 and the loop writes
    // index 3 (A) and 2 (B), then the failed D follows.
    for (auto i = static_cast<int>(undoLines_.size()) - 1; i >= lineIndex; --i)
        (text += undoLines_[i]) += '\n';
    for (auto it = failedEntries_.rbegin(); it != failedEntries_.rend(); ++it)
        (text += it->Line()) += '\n';
    const bool empty = lineIndex >= static_cast<int>(undoLines_.size()) && failedEntries_.empty();
    std::string error;
    const bool saved = empty ? DeleteRecord(inputName, error, &recordLock_)
                             : SaveRecordText(inputName, text, error);
    // A failed save is reported once in a run; later ones are still tried but fail quietly.
    if (saved || saveFailed_ || !report) return;
    saveFailed_ = true;
    Failure("Unable to write the uninstall record " + error);
}

// True means that the entry needs no more work and may leave the record, which includes things
// found gone or kept on purpose; false keeps it for another run.
bool UninstallRun::Undo(const RecordEntry& entry) {
    switch (entry.kind) {
        case RecordKind::File:
            return entry.link ? UndoLink(entry) : UndoFile(entry);
        case RecordKind::Directory:
            return UndoDirectory(entry);
        case RecordKind::Key:
            return UndoKey(entry);
        case RecordKind::Value:
            return UndoValue(entry);
    }
    return true;
}

namespace {

// Walks to the folder of a recorded file or link: nothing when `walked`
// then holds it, else what that means for the removal.
std::optional<RecordRemoval> ReachRecorded(const RecordEntry& e, win::WalkedName& walked) {
    using Result = RecordRemoval::Result;
    win::WalkResult walk;
    if (win::WalkToName(e.path, false, WalkFor(e), walked, walk)) return std::nullopt;
    // Without its folder the entry has nothing to be removed, which counts as done. A walk that
    // broke off with an error says nothing about the file, so that entry stays in the record; for
    // other stops the walk's own reason is handed on and the entry is given up.
    if (walk.stop == win::WalkStop::Missing) return RecordRemoval{Result::Gone, {}};
    if (walk.stop == win::WalkStop::Failed)
        return RecordRemoval{Result::Failed, "Unable to reach " + e.path + ": " + walk.why};
    return RecordRemoval{Result::Kept, walk.why};
}

// Removes `name` from `dir` while the name still leads to the object `st`
// describes (just checked); `other` says why it is kept when not.
RecordRemoval UnlinkWhileStill(int dir, const char* name, const struct stat& st,
                               const std::string& path, const char* other) {
    using Result = RecordRemoval::Result;
    auto& fs = win::Files();
    // The earlier checks took time in which the name could have been given to another file. Unlink
    // works on names, so device and inode are compared right before it; a name that cannot be
    // looked up counts as changed.
    struct stat named;
    if (fs.StatAt(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino)
        return {Result::Kept, other};
    if (fs.UnlinkAt(dir, name, 0) != 0)
        return {Result::Failed,
                "Unable to remove " + path + ": " + win::ErrorReason(win::ErrorFromErrno(errno))};
    return {Result::Removed, {}};
}

}  // namespace

// Removes the file just if it is still what the record describes, with the costly reading of its
// contents after the cheaper tests. Kept is a final answer that lets the entry go, while Failed
// asks for another try, so a condition that may pass, such as a lock, is given as Failed.
RecordRemoval RemoveRecordedFile(const RecordEntry& e, const RecordClaims& claims) {
    using Result = RecordRemoval::Result;
    const std::string& path = e.path;
    auto& fs = win::Files();
    win::WalkedName walked;
    if (const std::optional<RecordRemoval> unreached = ReachRecorded(e, walked)) return *unreached;
    const int dir = walked.dir.Get();
    const char* name = walked.name.c_str();
    // O_NOFOLLOW makes a symbolic link fail to open instead of leading to its target, and
    // O_NONBLOCK keeps the open from waiting on a FIFO. The checks that follow use this
    // descriptor, so they concern one object even if the name changes meanwhile.
    const win::UniqueFd file(
        fs.OpenAt(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0));
    struct stat st;
    if (!file.Valid()) {
        // Saved at once, as the StatAt below may overwrite errno.
        const int err = errno;
        if (err == ENOENT) return {Result::Gone, {}};
        if (fs.StatAt(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            return {Result::Kept, S_ISLNK(st.st_mode) ? "it is a symbolic link now"
                                                      : "it is no longer a regular file"};
        return {Result::Failed,
                "Unable to read " + path + ": " + win::ErrorReason(win::ErrorFromErrno(err))};
    }
    // `st` now describes the opened file itself; UnlinkWhileStill later compares the name with it.
    if (fs.StatHandle(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {Result::Kept, "it is no longer a regular file"};
    if (const auto it = claims.find(ClaimKey(RecordKind::File, path)); it != claims.end()) {
        // Installed by another package as well, which still needs it; the
        // last removal that claims it takes it.
        return {Result::Kept, "the package " + it->second.front() + " still uses it"};
    }
    if (e.replaced) {
        // Its earlier contents are not kept; whatever had a file there may
        // still need one.
        return {Result::Kept, "it replaced an earlier file"};
    }
    // A shared file may have been written last by the other package: its
    // contents tell whether it is still what this one installed.
    if (!e.shared && !SameObject(e, st))
        return {Result::Kept, "it is not the file the installation wrote"};
    // The shared lock is refused while someone holds an exclusive one, which stands for a file in
    // use. Other errors are passed over, so a file system without such locks does not stop the
    // removal.
    if (fs.Lock(file.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return {Result::Failed,
                "Unable to read " + path + ": " + win::ErrorReason(ERROR_SHARING_VIOLATION)};
    std::uint64_t size = 0;
    std::string hash, error;
    if (!HashFile(file.Get(), size, hash, error))
        return {Result::Failed, "Unable to read " + path + ": " + error};
    // Needed beside the identity test: a file edited in place is still the same object, and the
    // edit is a reason to keep it.
    if (size != e.size || hash != e.hash) return {Result::Kept, "changed since it was installed"};
    // Unlink asks for write permission on the folder, not on the file, so a read-only file would
    // go without this test; it is refused the way Windows refuses it. Mode 0444 has no bit in
    // common with 0222 and fails, 0644 leaves 0200 and goes on.
    if ((st.st_mode & 0222) == 0)
        return {Result::Failed,
                "Unable to remove " + path + ": " + win::ErrorReason(ERROR_ACCESS_DENIED)};
    // The name must still lead to the file just checked.
    return UnlinkWhileStill(dir, name, st, path, "it is not the file the installation wrote");
}

// Works like RemoveRecordedFile, but on the link itself: AT_SYMLINK_NOFOLLOW and ReadLinkAt keep
// the target out of it, so a link whose target is gone is still judged and removed.
RecordRemoval RemoveRecordedLink(const RecordEntry& e, const RecordClaims& claims) {
    using Result = RecordRemoval::Result;
    const std::string& path = e.path;
    auto& fs = win::Files();
    win::WalkedName walked;
    if (const std::optional<RecordRemoval> unreached = ReachRecorded(e, walked)) return *unreached;
    const int dir = walked.dir.Get();
    const char* name = walked.name.c_str();
    struct stat st;
    if (fs.StatAt(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {Result::Gone, {}};
        return {Result::Failed,
                "Unable to read " + path + ": " + win::ErrorReason(win::ErrorFromErrno(errno))};
    }
    if (!S_ISLNK(st.st_mode)) return {Result::Kept, "it is no longer a symbolic link"};
    // Links are claimed under the File key, because their entries are of that kind.
    if (const auto it = claims.find(ClaimKey(RecordKind::File, path)); it != claims.end())
        return {Result::Kept, "the package " + it->second.front() + " still uses it"};
    if (e.replaced) return {Result::Kept, "it replaced an earlier file"};
    // A link is re-pointed only by putting another in its place: what it
    // holds is looked at first, to say so.
    std::string text(PATH_MAX, '\0');
    const ssize_t n = fs.ReadLinkAt(dir, name, text.data(), text.size());
    if (n < 0)
        return {Result::Failed,
                "Unable to read " + path + ": " + win::ErrorReason(win::ErrorFromErrno(errno))};
    // readlink writes no closing zero and returns the length, so the buffer is cut to it before
    // the comparison.
    text.resize(static_cast<std::size_t>(n));
    if (text != e.linkText)
        return {Result::Kept, "changed since it was installed (it points to " + text + " now)"};
    if (!e.shared && !SameObject(e, st))
        return {Result::Kept, "it is not the link the installation made"};
    // The name must still lead to the link just read.
    return UnlinkWhileStill(dir, name, st, path, "it is not the link the installation made");
}

// Removes the folder just when it is empty and still the one recorded. NotEmpty is kept apart from
// Kept so that a caller can tell the two; ReportRemoval treats them alike.
RecordRemoval RemoveRecordedFolder(const RecordEntry& e, const RecordClaims& claims) {
    using Result = RecordRemoval::Result;
    const std::string& path = e.path;
    auto& fs = win::Files();
    win::WalkedName walked;
    win::WalkResult walk;
    if (!win::WalkToName(path, false, WalkFor(e), walked, walk)) {
        // Unlike for files, something other than a folder on the way also counts as gone: the
        // recorded folder cannot exist below it.
        if (walk.stop == win::WalkStop::Missing || walk.stop == win::WalkStop::NotAFolder)
            return {Result::Gone, {}};
        if (walk.stop == win::WalkStop::Failed)
            return {Result::Failed, "Unable to reach folder " + path + ": " + walk.why};
        return {Result::Kept, walk.why};
    }
    const int dir = walked.dir.Get();
    const char* name = walked.name.c_str();
    struct stat st;
    // A plain file under the folder's name means that the recorded folder is gone, and the file is
    // left alone.
    if (fs.StatAt(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
        return {Result::Gone, {}};
    if (S_ISLNK(st.st_mode)) return {Result::Kept, "it is a symbolic link now"};
    if (!SameObject(e, st)) return {Result::Kept, "it is not the folder the installation made"};
    if (const auto it = claims.find(ClaimKey(RecordKind::Directory, path)); it != claims.end())
        return {Result::Kept, "the package " + it->second.front() + " still uses it"};
    // New files that a killed installation left behind are no one else's.
    RemoveStaleTemporaries(path + "/", ".setup-", ".tmp");
    // AT_REMOVEDIR refuses a folder with anything in it, so the leftovers had to go first, and
    // whatever else is there keeps the folder in place.
    if (fs.UnlinkAt(dir, name, AT_REMOVEDIR) == 0) {
        win::FoldersChanged();
        return {Result::Removed, {}};
    }
    const DWORD code = win::ErrorFromErrno(errno);
    // POSIX lets a system report a folder with contents by either code.
    if (errno == ENOTEMPTY || errno == EEXIST) return {Result::NotEmpty, "it is not empty"};
    return {Result::Failed, "Unable to remove folder " + path + ": " + win::ErrorReason(code)};
}

bool UninstallRun::UndoFile(const RecordEntry& e) {
    return ReportRemoval(e, RemoveRecordedFile(e, claims_), false);
}

bool UninstallRun::UndoLink(const RecordEntry& e) {
    return ReportRemoval(e, RemoveRecordedLink(e, claims_), false);
}

// Failed is the one result that returns false. Its `why` is a whole message of its own, while for
// Kept and NotEmpty it is the reason that follows the name.
bool UninstallRun::ReportRemoval(const RecordEntry& e, const RecordRemoval& removal, bool folder) {
    const std::string named = (folder ? "folder " : "") + e.path;
    switch (removal.result) {
        case RecordRemoval::Result::Removed:
            AddLog("Removed " + named);
            return true;
        case RecordRemoval::Result::Gone:
            AddLog((folder ? "Folder " : "") + e.path + " is gone already");
            return true;
        case RecordRemoval::Result::Kept:
        case RecordRemoval::Result::NotEmpty:
            AddLog("Kept " + named + ": " + removal.why);
            return true;
        case RecordRemoval::Result::Failed:
            break;
    }
    Failure(removal.why);
    return false;
}

bool UninstallRun::UndoDirectory(const RecordEntry& e) {
    return ReportRemoval(e, RemoveRecordedFolder(e, claims_), true);
}

namespace {

// The levels of a key path, empty ones skipped as the registry skips them.
std::vector<std::string> Levels(const std::string& path) {
    // A closing backslash is added in the loop so that the last level is pushed like the others.
    // Software\\Foo gives Software and Foo, with the empty level dropped; a path of backslashes
    // alone gives no level.
    std::vector<std::string> levels;
    std::string level;
    for (char c : path + "\\") {
        if (c != '\\') {
            level += c;
        } else if (!level.empty()) {
            levels.push_back(std::move(level));
            // A moved-from string has no promised value; clear makes it empty for the next level.
            level.clear();
        }
    }
    return levels;
}

// The cast to unsigned char is needed, as tolower is undefined for negative values other than EOF.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

UninstallRun::KeyCache::~KeyCache() { Clear(); }

// Handles that Open gave out before are closed by this as well, so a caller must open its key
// again.
void UninstallRun::KeyCache::Clear() {
    for (const auto& [path, handle] : open_) RegCloseKey(handle);
    open_.clear();
}

// Opens the first `count` levels below `root` and hands back a handle that the cache keeps:
// callers must not close it. A count of 0 gives the root itself. On failure `key` is left at the
// last level reached, so it is of use just with ERROR_SUCCESS; the levels opened until then stay
// cached.
LSTATUS UninstallRun::KeyCache::Open(HKEY root, const std::string& rootName,
                                     const std::vector<std::string>& levels, std::size_t count,
                                     HKEY& key) {
    // Keys are undone deepest first: the parent of one is opened on the way
    // to it, so each level is opened once, from the level above, and a key
    // n levels deep costs n opens in all rather than n for each of its levels.
    key = root;
    std::string path = rootName;
    for (std::size_t i = 0; i < count; ++i) {
        path += '\\';
        // The cache goes by the lower form, as registry names ignore case: SOFTWARE\Foo and
        // Software\foo share one handle. The open itself uses the recorded spelling.
        path += Lower(levels[i]);
        if (const auto it = open_.find(path); it != open_.end()) {
            key = it->second;
            continue;
        }
        HKEY next = nullptr;
        const LSTATUS status = RegOpenKeyExA(key, levels[i].c_str(), 0, KEY_ALL_ACCESS, &next);
        if (status != ERROR_SUCCESS) return status;
        open_.emplace(path, next);
        key = next;
    }
    return ERROR_SUCCESS;
}

// Drops the handle of this one key; its parents stay open for the keys beside it. Without this a
// later Open could return the handle of a deleted key.
void UninstallRun::KeyCache::Forget(const std::string& rootName,
                                    const std::vector<std::string>& levels) {
    std::string path = rootName;
    for (const std::string& level : levels) (path += '\\') += Lower(level);
    if (const auto it = open_.find(path); it != open_.end()) {
        RegCloseKey(it->second);
        open_.erase(it);
    }
}

// Deletes a key just if it has neither subkeys nor values, so whatever was added since keeps it. A
// key that is kept or gone already counts as undone.
bool UninstallRun::UndoKey(const RecordEntry& e) {
    const HKEY root = RegistryRoot(e.root);
    const std::vector<std::string> levels = Levels(e.path);
    HKEY key = nullptr;
    LSTATUS status = keys_.Open(root, e.root, levels, levels.size(), key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        // A key that was open here may have been deleted meanwhile: afresh.
        keys_.Clear();
        status = keys_.Open(root, e.root, levels, levels.size(), key);
    }
    if (status == ERROR_FILE_NOT_FOUND) {
        AddLog("Key " + e.Shown() + " is gone already");
        return true;
    }
    if (status != ERROR_SUCCESS) {
        Failure("Unable to open key " + e.Shown() + ": " + win::ErrorReason(status));
        return false;
    }
    // A registry key name has at most 255 characters, and the zero needs one more. The names are
    // not used: any status but ERROR_NO_MORE_ITEMS, an error included, counts as content, so in
    // doubt the key is kept.
    char name[256];
    DWORD length = sizeof name;
    const bool hasKeys = RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                         ERROR_NO_MORE_ITEMS;
    DWORD type = 0, size = 0;
    // RegEnumKeyExA may have changed the length, so it is set again.
    length = sizeof name;
    const bool hasValues =
        RegEnumValueA(key, 0, name, &length, nullptr, &type, nullptr, &size) != ERROR_NO_MORE_ITEMS;
    if (hasKeys || hasValues) {
        AddLog("Kept key " + e.Shown() + ": it is not empty");
        return true;
    }
    HKEY parent = nullptr;
    // The deletion names the key relative to its parent. With one level the count is 0 and the
    // parent is the root; with none there is no parent, and the status leads to the failure below.
    status = levels.empty() ? ERROR_FILE_NOT_FOUND
                            : keys_.Open(root, e.root, levels, levels.size() - 1, parent);
    if (status == ERROR_SUCCESS) {
        // Closes the key's own handle, so `key` must not be used from here on.
        keys_.Forget(e.root, levels);
        status = RegDeleteKeyA(parent, levels.back().c_str());
    }
    if (status != ERROR_SUCCESS) {
        Failure("Unable to delete key " + e.Shown() + ": " + win::ErrorReason(status));
        return false;
    }
    AddLog("Deleted key " + e.Shown());
    return true;
}

// Puts back the value as it was before the installation, or deletes it when there was none,
// provided that it still holds what was installed. The key is opened in one step and not through
// keys_, and KeyScope closes it on each return.
bool UninstallRun::UndoValue(const RecordEntry& e) {
    KeyScope key;
    LSTATUS status =
        RegOpenKeyExA(RegistryRoot(e.root), e.path.c_str(), 0, KEY_ALL_ACCESS, &key.handle);
    if (status == ERROR_FILE_NOT_FOUND) {
        AddLog("Value " + e.Shown() + " is gone already");
        return true;
    }
    if (status != ERROR_SUCCESS) {
        Failure("Unable to open key " + e.Shown() + ": " + win::ErrorReason(status));
        return false;
    }
    DWORD type = 0, size = 0;
    // This first query asks just for the type and size. Should the value grow before the second
    // one, that fails and the entry stays in the record.
    status = RegQueryValueExA(key.handle, e.valueName.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) {
        AddLog("Value " + e.Shown() + " is gone already");
        return true;
    }
    std::string data(size, '\0');
    if (status == ERROR_SUCCESS)
        status = RegQueryValueExA(key.handle, e.valueName.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
    if (status != ERROR_SUCCESS) {
        Failure("Unable to read value " + e.Shown() + ": " + win::ErrorReason(status));
        return false;
    }
    // The value may have become shorter between the two queries.
    data.resize(size);
    // The type must match as well as the bytes. When the entry has a dataHash, the current data is
    // hashed for the comparison, since the record then holds no bytes to compare with.
    const bool asSet =
        type == e.type && (e.dataHash.empty() ? data == e.data : DataHash(data) == e.dataHash);
    if (!asSet) {
        // Given back by a run that was killed before it wrote the record.
        if (e.hadPrevious && type == e.previousType && data == e.previousData)
            AddLog("Value " + e.Shown() + " holds its earlier data already");
        else
            AddLog("Kept value " + e.Shown() + ": changed since it was installed");
        return true;
    }
    if (!e.hadPrevious) {
        status = RegDeleteValueA(key.handle, e.valueName.c_str());
        if (status != ERROR_SUCCESS) {
            Failure("Unable to delete value " + e.Shown() + ": " + win::ErrorReason(status));
            return false;
        }
        AddLog("Deleted value " + e.Shown());
        return true;
    }
    // The earlier type goes back with the data, as the installation may have changed both.
    status = RegSetValueExA(key.handle, e.valueName.c_str(), 0, e.previousType,
                            reinterpret_cast<const BYTE*>(e.previousData.data()),
                            static_cast<DWORD>(e.previousData.size()));
    if (status != ERROR_SUCCESS) {
        Failure("Unable to restore value " + e.Shown() + ": " + win::ErrorReason(status));
        return false;
    }
    AddLog("Restored value " + e.Shown());
    return true;
}

}  // namespace setup
