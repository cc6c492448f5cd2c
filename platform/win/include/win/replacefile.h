// Writing a file's new contents, and checking a file named as an input, by
// one set of rules for every program:
//
// - The new contents go to a temporary file beside the final one, which takes
//   the final name by a rename once it is complete: a failed or interrupted
//   write leaves the earlier file as it was. A writer may ask that, where
//   nothing stands at the final name and the file system allows, the new
//   file have no name at all until it is complete and then take the final
//   one at once (a name that something took meanwhile is replaced by the
//   rename as before). The replacing file keeps the earlier one's permission
//   bits and, when running as root, its owner and group. Other hard links to
//   the earlier file keep the earlier contents.
// - A symbolic link is written through: the link stays and its target is
//   replaced. Every link on the way (folders as well as the final name) is
//   followed only when it belongs to the running user or to root; a link of
//   anyone else stops the write, so whoever controls a folder cannot send the
//   write elsewhere. The way is walked folder by folder through descriptors
//   (win/walk.h) and the destination's folder is held open from the check to
//   the rename: a folder swapped for a link meanwhile changes nothing.
// - A destination that exists and is no regular file (FIFO, device, socket,
//   directory) is refused and left alone; it is never opened for writing
//   in a way that could block.
// - A read-only file (no write bit at all) is refused, as is a file that
//   another handle holds without sharing.
// - When the folder refuses the temporary file but the file itself may be
//   written, the file is rewritten in place.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>

#include "win/handles.h"
#include "win/walk.h"

namespace win {

enum class FileKind { Missing, Regular, Directory, Other };

// What the path names, symbolic links followed. Missing also when it cannot
// be examined.
FileKind KindOfFile(const std::string& path);

// Empty when `path` names a regular file that may be read as an input;
// otherwise a sentence that names the file ("... does not exist",
// "... is a directory", "... is not a regular file").
std::string CheckInputFile(const std::string& path);

// Reads the whole of an input named by a user, only when it is a regular
// file. False with `error` naming the file and the problem.
bool ReadInputFile(const std::string& path, std::string& text, std::string& error);

// Keeps account of the temporary files that writers make beside their
// destinations, so that one left by a process that was killed can later be
// told from a user's file that merely has a similar name. A writer shows the
// recorder each new file before it has a name where the file system allows
// (the file is made without one, recorded, then linked under its name), so
// that no temporary of a killed process goes unrecorded; elsewhere just after
// it is made.
class TemporaryRecorder {
public:
    virtual ~TemporaryRecorder() = default;
    // `path`: the name the new file takes (absolute); `file`: its fstat. A
    // recorder that cannot record lets the write go on.
    virtual void Record(const std::string& path, const struct stat& file) = 0;
};

// The recorder that writers report to from now on; nullptr: none (the
// default). Whoever installs one keeps it alive while it is installed.
void SetTemporaryRecorder(TemporaryRecorder* recorder);
TemporaryRecorder* CurrentTemporaryRecorder();

// What both writers below share: the walk to the destination's folder, which
// stays held; the earlier file held while it is replaced; the temporary names
// beside the destination; the failure text; and the times the new object gets.
class DestinationWriter {
public:
    DestinationWriter() = default;
    virtual ~DestinationWriter() = default;
    DestinationWriter(const DestinationWriter&) = delete;
    DestinationWriter& operator=(const DestinationWriter&) = delete;

    // Drops what was made and not put in place yet; the destination stays.
    virtual void Abandon() = 0;

    // The modification time (also taken as the access time, in whole
    // seconds) that the new file or link gets at Commit, before it takes the
    // destination's name.
    void SetFileTime(time_t modified) {
        fileTime_ = modified;
        hasFileTime_ = true;
    }

    // Why the last step failed, in words to follow the destination's name in
    // a message ("it is not a regular file", "the symbolic link ... belongs
    // to another user and is not followed", the system's text).
    const std::string& Error() const { return error_; }
    // The destination as reached: links on the way (and, for a file, the
    // destination itself) resolved.
    const std::string& Target() const { return target_; }
    // Whether a link was followed to reach Target(), and whether a file (or
    // a link, for a link writer) stood there before.
    bool ThroughLink() const { return throughLink_; }
    bool Existed() const { return existed_; }
    // The fstat (for a link its lstat) of what takes Target()'s name on
    // Commit (device, inode, owner); after Open succeeded.
    const struct stat& Written() const { return written_; }

protected:
    // Error() set to `text`, what was made dropped, the last error `code`;
    // false.
    bool Fail(const std::string& text, DWORD code);
    // The same with the system's words for `err` (`what` names the file).
    bool FailFromErrno(int err, const std::string& what);
    // Starts on `path`: forgets what the last Open found; false (Failed)
    // when no file is named.
    bool Begin(const std::string& path);
    // Walks to the folder of `path` (the last name followed as a
    // link with `followLast`), which dir_ holds from then on, and sets
    // target_, name_, dirPath_ and throughLink_; `walked` keeps what the walk
    // found at the name. False (Failed) when the walk stops.
    bool WalkToDestination(const std::string& path, bool followLast, WalkedName& walked);
    // Holds the regular file at name_ (lstat gave it as one) in hold_ while
    // it is replaced; `st` receives its fstat. False (Failed) when it may not
    // be replaced.
    bool HoldReplaced(struct stat& st);
    // The temporaries' name part before the attempt: prefix_ + process
    // number + '-'.
    std::string TemporaryBase() const;
    // dirPath_ as the first part of a shown path ("" for the root).
    std::string ShownFolder() const { return dirPath_ == "/" ? std::string() : dirPath_; }
    // Makes a temporary under the first free name `base` + attempt + ".tmp"
    // in dir_: `make` is given the name as shown (the folder's path and the
    // name) and the name, and says whether it made it; a name that is taken
    // (EEXIST) moves on to the next. True with temp_ set; false with errno
    // set and failed_ naming the name last tried.
    bool TakeFreeName(const std::string& base,
                      const std::function<bool(const std::string&, const std::string&)>& make);
    // The temporary has taken the destination's name: the earlier file is
    // let go.
    void Placed();
    // Removes the temporary, if one is left, and lets the earlier file go.
    void DropTemporary();

