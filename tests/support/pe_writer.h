// Builds small program files (PE images) for tests: a header, one resource
// section and, when asked, a version resource with a given "FileVersion"
// string and translation. Damaged variants exercise readers on hostile input.
//
//   std::string exe = pe::MakePeWithVersion("1.2.3.4");
//   pe::WriteFile(dir + "/app.exe", exe);
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pe {

// What the version resource holds.
struct VersionSpec {
    std::string fileVersion = "1.2.3.4";
    // Low 16 bits the language, high 16 bits the code page (0x04b00409:
    // language 0x0409, code page 1200, string table "040904b0").
    std::uint32_t translation = 0x04b00409;
    bool withTranslation = true;
    bool withFileVersion = true;
    // The string table's name; empty: derived from the translation.
    std::string stringTable;
    // The numeric fixed-version record, deliberately unlike the usual texts so
    // that a reader that takes it instead of the text is caught.
    std::uint32_t fixedVersionMS = 0x00630063;
    std::uint32_t fixedVersionLS = 0x00630063;
};

enum class Damage {
    None,
    TruncatedHeaders,          // the file ends inside the section table
    TruncatedVersion,          // the file ends inside the version resource
    ResourceDirectoryOutside,  // the resource directory's address lies in no section
    SectionDataOutside,        // the section's raw data starts past the end of the file
    DataEntryOutside,          // the version data's address lies past the section
    DataSizeHuge,              // the version data claims 4 GiB
    ResourceLoop,              // the name and language levels point back to the root
    EntryCountHuge,            // the root directory claims 131070 entries
    VersionLengthTooLong,      // VS_VERSIONINFO claims more bytes than the resource has
    ChildLengthTooLong,        // a child node claims more bytes than its parent
    KeyUnterminated,           // a node's key runs to the end of the node
    NtHeaderOutside,           // the DOS header points past the end of the file
    ZeroLengthNodes,           // every child node claims a length of 0
};

namespace detail {

inline void Put16(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}

inline void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    Put16(s, at, v & 0xFFFF);
    Put16(s, at + 2, v >> 16);
}

inline void Append16(std::string& s, std::uint32_t v) {
    s.append(2, '\0');
    Put16(s, s.size() - 2, v);
}

inline void Append32(std::string& s, std::uint32_t v) {
    s.append(4, '\0');
    Put32(s, s.size() - 4, v);
}

inline void Pad4(std::string& s) {
    while (s.size() % 4 != 0) s += '\0';
}

inline std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) Append16(out, static_cast<unsigned char>(c));
    Append16(out, 0);
    return out;
}

// One VS_VERSIONINFO node: header, key, value, children, each aligned to 4.
inline std::string Node(const std::string& key, const std::string& value, bool text,
                        std::uint32_t valueLength, const std::vector<std::string>& children) {
    std::string n(6, '\0');
    n += Utf16(key);
    Pad4(n);
    n += value;
    for (const auto& child : children) {
        Pad4(n);
        n += child;
    }
    Put16(n, 0, static_cast<std::uint32_t>(n.size()));
    Put16(n, 2, valueLength);
    Put16(n, 4, text ? 1 : 0);
    return n;
}

inline std::string StringNode(const std::string& key, const std::string& value) {
    std::string v = Utf16(value);
    return Node(key, v, true, static_cast<std::uint32_t>(v.size() / 2), {});
}

inline std::string HexKey(std::uint32_t translation) {
    static const char digits[] = "0123456789abcdef";
    std::uint32_t word = (translation & 0xFFFF) << 16 | translation >> 16;
    std::string key;
    for (int shift = 28; shift >= 0; shift -= 4) key += digits[word >> shift & 0xF];
    return key;
}

}  // namespace detail

