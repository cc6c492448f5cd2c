// The walk of a tree line's folder and the lines written for it.

#include "setup/treeexpansion.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "rtl/sysutils.h"
#include "setup/script.h"
#include "win/error.h"
#include "win/walk.h"

namespace setup {

namespace {

// The system's reason for errno `err`, without a closing full stop, to sit in
// parentheses inside a message.
std::string Reason(int err) {
    std::string text = win::ErrorReason(win::ErrorFromErrno(err));
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

// The raw argument without delimiters at its end (one delimiter alone stays).
std::string WithoutTrailingDelimiters(std::string text) {
    while (text.size() > 1 && IsDelimiter(text.back())) text.pop_back();
    return text;
}

// An argument as a script line reads it back: in double quotes when the bare
// text would be cut at a comma or a parenthesis or lose blanks at its ends.
std::string Argument(const std::string& text) {
    // A double quote inside the text is not escaped; for names found in the tree, Writable keeps
    // those out. For example, a,b gets quotes, while a b stays bare.
    const bool quote = text.find_first_of(",()") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    return quote ? "\"" + text + "\"" : text;
}

// Characters a name cannot carry through a script line: a quote ends a quoted
// argument, '<' and '>' start substitutions, '\' is a delimiter and a line
// break ends the line.
bool Writable(const std::string& name) {
    return name.find_first_of("\"<>\\\r\n") == std::string::npos;
}

// While a folder is being read, name is a bare name; in the walker's file list it is the path
// below the tree's folder. keepLink marks a link to be kept as a link instead of being followed.
struct Entry {
    std::string name;
    bool folder = false;
    bool keepLink = false;
};

// Gathers folders and files for ExpandTree and writes problems straight into its TreeExpansion,
// which must outlive the walker. A folder is listed before anything below it.
class Walker {
public:
    Walker(std::string shownFolder, TreeExpansion& out)
        : shown_(std::move(shownFolder)), out_(out) {}

    // The folder `fd` (`relative` below the tree's folder): its own path,
    // then its files, then its sub-folders in turn.
    void Walk(int fd, const std::string& relative) {
        std::vector<Entry> entries;
        if (!Read(fd, relative, entries)) return;
        // readdir promises no order; sorting makes the same tree give the same lines each time.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        folders_.push_back(relative);
        for (const Entry& e : entries)
            if (!e.folder) files_.push_back({Joined(relative, e.name), false, e.keepLink});
        for (const Entry& e : entries) {
            if (!e.folder) continue;
            const std::string below = Joined(relative, e.name);
            // Opened relative to the parent's descriptor and without following links, so a folder
            // replaced by a link since Look saw it is reported as unreadable instead of being
            // walked. One descriptor stays open per level while the recursion goes down.
            const win::UniqueFd sub(
                ::openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.Valid()) {
                Unreadable(below, errno);
                continue;
            }
            Walk(sub.Get(), below);
        }
    }

    const std::vector<std::string>& Folders() const { return folders_; }
    const std::vector<Entry>& Files() const { return files_; }

private:
    static std::string Joined(const std::string& relative, const std::string& name) {
        return relative.empty() ? name : relative + "/" + name;
    }
    std::string Shown(const std::string& relative) const {
        return relative.empty() ? shown_ : shown_ + "/" + relative;
    }
    void Unreadable(const std::string& relative, int err) {
        out_.errors.push_back("Source folder " + Shown(relative) + " unreadable (" + Reason(err) +
                              ")");
    }

    // The entries of the folder `fd`, each looked at without following links.
    bool Read(int fd, const std::string& relative, std::vector<Entry>& entries) {
        // fdopendir takes the descriptor it is given: it reads a copy.
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // closedir closes the copy together with dir, while fd stays open for the lookups in Look
        // and for openat in Walk.
        DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (dir == nullptr) {
            // Saved first, since close may change errno.
            const int err = errno;
            if (copy >= 0) ::close(copy);
            Unreadable(relative, err);
            return false;
        }
        errno = 0;
        while (const dirent* d = ::readdir(dir)) {
            const std::string name = d->d_name;
            if (name != "." && name != "..") Look(fd, relative, name, entries);
            // readdir returns null both at the end and on failure, and errno alone tells them
            // apart. Look's system calls may have set it, so it is cleared before each read.
            errno = 0;
        }
        const int err = errno;
        ::closedir(dir);
        if (err != 0) {
            Unreadable(relative, err);
            return false;
        }
        return true;
    }

    // Turns one name into an entry, an error or a skipped note. The difference matters: an error
    // makes ExpandTree return without lines, while a skipped name is just left out.
    void Look(int fd, const std::string& relative, const std::string& name,
              std::vector<Entry>& entries) {
        const std::string path = Joined(relative, name);
        if (!Writable(name)) {
            out_.errors.push_back("Source " + Shown(path) +
                                  " has a name no script line can hold (a double quote, '<', "
                                  "'>', '\\' or a line break)");
            return;
        }
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the folder was read: as a file line would find it.
            entries.push_back({name, false, false});
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            entries.push_back({name, true, false});
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string target;
            // In folder sub, a link to ../a.txt is kept as a link; one to /data/a.txt is judged by
            // what it leads to.
            if (ReadLinkAt(fd, name, st, target) && LinkStaysInside(relative, target)) {
                entries.push_back({name, false, true});
                return;
            }
            // Followed, as a file line's source is.
            if (::fstatat(fd, name.c_str(), &st, 0) != 0 || S_ISREG(st.st_mode)) {
                // Also reached when the target cannot be looked at: a dangling link is still
                // listed, as a file.
                entries.push_back({name, false, false});
            } else if (S_ISDIR(st.st_mode)) {
                out_.errors.push_back("Source " + Shown(path) +
                                      " links to a folder outside the tree");
            } else {
                Skip(path);
            }
            return;
        }
        if (S_ISREG(st.st_mode))
            entries.push_back({name, false, false});
        else
            Skip(path);
    }

    void Skip(const std::string& path) {
        out_.skipped.push_back("Source " + Shown(path) +
                               " is no regular file, folder or link and is left out");
    }

    static bool ReadLinkAt(int fd, const std::string& name, const struct stat& st,
                           std::string& target) {
        // The size from fstatat is a first guess, with room for at least 256 bytes. readlinkat
        // cuts long targets silently, so a result that fills the buffer may be incomplete and is
        // read again with twice the room.
        std::string buffer(static_cast<std::size_t>(std::max<off_t>(st.st_size, 255)) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlinkat(fd, name.c_str(), buffer.data(), buffer.size());
            if (n < 0) return false;
            if (static_cast<std::size_t>(n) < buffer.size()) {
                target.assign(buffer.data(), static_cast<std::size_t>(n));
                return true;
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    std::string shown_;
    TreeExpansion& out_;
    std::vector<std::string> folders_;
    std::vector<Entry> files_;
};

}  // namespace

// Counts depth by the text of the paths, without looking at the disk: first down linkFolder, then
// along target. From a/b, ../../c goes 2, 1, 0, 1 and stays inside; a third .. would find depth 0
// and fail. Empty and absolute targets are refused.
bool LinkStaysInside(const std::string& linkFolder, const std::string& target) {
    if (target.empty() || target.front() == '/') return false;
    std::size_t depth = 0;
    auto step = [&depth](const std::string& part) {
        // Doubled or trailing slashes give empty parts, and so does an empty linkFolder, which
        // leaves the depth at 0 for a link in the tree's own folder.
        if (part.empty() || part == ".") return true;
        if (part == "..") {
            // Fails at the first step above the tree, even if later parts would lead back into it.
            if (depth == 0) return false;
            --depth;
            return true;
        }
        ++depth;
        return true;
    };
    auto walk = [&step](const std::string& path) {
        for (std::size_t at = 0; at <= path.size();) {
            std::size_t end = path.find('/', at);
            if (end == std::string::npos) end = path.size();
            if (!step(path.substr(at, end - at))) return false;
            at = end + 1;
        }
        return true;
    };
    return walk(linkFolder) && walk(target);
}

// Walks `folder` and names it in messages, but builds the lines from the raw arguments. Look at
// errors before using lines: a failed walk leaves no lines, while a line that is too long adds an
// error beside the lines that did fit.
TreeExpansion ExpandTree(const std::string& folder, const std::string& rawSource,
                         const std::string& rawDestination) {
    TreeExpansion out;
    const std::string path = NativePath(folder);
    // O_NOFOLLOW is absent here, unlike for sub-folders: the tree's own folder may be a link.
    const win::UniqueFd root(
        path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) {
        // With an empty path open was not called and errno says nothing, so the folder counts as
        // missing.
        const int err = path.empty() ? ENOENT : errno;
        if (err == ENOENT)
            out.errors.push_back("Source folder " + folder + " missing");
        else if (err == ENOTDIR)
            out.errors.push_back("Source folder " + folder + " is not a folder");
        else
            out.errors.push_back("Source folder " + folder + " unreadable (" + Reason(err) + ")");
        return out;
    }
    Walker walker(folder, out);
    walker.Walk(root.Get(), "");
    if (!out.errors.empty()) return out;

    const std::string source = WithoutTrailingDelimiters(rawSource);
    const std::string destination = WithoutTrailingDelimiters(rawDestination);
    // With destination C:\App, sub/a.txt becomes C:\App\sub\a.txt; the empty path, the tree's own
    // folder, gives the destination itself.
    auto destinationOf = [&destination](const std::string& relative) {
        std::string d = destination;
        if (relative.empty()) return d;
        if (d.empty() || !IsDelimiter(d.back())) d += '\\';
        for (char c : relative) d += c == '/' ? '\\' : c;
        return d;
    };
    auto sourceOf = [&source](const std::string& relative) {
        // An empty source gets no slash in front, which would turn a relative path into an
        // absolute one.
        return source.empty() || IsDelimiter(source.back()) ? source + relative
                                                            : source + "/" + relative;
    };
    auto add = [&out](std::string line, bool keepLink, const std::string& shown) {
        if (line.size() > kMaxScriptLineLength) {
            out.errors.push_back("Source " + shown + " makes a line longer than " +
                                 std::to_string(kMaxScriptLineLength) + " characters");
            return;
        }
        // lines and keepsLink share their indexes, so a rejected line must add to neither.
        out.lines.push_back(std::move(line));
        out.keepsLink.push_back(keepLink);
    };
    const std::string shownRoot = folder;
    // All dir lines come before the first file line, parents first, so a file's folder has its
    // line ahead of it. Empty folders get one too.
    for (const std::string& relative : walker.Folders())
        add("dir(" + Argument(destinationOf(relative)) + ")", false,
            relative.empty() ? shownRoot : shownRoot + "/" + relative);
    for (const Entry& file : walker.Files())
        add("file(" + Argument(sourceOf(file.name)) + ", " + Argument(destinationOf(file.name)) +
                ")",
            file.keepLink, shownRoot + "/" + file.name);
    return out;
}

}  // namespace setup
