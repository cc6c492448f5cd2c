// The record of what installations of one package changed, kept under the
// machine root so that the changes can be undone later.
//
// The record is a text file, <machine root>/uninstall/<encoded package name>:
//
//   setup uninstall record 1
//   package <TAB> NAME
//   install <TAB> DATE <TAB> DESTINATION <TAB> PACKAGE FILE      (one per installation)
//   dir     <TAB> PATH [<TAB> DEVICE <TAB> INODE <TAB> OWNER]     (a folder it created)
//   file    <TAB> PATH <TAB> SIZE <TAB> SHA-256 <TAB> new|replaced|shared
//           [<TAB> DEVICE <TAB> INODE <TAB> OWNER [<TAB> LINK]]
//   link    <TAB> PATH <TAB> TEXT <TAB> new|replaced|shared        (a symbolic link it made)
//           [<TAB> DEVICE <TAB> INODE <TAB> OWNER [<TAB> LINK]]
//   key     <TAB> ROOT <TAB> KEY PATH                            (a key it created)
//   value   <TAB> ROOT <TAB> KEY PATH <TAB> NAME <TAB> TYPE <TAB> HEX DATA <TAB> none
//   value   <TAB> ROOT <TAB> KEY PATH <TAB> NAME <TAB> TYPE <TAB> HEX DATA <TAB> TYPE <TAB> HEX
//
// Entries stand in the order the changes were made and are undone in reverse.
// A later line for a target named before (a file written again, a value set
// again) changes that entry where it stands: lines are appended while an
// installation runs. A last line without its line break is a change that was
// never made and is left out.
// In text fields '%', tab, CR, LF and the other control characters are
// written as %XX; paths are absolute with '/'; registry data is hexadecimal.
// The data set in a value is written whole when short; a longer one only as
// "sha256:" and the digest of its bytes (enough to tell whether the value
// still holds it), so that neither the record nor a run holding it grows
// with the registry data installed. A value line ends with what the value held before ("none": it
// did not exist). "replaced" marks a file that stood at the path before the first installation
// wrote it; "shared" a file that the installation of another package wrote as well (before or after
// this one): it goes with the last record that claims it. Device, inode and owner (decimal) name
// the very folder or file that was made, so that removal touches nothing else that has since taken
// its path. A file's PATH is the file really written; LINK, when present, the symbolic link it was
// written through. Records of earlier versions have neither; their entries are removed by path and
// contents as before. A link line stands for a symbolic link that the installation put at PATH
// (itself never followed; LINK as for a file names the path given, when a link on the way to
// PATH's folder was followed) holding TEXT: it counts as one of the installation's files, and goes
// only while it is that link and still holds TEXT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "win/walk.h"

namespace setup {

enum class RecordKind { Directory, File, Key, Value };

struct RecordEntry {
    RecordKind kind = RecordKind::Directory;
    // Directory, File: the absolute path. Key, Value: the key's path below
    // its root, levels joined by '\'.
    std::string path;
    // Key, Value: "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", ...
    std::string root;
    // File: what the installation wrote.
    std::uint64_t size = 0;
    std::string hash;
    bool replaced = false;
    // File: another package's installation wrote it as well.
    bool shared = false;
    // Directory, File: the object made, when known.
    bool identified = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t owner = 0;
    // File: the link it was written through (absolute), or empty.
    std::string via;
    // File: a symbolic link that the installation made, holding `linkText`
    // (its size and hash then are those of the text).
    bool link = false;
    std::string linkText;
    // Value: its name (empty: the key's default value), what was set, and
    // what it held before.
    std::string valueName;
    std::uint32_t type = 0;
    std::string data;
    // Set instead of `data` for data longer than kValueKeptWhole: its SHA-256
    // (lower-case hexadecimal).
    std::string dataHash;
    bool hadPrevious = false;
    std::uint32_t previousType = 0;
    std::string previousData;

    // The same folder, file, key or value (registry names compare without
    // regard to ASCII letter case, as the registry does).
    bool SameTarget(const RecordEntry& other) const;
    // One line of the record, without its line break.
    std::string Line() const;
    // How the entry is named in a log: the path, or root\key[=name].
    std::string Shown() const;
};

// Value data up to this many bytes is kept whole in a record.
inline constexpr std::size_t kValueKeptWhole = 256;
// The SHA-256 of `data`, lower-case hexadecimal.
std::string DataHash(const std::string& data);

struct InstallEvent {
    std::string date;  // UTC, "2026-12-16T19:30:00Z"
    std::string destination;
    std::string package;
};

struct UninstallRecord {
    std::string name;
    std::vector<InstallEvent> installs;
    std::vector<RecordEntry> entries;

