#include "setup/archiverbinding.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <vector>

#include "archivers/archiver.h"
#include "rtl/sysutils.h"
#include "setup/leftovers.h"
#include "setup/messagetext.h"
#include "win/error.h"
#include "win/file.h"
#include "win/handles.h"
#include "win/library.h"
#include "win/resource.h"

// The callbacks must have exactly the types the libraries call them through.
static_assert(std::is_same_v<decltype(&PrintCallback), ArchiverPrintFn>);
static_assert(std::is_same_v<decltype(&CommentCallback), ZipCommentFn>);
static_assert(std::is_same_v<decltype(&PasswordCallback), ArchiverPasswordFn>);
static_assert(std::is_same_v<decltype(&SoundCallback), UnzipSoundFn>);
static_assert(std::is_same_v<decltype(&ReplaceCallback), UnzipReplaceFn>);
static_assert(std::is_same_v<decltype(&MessageCallback), UnzipMessageFn>);
static_assert(std::is_same_v<decltype(&ServiceCallback), UnzipServiceFn>);

thread_local setup::LogSink* callbackLog = nullptr;
thread_local const setup::PrivateDirectory* callbackDirectory = nullptr;
thread_local const setup::ArchiveSlot* callbackArchive = nullptr;

std::string PrintedLine(const char* text, std::uint32_t length, const std::string& memoryPath,
                        const std::string& shownAs) {
    std::string line = "zip: ";
    line.reserve(line.size() + length);
    for (std::uint32_t i = 0; i < length; ++i)
        if (text[i] != '\n') line += text[i];
    for (std::size_t at = line.find(memoryPath); !memoryPath.empty() && at != std::string::npos;
         at = line.find(memoryPath, at + shownAs.size()))
        line.replace(at, memoryPath.size(), shownAs);
    return line;
}

std::int32_t PrintCallback(const char* text, std::uint32_t length) {
    if (text == nullptr) return static_cast<std::int32_t>(length);
    const bool inMemory = callbackArchive != nullptr && callbackArchive->InMemory();
    std::string line = PrintedLine(text, length, inMemory ? callbackArchive->Path() : std::string(),
                                   inMemory ? callbackArchive->Shown() : std::string());
    if (callbackDirectory != nullptr) line = callbackDirectory->Shown(line);
    if (callbackLog != nullptr) callbackLog->AddLog(line);
    return static_cast<std::int32_t>(length);
}

char* CommentCallback(char* text) {
    if (text != nullptr) text[0] = '\0';
    return text;
}

std::int32_t PasswordCallback(char*, std::int32_t, const char*, const char*) { return 1; }

void SoundCallback() {}

std::int32_t ReplaceCallback(char*) { return 1; }

void MessageCallback(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, const char*,
                     const char*, std::uint32_t, std::int32_t) {}

std::int32_t ServiceCallback(const char*, std::uint32_t) { return 0; }

UnzipUserFunctions UnzipFunctions(ArchiverPrintFn print) {
    return UnzipUserFunctions{print,
                              SoundCallback,
                              ReplaceCallback,
                              PasswordCallback,
                              MessageCallback,
                              ServiceCallback,
                              0,
                              0,
                              0,
                              0,
                              0};
}

