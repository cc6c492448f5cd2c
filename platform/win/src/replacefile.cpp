#include "win/replacefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "rtl/sysutils.h"
#include "win/error.h"
#include "win/filesystem.h"
#include "win/walk.h"

namespace win {
namespace {

// Names tried for a temporary before giving up.
constexpr unsigned kMaxAttempts = 100;

std::atomic<TemporaryRecorder*> recorder{nullptr};

// Why the file standing at `name` in `dir` may not be replaced: an errno
// (`err`), or a code and its words; neither when it may.
struct HoldRefusal {
    int err = 0;
    DWORD code = ERROR_SUCCESS;
    std::string text;
};

// Holds the regular file `name` in `dir` (lstat gave it as one) open for
// writing in `hold` while it is replaced, so that the share rules of the
// other handles are kept: O_NONBLOCK and O_NOFOLLOW, so that whatever took
// the name since the look is neither waited for nor followed. `st` receives
// its fstat. `hold` stays set for the caller to close, also on refusal.
HoldRefusal HoldRegularFile(int dir, const std::string& name, int& hold, struct stat& st) {
    auto& fs = Files();
    hold = fs.OpenAt(dir, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0);
    if (hold < 0) {
        if (errno == ENXIO || errno == ELOOP)
            return {0, ERROR_BAD_FILE_TYPE, "it is not a regular file"};
        return {errno, ERROR_SUCCESS, {}};
    }
    if (fs.StatHandle(hold, &st) != 0) return {errno, ERROR_SUCCESS, {}};
    if (!S_ISREG(st.st_mode)) return {0, ERROR_BAD_FILE_TYPE, "it is not a regular file"};
    if ((st.st_mode & 0222) == 0) return {0, ERROR_ACCESS_DENIED, "it is read-only"};
    if (fs.Lock(hold, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return {0, ERROR_SHARING_VIOLATION, ErrorReason(ERROR_SHARING_VIOLATION)};
    return {};
}

// The text and error code of a walk to a destination's folder that stopped.
DWORD WalkFailure(const WalkResult& walk, const std::string& path, std::string& text) {
    DWORD code = ERROR_ACCESS_DENIED;
    switch (walk.stop) {
        case WalkStop::Missing:
            code = ERROR_PATH_NOT_FOUND;
            text = ErrorReason(code);
            return code;
        case WalkStop::Link:
            text = walk.why;
            return code;
        case WalkStop::TooManyLinks:
            text = "too many symbolic links on the path " + path;
            return ERROR_INVALID_NAME;
        case WalkStop::NotAFolder:
            if (walk.error == EISDIR) {
                text = "it is a directory";
                return code;
            }
            [[fallthrough]];
        default:
            SetLastErrorFromErrno(walk.error, path.c_str());
            code = GetLastError();
            text = ErrorReason(code);
            return code;
    }
}

// Both times of a file, to the second.
void FileTimes(time_t modified, struct timespec times[2]) {
    times[0].tv_sec = times[1].tv_sec = modified;
    times[0].tv_nsec = times[1].tv_nsec = 0;
}

}  // namespace

void SetTemporaryRecorder(TemporaryRecorder* r) { recorder.store(r); }

TemporaryRecorder* CurrentTemporaryRecorder() { return recorder.load(); }

FileKind KindOfFile(const std::string& path) {
    struct stat st;
    if (Files().Stat(NativePath(path).c_str(), &st) != 0) return FileKind::Missing;
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    return S_ISDIR(st.st_mode) ? FileKind::Directory : FileKind::Other;
}

std::string CheckInputFile(const std::string& path) {
    switch (KindOfFile(path)) {
        case FileKind::Regular:
            return {};
        case FileKind::Missing:
            return path + " does not exist";
        case FileKind::Directory:
            return path + " is a directory";
        case FileKind::Other:
            break;
    }
    return path + " is not a regular file";
}

bool ReadInputFile(const std::string& path, std::string& text, std::string& error) {
    error = CheckInputFile(path);
    if (!error.empty()) return false;
    const UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        error = path + ": " + ErrorReason(GetLastError());
        return false;
    }
    text.clear();
    char chunk[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr)) {
            error = path + ": " + ErrorReason(GetLastError());
            return false;
        }
        if (got == 0) return true;
        text.append(chunk, got);
    }
}

