// A package installed again to the destination of an earlier installation:
// what that installation made there and the new one no longer installs is
// obsolete, and goes at the end of the new run (RecordKeeper::RemoveObsolete).
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "setup/uninstallrecord.h"

namespace setup {

// Whether the entry is a file or a symbolic link that an installation of the
// package made: not one it wrote over, nor one another package installed as
// well.
bool MadeByPackage(const RecordEntry& entry);

// Whether one of the first `earlierInstalls` install events of `record` has
// `destination` (absolute, '/'; never when empty).
bool InstalledThereBefore(const UninstallRecord& record, std::size_t earlierInstalls,
                          const std::string& destination);

// The indexes of the entries of `record` that an installation to
// `destination` (absolute, '/') leaves obsolete: made by the package
// (MadeByPackage), below `destination` (or below where it really leads,
// links resolved), while InstalledThereBefore holds, and neither the path
// nor the link a file was written through is in `installed` (InstalledPaths
// of the new installation's file lines). Entries below another
// installation's destination that lies deeper than `destination` belong to
// that one and are never obsolete.
std::vector<std::size_t> ObsoleteEntries(const UninstallRecord& record, std::size_t earlierInstalls,
                                         const std::string& destination,
                                         const std::set<std::string>& installed);

// The paths that file lines with these destinations (as the run writes
// them) write, in the record's form: each made absolute with '/', and also
// with its folder's links resolved.
std::set<std::string> InstalledPaths(const std::vector<std::string>& fileDestinations);

// What installing `packageFile` to `destination` will remove as obsolete, for
// the wizard's summary: the files of ObsoleteEntries in the package's record
// as it stands now that are still there, with `fileDestinations` the paths of
// the new script's file lines as the run writes them. Empty without a record
// (or with one that cannot be read) or without a destination.
std::vector<std::string> FilesToRemove(const std::string& packageFile,
                                       const std::string& destination,
                                       const std::vector<std::string>& fileDestinations);

}  // namespace setup
