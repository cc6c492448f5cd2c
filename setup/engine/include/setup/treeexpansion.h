// The `tree(SOURCE_DIR, DEST_DIR)` line: a whole folder packed in one line.
// The generator writes, in the script it embeds, the `dir` and `file` lines
// the tree line stands for, so that every later reader of the package sees
// ordinary lines only.
#pragma once

#include <string>
#include <vector>

namespace setup {

// What a tree line stands for.
struct TreeExpansion {
    // The `dir` lines (the destination folder, then each sub-folder, parents
    // before their children, names in byte order) followed by the `file`
    // lines (the files of each folder in the same order, names in byte
    // order, hidden ones included).
    std::vector<std::string> lines;
    // Per line of `lines`: a file line whose source is a symbolic link that
    // is to be packed as a link (its target, relative, stays inside the
    // folder).
    std::vector<bool> keepsLink;
    // Why the line cannot be expanded (each followed by " at line N:LINE"
    // in the log); the line is refused when there is one.
    std::vector<std::string> errors;
    // What was left out (special files: FIFOs, sockets, devices), each
    // followed by " in line N:LINE" as a warning.
    std::vector<std::string> skipped;
};

// Walks `folder` (the tree line's source with its variables substituted,
// '\' or '/' as delimiters, relative to the current directory) and writes the
// lines it stands for with the line's raw texts `rawSource` and
// `rawDestination`: sources joined with '/', destinations with '\', an
// argument put in double quotes when it holds a comma, a parenthesis or
// blanks at either end. The walk never follows a link to a folder below
// `folder`: a link whose target, resolved as text against the link's folder,
// stays inside `folder` and is relative is kept as a link (also when it
// dangles); any other link is followed as a file line's source is, and a
// folder reached that way is an error.
TreeExpansion ExpandTree(const std::string& folder, const std::string& rawSource,
                         const std::string& rawDestination);

// Whether a relative link `target`, found in the folder `linkFolder` (its
// path below the tree's folder, '/'-separated, empty for the folder itself),
// names a place inside the tree when resolved as text.
bool LinkStaysInside(const std::string& linkFolder, const std::string& target);

}  // namespace setup
