#include "setup/archiving.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "rtl/sysutils.h"
#include "setup/archiver.h"
#include "setup/helpers.h"
#include "setup/leftovers.h"
#include "vcl/stdctrls.h"
#include "win/error.h"
#include "win/file.h"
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

TMemo* callbackLog = nullptr;

std::int32_t PrintCallback(const char* text, std::uint32_t length) {
    if (text == nullptr) return static_cast<std::int32_t>(length);
    std::string line = "zip: ";
    line.reserve(line.size() + length);
    for (std::uint32_t i = 0; i < length; ++i)
        if (text[i] != '\n') line += text[i];
    if (callbackLog != nullptr) callbackLog->Lines()->Add(line);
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

namespace setup {

namespace {

std::string TempDirectory() {
    char buffer[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof buffer, buffer);
    if (n == 0 || n >= sizeof buffer) return "/tmp";
    return ExcludeTrailingPathDelimiter(std::string(buffer, n));
}

// The system libraries that an archiver library pulls in (libzip and what it
// needs) stay loaded once they were: a reload then maps and relocates only the
// archiver itself, which still starts with fresh state. Only libraries that
// the loader has already loaded are touched (RTLD_NOLOAD); nothing is searched.
void KeepDependenciesLoaded(const std::string& path) {
    void* self = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (self == nullptr) return;
    link_map* map = nullptr;
    // What the loader brought in with the library comes after it in load order.
    if (::dlinfo(self, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
        for (link_map* dep = map->l_next; dep != nullptr; dep = dep->l_next) {
            if (dep->l_name == nullptr || dep->l_name[0] != '/') continue;
            if (void* pinned = ::dlopen(dep->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
                ::dlclose(pinned);
        }
    }
    ::dlclose(self);
}

}  // namespace

PrivateDirectory::~PrivateDirectory() { Remove(); }

const std::string& PrivateDirectory::Path() {
    if (!path_.empty()) return path_;
    // The process id in the name tells a later run whose directory it is, so
    // that one left by a killed run can be removed (setup/leftovers.h).
    const std::string temp = TempDirectory();
    std::string pattern =
        temp + "/setup-" + std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp makes the directory with mode 0700: nobody else can plant a file there.
    if (::mkdtemp(name.data()) == nullptr) {
        win::SetLastErrorFromErrno(errno, pattern.c_str());
        return path_;
    }
    path_ = name.data();
    lock_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    RemoveStalePrivateDirectories(temp);
    return path_;
}

void PrivateDirectory::Remove() {
    if (path_.empty()) return;
    if (DIR* dir = ::opendir(path_.c_str())) {
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names) ::unlink((path_ + "/" + name).c_str());
    }
    ::rmdir(path_.c_str());
    path_.clear();
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
}

bool WriteResourceBytes(const std::string& resourceName, const std::string& path,
                        std::string& error) {
    auto systemText = [] {
        std::string text = LastErrorText();
        return text.empty() ? "error " + std::to_string(GetLastError()) : text;
    };
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC resource = FindResourceA(self, resourceName.c_str(), RT_RCDATA);
    const void* bytes = resource != nullptr ? LockResource(LoadResource(self, resource)) : nullptr;
    if (bytes == nullptr) {
        error = systemText();
        return false;
    }
    const DWORD size = SizeofResource(self, resource);

    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "Unable to write " + path + ": " + systemText();
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, bytes, size, &written, nullptr) && written == size;
    if (!ok) error = "Unable to write " + path + ": " + systemText();
    if (!CloseHandle(file) && ok) {
        error = "Unable to write " + path + ": " + systemText();
        ok = false;
    }
    // A half-written library must never be loaded later.
    if (!ok) DeleteFileA(path.c_str());
    return ok;
}

HMODULE LoadEmbeddedLibrary(PrivateDirectory& directory, const std::string& resourceName,
                            const std::string& fileName, const ResourceFileWriter& writeResource) {
    const std::string& dir = directory.Path();
    if (dir.empty()) return nullptr;
    const std::string path = dir + "/" + fileName;
    if (!FileExists(path) && !writeResource(resourceName, path)) return nullptr;
    HMODULE library = LoadLibraryA(path.c_str());
    if (library != nullptr) KeepDependenciesLoaded(path);
    return library;
}

}  // namespace setup