namespace setup {

namespace {

// The system libraries that an archiver library pulls in (libzip and what it
// needs) stay loaded once they were: a reload then maps and relocates only the
// archiver itself, which still starts with fresh state. Only libraries that
// the loader has already loaded are touched (RTLD_NOLOAD); nothing is searched.
void KeepDependenciesLoaded(HMODULE library) {
    link_map* map = nullptr;
    if (::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
    // What the loader brought in with the library comes after it in load
    // order. The list is walked under the loader's lock (dl_iterate_phdr):
    // another thread may load or unload its own instance meanwhile.
    struct Walk {
        ElfW(Addr) base;
        bool after = false;
        std::vector<std::string> names;
    } walk{map->l_addr, false, {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* w = static_cast<Walk*>(data);
            const char* name = info->dlpi_name;
            if (!w->after) {
                w->after = info->dlpi_addr == w->base;
            } else if (name != nullptr && name[0] == '/' &&
                       // Another thread's archiver instance, loaded from
                       // memory since, is no dependency: pinned, it would
                       // never go, and a later load from a memory file of
                       // the same descriptor number would get it back.
                       std::strncmp(name, "/proc/self/fd/", 14) != 0) {
                w->names.emplace_back(name);
            }
            return 0;
        },
        &walk);
    for (const std::string& name : walk.names)
        if (void* pinned = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            ::dlclose(pinned);
}

constexpr char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string RandomPart() {
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's randomness the name is still unique: it is
        // created exclusively and tried again when taken.
        static unsigned counter = 0;
        const auto seed = static_cast<unsigned long>(::getpid()) * 2654435761u + ++counter +
                          static_cast<unsigned long>(std::time(nullptr));
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string part;
    for (unsigned char b : bytes) part += kNameLetters[b % (sizeof kNameLetters - 1)];
    return part;
}

}  // namespace

PrivateDirectory::PrivateDirectory() {
    if (win::CurrentTemporaryRecorder() == nullptr) win::SetTemporaryRecorder(this);
}

PrivateDirectory::~PrivateDirectory() {
    Remove();
    if (win::CurrentTemporaryRecorder() == this) win::SetTemporaryRecorder(nullptr);
}

void PrivateDirectory::Record(const std::string& path, const struct stat& file) {
    if (Path().empty()) return;
    if (journal_ < 0)
        journal_ = ::openat(fd_, kJournalFile,
                            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (journal_ < 0) return;
    // One write per record: a kill cuts at most this record short, and a
    // record cut short is not read.
    const std::string record = JournalRecord(path, file);
    [[maybe_unused]] const ssize_t written = ::write(journal_, record.data(), record.size());
}

const std::string& PrivateDirectory::Path() {
    if (!path_.empty()) return path_;
    const std::string temp = SafeTemporaryFolder(error_);
    if (temp.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return path_;
    }
    const int folder = ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        error_ = "Unable to open the temporary folder " + temp + ": " + std::strerror(errno);
        win::SetLastErrorFromErrno(errno, temp.c_str());
        return path_;
    }
    // The process id in the name tells a later run whose directory it is, so
    // that one left by a killed run can be removed (setup/leftovers.h).
    const std::string prefix = "setup-" + std::to_string(static_cast<long>(::getpid())) + "-";
    std::string name;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = prefix + RandomPart();
        if (::mkdirat(folder, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
        error_ = "Unable to make a private directory in " + temp + ": " +
                 std::strerror(fd < 0 ? errno : EPERM);
        win::SetLastErrorFromErrno(fd < 0 ? errno : EPERM, temp.c_str());
        if (fd >= 0) ::close(fd);
        ::close(folder);
        return path_;
    }
    ::flock(fd, LOCK_EX);
    // The marker that tells a later run this directory is one of setup's.
    const int marker = ::openat(fd, kPrivateMarkerFile,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker >= 0) {
        const std::string text = name + "\n";
        [[maybe_unused]] const ssize_t written = ::write(marker, text.data(), text.size());
        ::close(marker);
    }
    fd_ = fd;
    folder_ = folder;
    name_ = temp + "/" + name;
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    RemoveStalePrivateDirectories(temp);
    return path_;
}

std::string PrivateDirectory::Shown(const std::string& text) const {
    if (path_.empty()) return text;
    const std::string through = path_ + "/";
    const std::string named = name_ + "/";
    std::string shown = text;
    for (std::size_t at = 0; (at = shown.find(through, at)) != std::string::npos;
         at += named.size())
        shown.replace(at, through.size(), named);
    return shown;
}

void PrivateDirectory::Remove() {
    if (journal_ >= 0) ::close(journal_);
    journal_ = -1;
    if (fd_ >= 0) {
        const int listing = ::dup(fd_);
        if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr) {
            std::vector<std::string> names;
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            ::closedir(dir);
            // The journal before the marker, and both last: a run killed
            // while emptying the directory leaves it still proven setup's
            // (the marker) with what it made (the journal), for a later run
            // to remove.
            std::stable_partition(names.begin(), names.end(), [](const std::string& name) {
                return name != kJournalFile && name != kPrivateMarkerFile;
            });
            std::stable_partition(names.begin(), names.end(), [](const std::string& name) {
                return name != kPrivateMarkerFile;
            });
            for (const std::string& name : names) ::unlinkat(fd_, name.c_str(), 0);
        } else if (listing >= 0) {
            ::close(listing);
        }
        // Removed by its name only while that name still leads to it.
        struct stat own, named;
        const std::string entry = ExtractFileName(name_);
        if (::fstat(fd_, &own) == 0 &&
            ::fstatat(folder_, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            own.st_dev == named.st_dev && own.st_ino == named.st_ino)
            ::unlinkat(folder_, entry.c_str(), AT_REMOVEDIR);
        ::close(fd_);
        ::close(folder_);
    }
    fd_ = folder_ = -1;
    path_.clear();
    name_.clear();
}

std::mutex& LibraryLoaderMutex() {
    static std::mutex mutex;
    return mutex;
}

HMODULE EmbeddedLibrary::Load(std::string& error) {
    error.clear();
    const std::lock_guard lock(LibraryLoaderMutex());
    if (!image_.Created()) {
        HMODULE self = GetModuleHandleA(nullptr);
        HRSRC resource = FindResourceA(self, resource_.c_str(), RT_RCDATA);
        const void* bytes =
            resource != nullptr ? LockResource(LoadResource(self, resource)) : nullptr;
        if (bytes == nullptr) {
            error = LastErrorText();
            if (error.empty()) error = "error " + std::to_string(GetLastError());
            return nullptr;
        }
        if (!image_.Create(file_, bytes, SizeofResource(self, resource))) {
            error = "Unable to hold " + file_ + " in memory: " + LastErrorText();
            return nullptr;
        }
    }
    HMODULE library = image_.Load();
    if (library == nullptr) {
        image_.Reset();
        return nullptr;
    }
    KeepDependenciesLoaded(library);
    return library;
}

MemoryArchive::~MemoryArchive() {
    if (fd_ >= 0) ::close(fd_);
}

bool MemoryArchive::Hold(const void* data, std::size_t size) {
    if (fd_ < 0) {
        fd_ = ::memfd_create(kName + 6, MFD_CLOEXEC);
        if (fd_ < 0) return false;
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const auto* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // What an earlier, longer archive left behind would be read as this one's end.
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool MemoryArchive::Empty() const {
    struct stat st;
    return fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size == 0;
}

std::int64_t MemoryArchive::Size() const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    struct stat st;
    if (win::Files().StatHandle(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool MemoryArchive::ReadAt(std::uint64_t offset, void* to, std::size_t n) const {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    auto* bytes = static_cast<char*>(to);
    for (std::size_t done = 0; done < n;) {
        const ssize_t got = ::pread(fd_, bytes + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

ArchiveSlot::Problem ArchiveSlot::Reserve(const std::string& prefix,
                                          const std::function<bool(MemoryArchive&)>& fillMemory,
                                          unsigned* counter) {
    // In the private directory, which a later run removes if this one is
    // killed.
    const std::string& directory = directory_.Path();
    if (directory.empty()) return Problem::NoDirectory;
    if (fillMemory(memory_)) {
        inMemory_ = true;
        path_ = memory_.Path();
        return Problem::None;
    }
    unsigned unique = 0;
    if (counter != nullptr) {
        if (++*counter == 0) ++*counter;
        unique = *counter;
    }
    char name[MAX_PATH];
    if (GetTempFileNameA(directory.c_str(), prefix.c_str(), unique, name) == 0)
        return Problem::NoName;
    path_ = name;
    remover_.Set(path_);
    return Problem::None;
}

std::string ArchiveSlot::Shown() const {
    // The file is reached through the directory's descriptor.
    if (inMemory_) return shownAs_.empty() ? std::string(MemoryArchive::kName) : shownAs_;
    return directory_.Shown(path_);
}

bool WriteResourceBytes(const std::string& resourceName, const std::string& path,
                        std::string& error) {
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC resource = FindResourceA(self, resourceName.c_str(), RT_RCDATA);
    const void* bytes = resource != nullptr ? LockResource(LoadResource(self, resource)) : nullptr;
    if (bytes == nullptr) {
        error = LastErrorReason();
        return false;
    }
    const DWORD size = SizeofResource(self, resource);

    win::UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        error = "Unable to write " + path + ": " + LastErrorReason();
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file.Get(), bytes, size, &written, nullptr) && written == size;
    if (!ok) error = "Unable to write " + path + ": " + LastErrorReason();
    if (!file.Close() && ok) {
        error = "Unable to write " + path + ": " + LastErrorReason();
        ok = false;
    }
    // A half-written library must never be loaded later.
    if (!ok) DeleteFileA(path.c_str());
    return ok;
}

}  // namespace setup