bool DestinationWriter::Fail(const std::string& text, DWORD code) {
    error_ = text;
    Abandon();
    SetLastError(code);
    return false;
}

bool DestinationWriter::FailFromErrno(int err, const std::string& what) {
    SetLastErrorFromErrno(err, what.c_str());
    const DWORD code = GetLastError();
    return Fail(ErrorReason(code), code);
}

bool DestinationWriter::Begin(const std::string& path) {
    error_.clear();
    existed_ = throughLink_ = false;
    written_ = {};
    if (NativePath(path).empty()) return Fail("no file name given", ERROR_PATH_NOT_FOUND);
    return true;
}

bool DestinationWriter::WalkToDestination(const std::string& path, bool followLast,
                                          WalkedName& walked) {
    // The folder is reached by the walk and held: every later step acts in
    // it, whatever becomes of the path meanwhile.
    WalkResult walk;
    if (!WalkToName(path, followLast, {}, walked, walk)) {
        std::string why;
        const DWORD code = WalkFailure(walk, path, why);
        return Fail(why, code);
    }
    target_ = walked.Path();
    dir_ = std::move(walked.dir);
    name_ = std::move(walked.name);
    dirPath_ = walked.dirPath;
    throughLink_ = walked.links > 0;
    return true;
}

bool DestinationWriter::HoldReplaced(struct stat& st) {
    const HoldRefusal refused = HoldRegularFile(dir_.Get(), name_, hold_, st);
    if (refused.err != 0) return FailFromErrno(refused.err, target_);
    if (refused.code != ERROR_SUCCESS) return Fail(refused.text, refused.code);
    return true;
}

std::string DestinationWriter::TemporaryBase() const {
    return prefix_ + std::to_string(::getpid()) + "-";
}

bool DestinationWriter::TakeFreeName(
    const std::string& base,
    const std::function<bool(const std::string&, const std::string&)>& make) {
    const std::string shownDir = ShownFolder();
    for (unsigned attempt = 0;; ++attempt) {
        std::string name = base + std::to_string(attempt) + ".tmp";
        if (make(shownDir + "/" + name, name)) {
            temp_ = std::move(name);
            return true;
        }
        if (errno != EEXIST || attempt >= kMaxAttempts) {
            // Named in the message; never removed, as it is not ours.
            const int err = errno;
            failed_ = shownDir + "/" + name;
            errno = err;
            return false;
        }
    }
}

void DestinationWriter::Placed() {
    temp_.clear();
    if (hold_ >= 0) Files().Close(hold_);
    hold_ = -1;
}

void DestinationWriter::DropTemporary() {
    auto& fs = Files();
    if (hold_ >= 0) fs.Close(hold_);
    hold_ = -1;
    if (!temp_.empty() && dir_.Valid()) fs.UnlinkAt(dir_.Get(), temp_.c_str(), 0);
    temp_.clear();
}

FileWriter::~FileWriter() { Abandon(); }

void FileWriter::Abandon() {
    const DWORD code = GetLastError();
    file_.Close();
    unnamed_ = false;
    // A file rewritten in place is the handle's, closed with it.
    if (inPlace_) hold_ = -1;
    DropTemporary();
    SetLastError(code);
}