// The bytes of a VS_VERSIONINFO resource.
inline std::string MakeVersionBlock(const VersionSpec& wanted) {
    using namespace detail;
    std::string fixed;
    for (std::uint32_t v :
         {0xFEEF04BDu, 0x00010000u, wanted.fixedVersionMS, wanted.fixedVersionLS,
          wanted.fixedVersionMS, wanted.fixedVersionLS, 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u})
        Append32(fixed, v);
    std::vector<std::string> strings = {StringNode("CompanyName", "Test Company")};
    if (wanted.withFileVersion) strings.push_back(StringNode("FileVersion", wanted.fileVersion));
    strings.push_back(StringNode("ProductName", "Test Product"));
    std::string tableKey =
        wanted.stringTable.empty() ? HexKey(wanted.translation) : wanted.stringTable;
    std::string table = Node(tableKey, "", true, 0, strings);
    std::vector<std::string> children = {Node("StringFileInfo", "", true, 0, {table})};
    if (wanted.withTranslation) {
        std::string t;
        Append32(t, wanted.translation);
        children.push_back(
            Node("VarFileInfo", "", true, 0, {Node("Translation", t, false, 4, {})}));
    }
    return Node("VS_VERSION_INFO", fixed, false, static_cast<std::uint32_t>(fixed.size()),
                children);
}

// Where the interesting fields of a built image are.
struct Layout {
    std::size_t optionalHeader = 0;
    std::size_t resourceDirectoryEntry = 0;  // the data directory entry (RVA, size)
    std::size_t sectionHeader = 0;
    std::size_t sectionData = 0;  // file offset of the resource section
    std::uint32_t sectionRva = 0;
    std::size_t rootDirectory = 0;  // file offsets of the resource tree
    std::size_t nameDirectory = 0;
    std::size_t languageDirectory = 0;
    std::size_t dataEntry = 0;
    std::size_t resourceData = 0;
};

