// Test helpers: a fresh directory removed afterwards, and an environment
// variable set for the length of a scope.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace scratch {

// Made below $TMPDIR (or /tmp) as PREFIX-XXXXXX; removed with everything in it
// by the process that made it (a child forked from it leaves it alone).
class Dir {
public:
    explicit Dir(const std::string& prefix = "scratch") : owner_(::getpid()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a folder below " + pattern);
        path_ = pattern;
    }
    ~Dir() {
        if (::getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    pid_t owner_;
};

// Sets (or with nullopt unsets) a variable; the old state comes back at the
// end of the scope.
class Env {
public:
    Env(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~Env() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Runs the current directory elsewhere for the length of a scope.
class Cwd {
public:
    explicit Cwd(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~Cwd() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    Cwd(const Cwd&) = delete;
    Cwd& operator=(const Cwd&) = delete;

private:
    std::filesystem::path old_;
};

}  // namespace scratch