bool FileWriter::Open(const std::string& path, const std::string& tempPrefix) {
    Abandon();
    inPlace_ = false;
    WalkedName walked;
    if (!Begin(path) || !WalkToDestination(path, true, walked)) return false;
    auto& fs = Files();

    // The walk's own last look at the name, just now, serves as this one.
    struct stat st = walked.seen;
    if (walked.lookError == 0) {
        if (S_ISDIR(st.st_mode)) return Fail("it is a directory", ERROR_ACCESS_DENIED);
        if (!S_ISREG(st.st_mode)) return Fail("it is not a regular file", ERROR_BAD_FILE_TYPE);
        // Held while the new contents are written; the hold is also the way
        // to rewrite in place.
        if (!HoldReplaced(st)) return false;
        existed_ = true;
        mode_ = st.st_mode & 07777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
    } else if (walked.lookError != ENOENT) {
        return FailFromErrno(walked.lookError, target_);
    }

    prefix_ = tempPrefix.empty() ? "." + name_ + "." : tempPrefix;
    int fd = -1;
    if (!existed_ && unnamedWhenNew_) {
        // Nothing to replace: where the file system allows, the new file has
        // no name until it is complete, and then takes the destination's at
        // once. A killed process leaves nothing behind, so there is no
        // temporary to record or to lock.
        fd = fs.CreateUnnamedAt(dir_.Get(), newMode_);
        unnamed_ = fd >= 0;
    }
    // Until it is complete the new file is the writer's alone; the earlier
    // file's mode comes with the rename.
    const mode_t createMode = existed_ ? 0600 : newMode_;
    if (fd < 0) fd = CreateTemporary(TemporaryBase(), createMode);
    if (fd < 0) {
        if ((errno == EACCES || errno == EPERM) && existed_) {
            // The folder takes no new file, but the file may be written.
            if (fs.Truncate(hold_, 0) != 0) return FailFromErrno(errno, target_);
            inPlace_ = true;
            fd = hold_;
        } else {
            return FailFromErrno(errno, failed_);
        }
    }
    fs.StatHandle(fd, &written_);
    // Locked while it is written: a sweeper that cannot trust the process id
    // in the name still sees that its writer lives.
    if (!inPlace_ && !unnamed_) fs.Lock(fd, LOCK_EX | LOCK_NB);
    file_.Reset(AdoptDescriptor(fd));
    if (inPlace_) hold_ = -1;  // the handle owns it now
    SetLastError(ERROR_SUCCESS);
    return true;
}

int FileWriter::CreateTemporary(const std::string& base, mode_t mode) {
    auto& fs = Files();
    TemporaryRecorder* const recorder = CurrentTemporaryRecorder();
    int fd = -1;
    const bool taken = TakeFreeName(base, [&](const std::string& shown, const std::string& name) {
        if (recorder != nullptr) {
            // Recorded before it has its name where the file system allows:
            // whenever the process is killed, no temporary is left that the
            // recorder has not seen.
            fd = fs.CreateNewAt(dir_.Get(), name.c_str(), mode, [&](int made) {
                struct stat st;
                if (fs.StatHandle(made, &st) == 0) recorder->Record(shown, st);
            });
        } else {
            fd =
                fs.OpenAt(dir_.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        }
        return fd >= 0;
    });
    return taken ? fd : -1;
}

bool FileWriter::NameTemporary(int fd) {
    auto& fs = Files();
    TemporaryRecorder* const recorder = CurrentTemporaryRecorder();
    return TakeFreeName(TemporaryBase(), [&](const std::string& shown, const std::string& name) {
        if (recorder != nullptr) recorder->Record(shown, written_);
        return fs.LinkHandleAt(fd, dir_.Get(), name.c_str()) == 0;
    });
}

bool FileWriter::CloseNamed() {
    if (file_.Close()) return true;
    // The file took its name but its last bytes may be lost: it goes again
    // while the name is still the file's.
    const DWORD code = GetLastError();
    struct stat st;
    auto& fs = Files();
    if (fs.StatAt(dir_.Get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == written_.st_dev && st.st_ino == written_.st_ino)
        fs.UnlinkAt(dir_.Get(), name_.c_str(), 0);
    return Fail(ErrorReason(code), code);
}

bool FileWriter::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file_.Get(), bytes, piece, &written, nullptr)) {
            error_ = ErrorReason(GetLastError());
            return false;
        }
        bytes += piece;
        size -= piece;
    }
    return true;
}

