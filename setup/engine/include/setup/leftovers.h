// Temporaries that a run leaves behind when it is killed, and their removal by
// a later run.
//
// Every temporary that setup makes carries the id of the process that made it
// in its name: "NAME.dat.<pid>-<n>.tmp" beside a package being written,
// ".setup-<pid>-<n>.tmp" beside a file being installed, and the private
// directory "setup-<pid>-XXXXXX" under the temporary folder that holds the
// temporary archives. A name proves nothing, though: anyone may make a file
// so named. So every temporary beside a destination is recorded, before it
// has its name, in the journal of the run's private directory (its path, and
// the device and inode of its file). A later run removes a temporary only
// when its name has exactly that form, it belongs to the effective user, no
// process with that id exists any more, nobody holds a lock on it (a
// temporary is locked while its writer has it open, the private directory
// while its program runs), and the journal of that process's private
// directory, itself proven setup's (see RemoveStalePrivateDirectories),
// records this very file. Anything else is never touched. A process id is only
// meaningful on this machine: a directory that machines share may hold
// temporaries of a live process elsewhere, which is why only ids that are not
// alive here are taken as dead.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace setup {

// True while a process with this id exists, including one of another user.
bool ProcessExists(long pid);

// The pid in `name` when it reads prefix + pid + "-" + number + suffix (both
// decimal, digits only); 0 otherwise.
long TemporaryOwner(const std::string& name, const std::string& prefix, const std::string& suffix);

// The pid in a private directory's name "setup-<pid>-XXXXXX" (six letters or
// digits, as mkdtemp fills them in); 0 otherwise.
long PrivateDirectoryOwner(const std::string& name);

// The folder that private directories are made in: $TMPDIR (else /tmp) when
// nobody but its owner may change what is in it, else $XDG_RUNTIME_DIR under
// the same rule. A folder qualifies when it belongs to the running user or to
// root and either nobody else may write into it or it has the sticky bit (so
// that nobody may rename or delete another's entries). Empty, with `error`
// naming the folder refused and why, when neither qualifies.
std::string SafeTemporaryFolder(std::string& error);

// Directories may be written with '\' as the delimiter, as script paths are.

// Removes the regular files in `directory` named prefix + pid + "-" + number +
// suffix whose process has ended and that the journal of that process's
// private directory in SafeTemporaryFolder() records. Gives the number
// removed. The new symbolic links that an installation makes beside their
// destinations go by the same rules, the lock aside: no one can lock a link,
// and it lives only within one call of its writer.
int RemoveStaleTemporaries(const std::string& directory, const std::string& prefix,
                           const std::string& suffix);

// The file in every private directory that names it (its contents: the
// directory's name and a line feed): what tells setup's own directory from
// one that merely has such a name.
inline constexpr const char* kPrivateMarkerFile = "setup-private";

// The journal in every private directory: one record for each temporary that
// the run makes outside it.
inline constexpr const char* kJournalFile = "setup-temporaries";

// A temporary as the journal records it.
struct RecordedTemporary {
    std::string path;  // absolute
    dev_t device = 0;
    ino_t inode = 0;
};

// One record of the journal: device, inode and path, ended by a zero byte
// (the one character no path holds).
std::string JournalRecord(const std::string& path, const struct stat& file);
// The records of a journal's text; a record cut short (a write interrupted by
// a kill) is left out.
std::vector<RecordedTemporary> ParseJournal(const std::string& text);

// Removes the private directories under `tempDirectory` whose process has
// ended and that are provably setup's: of this user, mode 0700, unlocked and
// carrying the marker file that names them. First the temporaries that its
// journal records go wherever they are, each only while the file under the
// recorded path is still the one recorded (same device and inode, a regular
// file of this user, unlocked, or a symbolic link of this user, named prefix +
// that pid + "-" + number + ".tmp"); one that cannot be removed keeps the
// directory, so that a later run tries again. Then the temporary archives
// (regular files ending in ".tmp", or in ".tmp." and six letters or digits,
// where the archiver writes an archive before it takes its name), the journal
// and the marker go, then the directory itself when that left it empty; any
// other file keeps its directory. A directory that such a process had only begun (nothing in it
// but at most a marker cut short: killed between making it and naming it)
// goes too, as it holds nothing. Gives the number of directories removed.
int RemoveStalePrivateDirectories(const std::string& tempDirectory);

}  // namespace setup
