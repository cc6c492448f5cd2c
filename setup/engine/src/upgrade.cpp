/*
 * Works out which files of a package's earlier installs a new install to the same destination no
 * longer brings. FilesToRemove loads the package's record, InstalledPaths turns the new install's
 * file list into a set of absolute paths, and ObsoleteEntries picks the recorded files under the
 * destination that are missing from that set. Folders are compared both as written and with links
 * resolved, since either spelling may turn up. Nothing is deleted here: callers get indices or
 * paths.
 */
#include "setup/upgrade.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

namespace setup {

namespace {

// Whether `path` lies below the folder `folder` (not the folder itself).
bool Below(const std::string& path, const std::string& folder) {
    // RealFolder gives an empty string on failure; without this test every absolute path would
    // count as below it.
    if (folder.empty()) return false;
    if (folder == "/") return path.size() > 1 && path[0] == '/';
    // The slash test keeps "/opt/app2/x" from counting as below "/opt/app".
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Where `folder` really leads (links resolved), or empty when it cannot be
// told (it does not exist).
std::string RealFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr) return {};
    return resolved;
}

}  // namespace

bool MadeByPackage(const RecordEntry& entry) {
    return entry.kind == RecordKind::File && !entry.replaced && !entry.shared;
}

// Destinations are compared as exact strings, so `destination` must be spelled as in the record.
// `earlierInstalls` counts from the front of the list and is capped at its size.
bool InstalledThereBefore(const UninstallRecord& record, std::size_t earlierInstalls,
                          const std::string& destination) {
    if (destination.empty()) return false;
    earlierInstalls = std::min(earlierInstalls, record.installs.size());
    return std::any_of(record.installs.begin(),
                       record.installs.begin() + static_cast<std::ptrdiff_t>(earlierInstalls),
                       [&](const InstallEvent& e) { return e.destination == destination; });
}

// Returns ascending indices into `record.entries`, which hold only while that list is unchanged.
std::vector<std::size_t> ObsoleteEntries(const UninstallRecord& record, std::size_t earlierInstalls,
                                         const std::string& destination,
                                         const std::set<std::string>& installed) {
    std::vector<std::size_t> obsolete;
    if (!InstalledThereBefore(record, earlierInstalls, destination)) return obsolete;
    // Other destinations of the package that lie inside this one: what is
    // below them is theirs.
    std::vector<std::string> inner;
    // Looks at all installs, not just the first `earlierInstalls`, so a later nested destination
    // protects its files too.
    for (const InstallEvent& other : record.installs) {
        if (!Below(other.destination, destination)) continue;
        inner.push_back(other.destination);
        if (const std::string real = RealFolder(other.destination); !real.empty())
            inner.push_back(real);
    }
    const std::string real = RealFolder(destination);
    for (std::size_t i = 0; i < record.entries.size(); ++i) {
        const RecordEntry& e = record.entries[i];
        if (!MadeByPackage(e)) continue;
        if (!Below(e.path, destination) && !Below(e.path, real)) continue;
        // A file counts as still installed if either its path or its `via` is in the new set.
        if (installed.contains(e.path) || (!e.via.empty() && installed.contains(e.via))) continue;
        bool theirs = false;
        for (const std::string& folder : inner) theirs = theirs || Below(e.path, folder);
        if (!theirs) obsolete.push_back(i);
    }
    return obsolete;
}

std::set<std::string> InstalledPaths(const std::vector<std::string>& fileDestinations) {
    std::set<std::string> installed;
    // The files of one folder come together: each folder is resolved once.
    std::map<std::string, std::string> realFolders;
    for (const std::string& path : fileDestinations) {
        const std::string absolute = AbsoluteNativePath(path);
        installed.insert(absolute);
        // A file line whose folder is reached through links writes where
        // they lead.
        const std::size_t slash = absolute.rfind('/');
        if (slash == std::string::npos) continue;
        // For "/x" the slash is at 0 and the substring would be empty, hence the root case.
        const std::string folder = slash == 0 ? "/" : absolute.substr(0, slash);
        const auto [it, added] = realFolders.try_emplace(folder);
        if (added) it->second = RealFolder(folder);
        // Only the folder is resolved, not the last name: with /opt/app leading to /data/app,
        // "/opt/app/x" also adds "/data/app/x". A root folder becomes "" to avoid "//x".
        if (!it->second.empty())
            installed.insert((it->second == "/" ? "" : it->second) + absolute.substr(slash));
    }
    return installed;
}

std::vector<std::string> FilesToRemove(const std::string& packageFile,
                                       const std::string& destination,
                                       const std::vector<std::string>& fileDestinations) {
    std::vector<std::string> files;
    if (destination.empty()) return files;
    UninstallRecord record;
    std::string error;
    // A record that cannot be loaded gives an empty list, and the error text is dropped.
    if (LoadRecord(PackageNameOf(packageFile), record, error) != LoadResult::Loaded) return files;
    const std::string absolute = AbsoluteNativePath(destination);
    if (!InstalledThereBefore(record, record.installs.size(), absolute)) return files;
    for (const std::size_t i : ObsoleteEntries(record, record.installs.size(), absolute,
                                               InstalledPaths(fileDestinations))) {
        struct stat st;
        // lstat does not follow links, so a dangling link is still listed, while files already
        // gone are left out.
        if (::lstat(record.entries[i].path.c_str(), &st) == 0)
            files.push_back(record.entries[i].path);
    }
    return files;
}

}  // namespace setup