bool FileWriter::Commit() {
    auto& fs = Files();
    if (hasFileTime_) {
        struct timespec times[2];
        FileTimes(fileTime_, times);
        // A file of another user rewritten in place keeps its times: only
        // its owner may set them.
        if (fs.SetTimesHandle(DescriptorOf(file_.Get()), times) != 0 && !inPlace_)
            return FailFromErrno(errno, failed_);
    }
    if (!inPlace_ && existed_) {
        const int fd = DescriptorOf(file_.Get());
        // Owner first: changing it clears set-user-ID bits that the mode
        // then puts back.
        if (::geteuid() == 0 && fs.ChownHandle(fd, owner_, group_) != 0)
            return FailFromErrno(errno, failed_);
        if (fs.ChmodHandle(fd, mode_) != 0) return FailFromErrno(errno, failed_);
    }
    if (unnamed_) {
        unnamed_ = false;
        const int fd = DescriptorOf(file_.Get());
        if (fs.LinkHandleAt(fd, dir_.Get(), name_.c_str()) == 0) return CloseNamed();
        if (errno != EEXIST) return FailFromErrno(errno, target_);
        // Something took the name since Open: replaced by the rename as a
        // temporary would have replaced it.
        if (!NameTemporary(fd)) return FailFromErrno(errno, failed_);
    }
    if (!file_.Close()) {
        const DWORD code = GetLastError();
        return Fail(ErrorReason(code), code);
    }
    if (inPlace_) return true;
    if (fs.RenameAt(dir_.Get(), temp_.c_str(), dir_.Get(), name_.c_str()) != 0)
        return FailFromErrno(errno, target_);
    Placed();
    return true;
}

LinkWriter::~LinkWriter() { Abandon(); }

void LinkWriter::Abandon() {
    const DWORD code = GetLastError();
    DropTemporary();
    SetLastError(code);
}

bool LinkWriter::Open(const std::string& path, const std::string& linkText,
                      const std::string& tempPrefix) {
    Abandon();
    if (!Begin(path)) return false;
    if (linkText.empty() || linkText.find('\0') != std::string::npos)
        return Fail("the link's text is empty or holds a zero byte", ERROR_INVALID_PARAMETER);
    // The name itself is not followed: a link standing there is what is
    // replaced.
    WalkedName walked;
    if (!WalkToDestination(path, false, walked)) return false;
    auto& fs = Files();

    struct stat st;
    if (fs.StatAt(dir_.Get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return Fail("it is a directory", ERROR_ACCESS_DENIED);
        if (S_ISREG(st.st_mode)) {
            // Held as FileWriter holds a file it replaces.
            if (!HoldReplaced(st)) return false;
        } else if (!S_ISLNK(st.st_mode)) {
            return Fail("it is not a regular file", ERROR_BAD_FILE_TYPE);
        }
        existed_ = true;
    } else if (errno != ENOENT) {
        return FailFromErrno(errno, target_);
    }

    prefix_ = tempPrefix.empty() ? "." + name_ + "." : tempPrefix;
    if (!TakeFreeName(TemporaryBase(), [&](const std::string&, const std::string& name) {
            return fs.SymlinkAt(linkText.c_str(), dir_.Get(), name.c_str()) == 0;
        }))
        return FailFromErrno(errno, failed_);
    // A link cannot be made without a name: it is shown to the recorder just
    // after it is made.
    const std::string shown = ShownFolder() + "/" + temp_;
    if (fs.StatAt(dir_.Get(), temp_.c_str(), &written_, AT_SYMLINK_NOFOLLOW) != 0)
        return FailFromErrno(errno, shown);
    if (TemporaryRecorder* const recorder = CurrentTemporaryRecorder(); recorder != nullptr)
        recorder->Record(shown, written_);
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool LinkWriter::Commit() {
    auto& fs = Files();
    if (temp_.empty()) return Fail("no link was made", ERROR_INVALID_PARAMETER);
    if (hasFileTime_) {
        struct timespec times[2];
        FileTimes(fileTime_, times);
        if (fs.SetTimesAt(dir_.Get(), temp_.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return FailFromErrno(errno, target_);
    }
    if (fs.RenameAt(dir_.Get(), temp_.c_str(), dir_.Get(), name_.c_str()) != 0) {
        // A folder that took the name meanwhile is named as such.
        if (errno == EISDIR) return Fail("it is a directory", ERROR_ACCESS_DENIED);
        return FailFromErrno(errno, target_);
    }
    Placed();
    return true;
}

bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size,
                         std::string& error) {
    FileWriter writer;
    const bool ok = writer.Open(path) && writer.Write(data, size) && writer.Commit();
    error = writer.Error();
    return ok;
}

}  // namespace win