// A PE image with one resource of the given type (16 is RT_VERSION, 10 RT_RCDATA)
// holding `resource`, or no resource section at all when `resource` is empty.
inline std::string MakePe(const std::optional<std::string>& resource, std::uint32_t type = 16,
                          bool pe32plus = false, Layout* layout = nullptr) {
    using namespace detail;
    constexpr std::uint32_t kFileAlign = 0x200;
    constexpr std::uint32_t kSectionRva = 0x1000;
    Layout l;
    std::string f(0x40, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    Put32(f, 0x3C, 0x40);
    f += std::string("PE\0\0", 4);
    const std::uint32_t optionalSize = pe32plus ? 240 : 224;
    Append16(f, pe32plus ? 0x8664 : 0x14C);  // machine
    Append16(f, resource ? 1 : 0);           // sections
    Append32(f, 0);
    Append32(f, 0);
    Append32(f, 0);
    Append16(f, optionalSize);
    Append16(f, pe32plus ? 0x0022 : 0x0102);  // executable image
    l.optionalHeader = f.size();
    f.append(optionalSize, '\0');
    const std::size_t o = l.optionalHeader;
    Put16(f, o, pe32plus ? 0x20B : 0x10B);
    if (pe32plus) {
        Put32(f, o + 24, 0x40000000);  // image base (low part)
    } else {
        Put32(f, o + 28, 0x400000);
    }
    Put32(f, o + 32, 0x1000);      // section alignment
    Put32(f, o + 36, kFileAlign);  // file alignment
    Put16(f, o + 40, 4);           // OS version
    Put16(f, o + 48, 4);           // subsystem version
    Put32(f, o + 60, kFileAlign);  // size of headers
    Put16(f, o + 68, 2);           // GUI subsystem
    const std::size_t countField = o + (pe32plus ? 108 : 92);
    Put32(f, countField, 16);
    l.resourceDirectoryEntry = o + (pe32plus ? 112 : 96) + 16;

    std::string section;
    if (resource) {
        l.sectionHeader = f.size();
        f.append(40, '\0');
        // Resource tree: type, name and language levels, one entry each.
        auto directory = [&](std::uint32_t id, std::uint32_t target) {
            std::string d(12, '\0');
            Append16(d, 0);  // named entries
            Append16(d, 1);  // id entries
            Append32(d, id);
            Append32(d, target);
            return d;
        };
        section += directory(type, 0x80000000u | 0x18);
        section += directory(1, 0x80000000u | 0x30);
        section += directory(0x0409, 0x48);
        const std::uint32_t dataOffset = 0x58;
        Append32(section, kSectionRva + dataOffset);
        Append32(section, static_cast<std::uint32_t>(resource->size()));
        Append32(section, 0);
        Append32(section, 0);
        section += *resource;
        const std::uint32_t virtualSize = static_cast<std::uint32_t>(section.size());
        while (section.size() % kFileAlign != 0) section += '\0';
        const std::size_t s = l.sectionHeader;
        f.replace(s, 6, std::string(".rsrc\0", 6));
        Put32(f, s + 8, virtualSize);
        Put32(f, s + 12, kSectionRva);
        Put32(f, s + 16, static_cast<std::uint32_t>(section.size()));
        Put32(f, s + 20, kFileAlign);
        Put32(f, s + 36, 0x40000040);  // initialised data, readable
        Put32(f, l.resourceDirectoryEntry, kSectionRva);
        Put32(f, l.resourceDirectoryEntry + 4, virtualSize);
        l.sectionData = kFileAlign;
        l.sectionRva = kSectionRva;
        l.rootDirectory = kFileAlign;
        l.nameDirectory = kFileAlign + 0x18;
        l.languageDirectory = kFileAlign + 0x30;
        l.dataEntry = kFileAlign + 0x48;
        l.resourceData = kFileAlign + dataOffset;
    }
    const std::uint32_t imageSize = kSectionRva + (resource ? 0x1000 : 0);
    Put32(f, o + 56, imageSize);
    f.resize(kFileAlign, '\0');
    f += section;
    if (layout != nullptr) *layout = l;
    return f;
}

inline std::string MakePeWithVersion(const VersionSpec& wanted, Damage damage = Damage::None,
                                     bool pe32plus = false) {
    using namespace detail;
    std::string block = MakeVersionBlock(wanted);
    Layout l;
    std::string f = MakePe(block, 16, pe32plus, &l);
    // Offsets inside the version block: root header 0, key "VS_VERSION_INFO"
    // (32 bytes) from 6, fixed info 40..92, first child (StringFileInfo) at 92.
    const std::size_t firstChild = l.resourceData + 92;
    switch (damage) {
        case Damage::None:
            break;
        case Damage::TruncatedHeaders:
            f.resize(l.sectionHeader + 20);
            break;
        case Damage::TruncatedVersion:
            f.resize(l.resourceData + block.size() / 2);
            break;
        case Damage::ResourceDirectoryOutside:
            Put32(f, l.resourceDirectoryEntry, 0x7FFF0000);
            break;
        case Damage::SectionDataOutside:
            Put32(f, l.sectionHeader + 20, 0x10000000);
            break;
        case Damage::DataEntryOutside:
            Put32(f, l.dataEntry, l.sectionRva + 0x00F00000);
            break;
        case Damage::DataSizeHuge:
            Put32(f, l.dataEntry + 4, 0xFFFFFFFF);
            break;
        case Damage::ResourceLoop:
            Put32(f, l.rootDirectory + 20, 0x80000000u);      // type -> root
            Put32(f, l.nameDirectory + 20, 0x80000000u);      // name -> root
            Put32(f, l.languageDirectory + 20, 0x80000000u);  // language -> root
            break;
        case Damage::EntryCountHuge:
            Put16(f, l.rootDirectory + 12, 0xFFFF);
            Put16(f, l.rootDirectory + 14, 0xFFFF);
            break;
        case Damage::VersionLengthTooLong:
            Put16(f, l.resourceData, static_cast<std::uint32_t>(block.size() + 64));
            break;
        case Damage::ChildLengthTooLong:
            Put16(f, firstChild, 0xFFF0);
            break;
        case Damage::KeyUnterminated: {
            // Fill the root's key and everything after it with non-zero units.
            for (std::size_t i = l.resourceData + 6; i < l.resourceData + block.size(); ++i)
                f[i] = 'A';
            break;
        }
        case Damage::NtHeaderOutside:
            Put32(f, 0x3C, 0x7FFFFFF0);
            break;
        case Damage::ZeroLengthNodes:
            Put16(f, firstChild, 0);
            break;
    }
    return f;
}

// The usual entry point: a program file whose version resource has this
// "FileVersion" string under this translation.
inline std::string MakePeWithVersion(const std::string& fileVersion,
                                     std::uint32_t translation = 0x04b00409) {
    VersionSpec wanted;
    wanted.fileVersion = fileVersion;
    wanted.translation = translation;
    return MakePeWithVersion(wanted);
}

// A program file with a resource section but no version resource.
inline std::string MakePeWithoutVersion() { return MakePe(std::string("some data"), 10); }

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace pe
