#include "setup/upgrade.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace setup {

namespace {

// Whether `path` lies below the folder `folder` (not the folder itself).
bool Below(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    if (folder == "/") return path.size() > 1 && path[0] == '/';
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

std::vector<std::size_t> ObsoleteEntries(const UninstallRecord& record, std::size_t earlierInstalls,
                                         const std::string& destination,
                                         const std::set<std::string>& installed) {
    std::vector<std::size_t> obsolete;
    if (destination.empty()) return obsolete;
    earlierInstalls = std::min(earlierInstalls, record.installs.size());
    bool again = false;
    // Other destinations of the package that lie inside this one: what is
    // below them is theirs.
    std::vector<std::string> inner;
    for (std::size_t i = 0; i < record.installs.size(); ++i) {
        const std::string& other = record.installs[i].destination;
        if (i < earlierInstalls && other == destination) again = true;
        if (Below(other, destination)) {
            inner.push_back(other);
            if (const std::string real = RealFolder(other); !real.empty()) inner.push_back(real);
        }
    }
    if (!again) return obsolete;
    const std::string real = RealFolder(destination);
    for (std::size_t i = 0; i < record.entries.size(); ++i) {
        const RecordEntry& e = record.entries[i];
        if (!MadeByPackage(e)) continue;
        if (!Below(e.path, destination) && !Below(e.path, real)) continue;
        if (installed.contains(e.path) || (!e.via.empty() && installed.contains(e.via))) continue;
        bool theirs = false;
        for (const std::string& folder : inner) theirs = theirs || Below(e.path, folder);
        if (!theirs) obsolete.push_back(i);
    }
    return obsolete;
}

std::set<std::string> InstalledPaths(const std::vector<std::string>& fileDestinations) {
    std::set<std::string> installed;
    for (const std::string& path : fileDestinations) {
        const std::string absolute = AbsoluteNativePath(path);
        installed.insert(absolute);
        // A file line whose folder is reached through links writes where
        // they lead.
        const std::size_t slash = absolute.rfind('/');
        if (slash == std::string::npos) continue;
        if (const std::string real = RealFolder(slash == 0 ? "/" : absolute.substr(0, slash));
            !real.empty())
            installed.insert((real == "/" ? "" : real) + absolute.substr(slash));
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
    if (LoadRecord(PackageNameOf(packageFile), record, error) != LoadResult::Loaded) return files;
    for (const std::size_t i :
         ObsoleteEntries(record, record.installs.size(), AbsoluteNativePath(destination),
                         InstalledPaths(fileDestinations))) {
        struct stat st;
        if (::lstat(record.entries[i].path.c_str(), &st) == 0)
            files.push_back(record.entries[i].path);
    }
    return files;
}

}  // namespace setup
