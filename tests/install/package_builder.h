// Builds package data files for tests byte by byte: a script record, then file
// records of a version block and a ZIP archive made with libzip (independent
// of the archiver libraries under test). Damaged variants are plain strings.
#pragma once

#include <zip.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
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

// Bytes that do not compress (xorshift from `seed`, never 0): a record of
// them is as large as they are.
inline std::string Noise(std::size_t n, std::uint64_t seed = 88172645463325252ull) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        c = static_cast<char>(seed >> 56);
    }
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

// One entry of an archive made as another packer may make it: its
// attributes, its times and how it is stored.
struct Entry {
    std::string name = "packed.bin";
    std::string content;
    // The Unix mode (type and permission bits) in the external attributes,
    // the entry then made on Unix; none: libzip's default.
    std::optional<std::uint32_t> unixMode;
    // The modification time the DOS fields hold (libzip writes it as local
    // time); none: libzip's default.
    std::optional<std::time_t> dosTime;
    // The modification time of an extended-timestamp field (0x5455) in both
    // headers; none: no such field.
    std::optional<std::uint32_t> extendedTime;
    bool stored = false;
};

// A ZIP archive holding `entry` alone, made in a scratch file `work`
// (removed afterwards).
inline std::string ZipEntry(const std::string& work, const Entry& entry) {
    int error = 0;
    zip_t* z = zip_open(work.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (z == nullptr) throw std::runtime_error("zip_open failed");
    zip_source_t* src = zip_source_buffer(z, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index =
        src == nullptr ? -1 : zip_file_add(z, entry.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(src);
        zip_discard(z);
        throw std::runtime_error("zip_file_add failed");
    }
    bool ok = true;
    if (entry.unixMode)
        ok = ok && zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX,
                                                    *entry.unixMode << 16) == 0;
    if (entry.dosTime) ok = ok && zip_file_set_mtime(z, index, *entry.dosTime, 0) == 0;
    if (entry.extendedTime) {
        const std::string field = std::string(1, '\x01') + Le32(*entry.extendedTime);
        ok = ok && zip_file_extra_field_set(z, index, 0x5455, ZIP_EXTRA_FIELD_NEW,
                                            reinterpret_cast<const zip_uint8_t*>(field.data()),
                                            static_cast<zip_uint16_t>(field.size()),
                                            ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
    }
    if (entry.stored) ok = ok && zip_set_file_compression(z, index, ZIP_CM_STORE, 0) == 0;
    if (!ok) {
        zip_discard(z);
        throw std::runtime_error("setting an entry's attributes failed");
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