    std::string target_;
    // The folder that holds the destination, opened by the walk, its path,
    // and the destination's name in it; temp_ is a name in it too.
    UniqueFd dir_;
    std::string dirPath_;
    std::string name_;
    std::string prefix_;  // of the temporary names
    std::string temp_;
    std::string failed_;
    std::string error_;
    struct stat written_ {};
    int hold_ = -1;  // the earlier file, held until it has been replaced
    bool throughLink_ = false;
    bool existed_ = false;
    time_t fileTime_ = 0;
    bool hasFileTime_ = false;
};

class FileWriter : public DestinationWriter {
public:
    FileWriter() = default;
    // Abandons an uncommitted write: the temporary goes, the destination stays.
    ~FileWriter() override;

    // Gets ready to write `path`. The temporary is named `tempPrefix` +
    // process number + '-' + attempt + ".tmp" in the destination's folder
    // (default prefix: '.' + the file's name + '.'). False with the last error
    // set and Error() saying why.
    bool Open(const std::string& path, const std::string& tempPrefix = {});
    // The permission bits a file that did not exist before gets, less the
    // umask (default 0666). Only the bits rwxrwxrwx count: set-user-ID,
    // set-group-ID and sticky bits are never given. A replaced file keeps its
    // own mode and owner whatever this says. Call before Open.
    void SetNewFileMode(mode_t mode) { newMode_ = mode & 0777; }
    // Where nothing stands at the destination and the file system allows, the
    // new file is made without a name and takes the destination's name at
    // Commit in one step, with no temporary name at all (not shown to the
    // recorder: a killed process leaves nothing behind). Call before Open.
    void SetUnnamedWhenNew(bool unnamed) { unnamedWhenNew_ = unnamed; }
    // The handle to write with (WriteFile, FlushFileBuffers); the writer keeps it.
    HANDLE Handle() const { return file_.Get(); }
    // All bytes or false (Error() set).
    bool Write(const void* data, std::size_t size);
    // Closes the new file and puts it in place (with the time SetFileTime
    // gave, set on its open descriptor; without one the file keeps the time
    // it was written; a file rewritten in place gets it where the system
    // lets this user set it, which on a file of another user it does not).
    // False with Error() set when that fails; the destination is unchanged
    // then (unless rewritten in place).
    bool Commit();
    // Drops the new contents now.
    void Abandon() override;

    bool InPlace() const { return inPlace_; }

private:
    // The new file beside the destination in dir_, named `base` + attempt +
    // ".tmp" (temp_), shown to the recorder; -1 with errno set and failed_
    // naming the name last tried.
    int CreateTemporary(const std::string& base, mode_t mode);
    // Gives the unnamed new file `fd` a temporary name (TemporaryBase() +
    // attempt + ".tmp"), shown to the recorder first. False with errno set
    // and failed_ naming the name last tried.
    bool NameTemporary(int fd);
    // Closes the new file that already has the destination's name; when
    // closing fails, the name goes again and the write fails.
    bool CloseNamed();

    UniqueHandle file_;
    bool inPlace_ = false;
    bool unnamedWhenNew_ = false;
    bool unnamed_ = false;  // the new file has no name yet
    mode_t mode_ = 0;
    mode_t newMode_ = 0666;
    uid_t owner_ = 0;
    gid_t group_ = 0;
};

// Puts a symbolic link holding a given text in a destination's place by the
// rules above: the link is made under a temporary name beside the destination
// (shown to the temporary recorder just after it is made) and takes the
// destination's name by a rename. Links on the way to the destination's
// folder are followed as for a file; the destination itself is never
// followed: a link standing there is replaced, not written through. A regular
// file there is replaced under the rules for replacing a file (refused when
// read-only or held by another handle without sharing); a folder or any other
// kind of file is refused and left alone. Target() is the path of the name the
// link takes, links on the way resolved.
class LinkWriter : public DestinationWriter {
public:
    LinkWriter() = default;
    // Abandons an uncommitted link: the temporary goes, the destination stays.
    ~LinkWriter() override;

    // Makes the new link to `linkText` beside `path` (temporary names as
    // FileWriter::Open). False with the last error set and Error() saying
    // why, in the words of FileWriter::Error.
    bool Open(const std::string& path, const std::string& linkText,
              const std::string& tempPrefix = {});
    // Puts the link in place (its own times as SetFileTime gave). False with
    // Error() set when that fails; the destination is unchanged then.
    bool Commit();
    // Removes the new link now.
    void Abandon() override;
};
// Writes `size` bytes as the new contents of `path` by the rules above. False
// with `error` saying why.
bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size,
                         std::string& error);

}  // namespace win
