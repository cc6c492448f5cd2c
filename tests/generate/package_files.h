// Test helpers: whole files, package records, and the judgement of standard
// tools (unzip, python's zipfile) on an archive.
#pragma once

#include <dirent.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pkg {

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
    if (!f) throw std::runtime_error("cannot write " + path);
}

inline bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Names in a directory, without "." and "..".
inline std::vector<std::string> List(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

// The records of a package data file, read independently of the program: a
// 32-bit little-endian length, then the data. Throws on a truncated file.
inline std::vector<std::string> Records(const std::string& bytes) {
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) throw std::runtime_error("truncated length");
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(bytes[at + i]);
        at += 4;
        if (bytes.size() - at < n) throw std::runtime_error("truncated record");
        records.push_back(bytes.substr(at, n));
        at += n;
    }
    return records;
}

// The four signed numbers of a file record's version block.
inline std::vector<std::int32_t> VersionOf(const std::string& record) {
    std::vector<std::int32_t> v;
    for (int k = 0; k < 4; ++k) {
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(record.at(4 * k + i));
        v.push_back(static_cast<std::int32_t>(n));
    }
    return v;
}

// Runs a shell command; gives its exit status and standard output.
inline int Run(const std::string& command, std::string* output = nullptr) {
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    if (output != nullptr) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Python() { return Exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// `unzip -t` accepts the archive at `path`.
inline bool UnzipAccepts(const std::string& path) {
    return Run("unzip -tq '" + path + "' >/dev/null 2>&1") == 0;
}

// The names and the contents of the archive's entries as python's zipfile reads
// them (CRC checked): "name\n" then the bytes, for each entry. Empty when
// python rejects the archive.
inline std::string PythonEntries(const std::string& path) {
    std::string out;
    int rc = Run(Python() +
                     " -c 'import sys, zipfile\n"
                     "z = zipfile.ZipFile(sys.argv[1])\n"
                     "for n in z.namelist():\n"
                     "    sys.stdout.buffer.write(n.encode() + b\"\\n\" + z.read(n))\n' '" +
                     path + "' 2>/dev/null",
                 &out);
    return rc == 0 ? out : std::string();
}

}  // namespace pkg
