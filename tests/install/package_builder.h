// Builds package data files for tests byte by byte: a script record, then file
// records of a version block and a ZIP archive made with libzip (independent
// of the archiver libraries under test). Damaged variants are plain strings.
#pragma once

#include <zip.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pkg {

inline std::string Le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
}

inline std::string Record(const std::string& data) {
    return Le32(static_cast<std::uint32_t>(data.size())) + data;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f) throw std::runtime_error("cannot write " + path);
}

// A ZIP archive holding one deflated entry `name` with `content`, made in a
// scratch file `work` (removed afterwards).
inline std::string ZipOne(const std::string& work, const std::string& name,
                          const std::string& content) {
    int error = 0;
    zip_t* z = zip_open(work.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (z == nullptr) throw std::runtime_error("zip_open failed");
    // libzip reads the buffer at zip_close, so it must live until then.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (src == nullptr || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(src);
        zip_discard(z);
        throw std::runtime_error("zip_file_add failed");
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
    std::string bytes = ReadFile(work);
    std::remove(work.c_str());
    return bytes;
}

inline std::string VersionBlock(std::array<std::int32_t, 4> v) {
    std::string s;
    for (std::int32_t part : v) s += Le32(static_cast<std::uint32_t>(part));
    return s;
}

// The data of one file record; its archive's entry is named `entry`, as
// generation names it after the line's source.
inline std::string FileRecordData(const std::string& work, const std::string& content,
                                  std::array<std::int32_t, 4> version = {0, 0, 0, 0},
                                  const std::string& entry = "packed.bin") {
    return VersionBlock(version) + ZipOne(work, entry, content);
}

// A whole package: the script record, then the given record data, each
// framed with its length.
inline std::string Package(const std::string& script, const std::vector<std::string>& records) {
    std::string bytes = Record(script);
    for (const std::string& r : records) bytes += Record(r);
    return bytes;
}

}  // namespace pkg