    std::string Text() const;
    // The lines before the entries (version, package, installs).
    std::string HeaderText() const;
    // False with `error` naming the line ("line 4: ...") when the text is no
    // record of this format; the record is then left as it was.
    bool Parse(const std::string& text, std::string& error);
    // The recorded entry for the same target, or nullptr. Entries may be
    // appended to `entries` directly; they are cut through Truncate, and an
    // entry replaced in place keeps its target.
    RecordEntry* Find(const RecordEntry& entry);
    // Keeps the first `count` entries.
    void Truncate(std::size_t count);
    // Adds `entry`, or when an entry for the same target is recorded, takes
    // what was written (a file's size and hash, a value's data) into that
    // one: what the target held before the first change stays. Gives the
    // entry's index; `earlier` receives the entry as it was, when there was one.
    std::size_t Merge(RecordEntry entry, std::optional<RecordEntry>* earlier = nullptr);
    int FileCount() const;

private:
    // The first index of each target in `entries`, taken in up to `indexed_`:
    // without it reading or extending a record of n entries would take time
    // growing with n * n. Indexes of entries cut off are recognised on
    // lookup and dropped.
    std::unordered_map<std::string, std::size_t> index_;
    std::size_t indexed_ = 0;
};

// One install line, without its line break.
std::string InstallLine(const InstallEvent& event);

// The package name of a package data file: its file name without extension.
std::string PackageNameOf(const std::string& packageFile);
// The record's file name for a package name: letters, digits, '-', '_' and
// (after the first character) '.' stand for themselves, every other byte is
// %XX, so that no name reaches another folder, hides itself or meets another
// name's record. Names longer than a file name may be are shortened and end
// with a digest of the whole name.
std::string RecordFileName(const std::string& packageName);
// <machine root>/uninstall and the record's path in it.
std::string UninstallDirectory();
std::string RecordPath(const std::string& packageName);
// The current time as an install line has it.
std::string RecordDate();
// `path` made absolute (from the current directory), "." and ".." resolved,
// '\' written as '/', without a trailing '/'.
std::string AbsoluteNativePath(const std::string& path);

class RecordLock;

enum class LoadResult { Loaded, Missing, Damaged };
// Reads the record of `packageName`. Damaged (with `error` naming the file
// and the line) when it cannot be read or parsed or belongs to another name.
LoadResult LoadRecord(const std::string& packageName, UninstallRecord& record, std::string& error);
// The same for a file of RecordFiles(), whichever name it holds.
LoadResult LoadRecordFile(const std::string& fileName, UninstallRecord& record, std::string& error);
// Writes the record by the replace-file rules, making the folder when needed.
// False with `error` naming the file.
bool SaveRecord(const UninstallRecord& record, std::string& error);
// The same with the record's text made by the caller.
bool SaveRecordText(const std::string& packageName, const std::string& text, std::string& error);
// Removes the record file, then the folder when it is empty, under a lock of
// the folder (and the record's lock file when `lock` holds it). False with
// `error` when the file stays.
bool DeleteRecord(const std::string& packageName, std::string& error, RecordLock* lock = nullptr);
// The file names in UninstallDirectory() that may be records, sorted.
std::vector<std::string> RecordFiles();

// Which packages other than `packageName` claim each file and folder in
// their records, by ClaimKey (records that cannot be read are passed over).
std::unordered_map<std::string, std::vector<std::string>> ClaimsOfOthers(
    const std::string& packageName);
// The key of a file's or folder's path in ClaimsOfOthers.
std::string ClaimKey(RecordKind kind, const std::string& path);

// One writer per record: an installation or removal of a package holds the
// lock of its record (a lock on the hidden file ".NAME.lock" beside it) from
// before it reads the record to its last write, so that two runs of one
// package never both rewrite it from what each read. Runs of different
// packages do not wait for each other.
class RecordLock {
public:
    RecordLock() = default;
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

    // Takes the lock of `packageName`'s record. When another run holds it,
    // `waiting` is called once, then `keepWaiting` about ten times a second
    // until the lock is free; when it gives false the wait ends unlocked.
    // False, with `error` saying why, when the lock could not be taken or the
    // wait was given up (error empty then).
    bool Acquire(const std::string& packageName, const std::function<void()>& waiting,
                 const std::function<bool()>& keepWaiting, std::string& error);
    bool Held() const { return file_.Valid(); }
    // Removes the lock file (the record is gone): made while holding it, so
    // that a run waiting on it finds it gone and takes a new one.
    void RemoveFile();
    void Release() { file_.Reset(); }

private:
    win::UniqueFd file_;
    std::string name_;
};

}  // namespace setup
