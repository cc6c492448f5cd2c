// Temporaries that a run leaves behind when it is killed, and their removal by
// a later run.
//
// Every temporary that setup makes carries the id of the process that made it
// in its name: "NAME.dat.<pid>-<n>.tmp" beside a package being written,
// ".setup-<pid>-<n>.tmp" beside a file being installed, and the private
// directory "setup-<pid>-XXXXXX" under the temporary directory that holds the
// temporary archives. A later run removes such a
// leftover only when its name has exactly that form, it belongs to the
// effective user, no process with that id exists any more, and nobody holds a
// lock on it (a temporary file is locked while its writer has it open, the
// private directory while its program runs); anything else is never touched. A process id is only
// meaningful on this machine: a directory that machines share may hold temporaries of a live
// process elsewhere, which is why only ids that are not alive here are taken as dead and why the
// sweep is limited to names of setup's own forms.
#pragma once

#include <string>

namespace setup {

// True while a process with this id exists, including one of another user.
bool ProcessExists(long pid);

// The pid in `name` when it reads prefix + pid + "-" + number + suffix (both
// decimal, digits only); 0 otherwise.
long TemporaryOwner(const std::string& name, const std::string& prefix, const std::string& suffix);

// The pid in a private directory's name "setup-<pid>-XXXXXX" (six letters or
// digits, as mkdtemp fills them in); 0 otherwise.
long PrivateDirectoryOwner(const std::string& name);

// Directories may be written with '\' as the delimiter, as script paths are.

// Removes the regular files in `directory` named prefix + pid + "-" + number +
// suffix whose process has ended. Gives the number removed.
int RemoveStaleTemporaries(const std::string& directory, const std::string& prefix,
                           const std::string& suffix);

// The file in every private directory that names it (its contents: the
// directory's name and a line feed): what tells setup's own directory from
// one that merely has such a name.
inline constexpr const char* kPrivateMarkerFile = "setup-private";

// Removes the private directories under `tempDirectory` whose process has
// ended and that are provably setup's: of this user, mode 0700, unlocked and
// carrying the marker file that names them. In each, the temporary archives
// (regular files ending in ".tmp", or in ".tmp." and six letters or digits,
// where the archiver writes an archive before it takes its name) and the
// marker go, then the directory itself when that left it empty; any other
// file keeps its directory. Gives the number of directories removed.
int RemoveStalePrivateDirectories(const std::string& tempDirectory);

}  // namespace setup
