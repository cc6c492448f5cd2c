// Owners of the layer's handles: a handle is closed (a library freed) when its
// owner goes, whichever way the scope ends.
#pragma once

#include <utility>

#include "win/error.h"
#include "win/file.h"
#include "win/library.h"
#include "win/types.h"

namespace win {

// Owns one HANDLE of the file calls.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    // Keeps the last error: closing is clean-up, not the failure to report.
    ~UniqueHandle() {
        const DWORD code = GetLastError();
        Close();
        SetLastError(code);
    }
    UniqueHandle(UniqueHandle&& other) noexcept : h_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE Get() const { return h_; }
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    // Gives the handle up without closing it.
    HANDLE Release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
    void Reset(HANDLE h = INVALID_HANDLE_VALUE) {
        Close();
        h_ = h;
    }
    // Closes now; false (with the last error set) when closing reported an
    // error, which for a written file can mean lost data.
    bool Close() {
        if (!Valid()) return true;
        return CloseHandle(Release()) != FALSE;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Owns one reference to a loaded library.
class UniqueLibrary {
public:
    UniqueLibrary() = default;
    explicit UniqueLibrary(HMODULE h) : h_(h) {}
    ~UniqueLibrary() { Reset(); }
    UniqueLibrary(UniqueLibrary&& other) noexcept : h_(other.Release()) {}
    UniqueLibrary& operator=(UniqueLibrary&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueLibrary(const UniqueLibrary&) = delete;
    UniqueLibrary& operator=(const UniqueLibrary&) = delete;

    HMODULE Get() const { return h_; }
    HMODULE Release() { return std::exchange(h_, nullptr); }
    void Reset(HMODULE h = nullptr) {
        if (h_ != nullptr) FreeLibrary(h_);
        h_ = h;
    }

private:
    HMODULE h_ = nullptr;
};

}  // namespace win
