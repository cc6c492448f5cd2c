/*
 * Extracts the version resource from a PE file or an image in memory and answers queries on it.
 * ByteSource gives bounded reads, PeImage follows headers, sections and the resource tree to the
 * raw version bytes, and BuildBlock checks these and adds UTF-8 copies of their texts. The two
 * GetFileVersionInfo calls each read the file afresh through ReadFileBlock, while
 * VersionInfoFromImage takes the same path from memory. VerQueryValueA works on the finished block
 * alone and returns pointers into it, so the caller must keep the block while using them.
 */
#include "win/version.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "rtl/sysutils.h"
#include "win/error.h"
#include "win/filesystem.h"

namespace {

// ---- reading bytes with bounds -------------------------------------------

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // False when [offset, offset + n) is not wholly inside the source.
    virtual bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const = 0;

    // Put together byte by byte as little-endian, whatever the host's order: the bytes 4D 5A give
    // 0x5A4D. On failure `v` is left as it was.
    bool U16(std::uint64_t offset, std::uint16_t& v) const {
        std::uint8_t b[2];
        if (!ReadAt(offset, b, 2)) return false;
        v = static_cast<std::uint16_t>(b[0] | b[1] << 8);
        return true;
    }
    bool U32(std::uint64_t offset, std::uint32_t& v) const {
        std::uint8_t b[4];
        if (!ReadAt(offset, b, 4)) return false;
        v = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
            static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
        return true;
    }
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
        // Subtracts instead of adding, as offset + n could wrap. With size 10, offset 8 and n 4,
        // only 2 bytes remain and the read is refused.
        if (offset > size_ || size_ - offset < n) return false;
        if (n != 0) std::memcpy(out, data_ + offset, n);
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Borrows the descriptor, which ReadFileBlock closes. The size is the one fstat gave after
// opening.
class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
        if (offset > size_ || size_ - offset < n) return false;
        auto* p = static_cast<char*>(out);
        // A read may return fewer bytes than asked for, so it goes on until all have come. An end
        // of file here means the file has shrunk since its size was taken, and counts as failure.
        while (n > 0) {
            ssize_t got = win::Files().ReadAt(fd_, p, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            p += got;
            offset += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
};

// ---- the PE image: headers, sections, resource tree ----------------------

constexpr std::uint16_t kImageDosSignature = 0x5A4D;     // "MZ"
constexpr std::uint32_t kImageNtSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kRtVersion = 16;
// Also bounds the section table that is read to 96 * 40 = 3840 bytes.
constexpr std::uint32_t kMaxSections = 96;
// The same top bit marks two different fields of a directory entry: in the offset it means a
// subdirectory, in the name it means a string instead of a number.
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr std::uint32_t kNamedEntryFlag = 0x80000000u;

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
    std::uint32_t rawPointer;
};

// Keeps only a reference to the source, which must outlive the image. ReadHeaders must have
// succeeded before VersionResource is called, and is meant for one call per object, since it
// appends to the section list.
class PeImage {
public:
    explicit PeImage(const ByteSource& src) : src_(src) {}

    bool ReadHeaders() {
        std::uint16_t dosMagic;
        std::uint32_t ntOffset, ntSignature;
        if (!src_.U16(0, dosMagic) || dosMagic != kImageDosSignature) return false;
        // The DOS header holds the offset of the PE signature at 0x3C.
        if (!src_.U32(0x3C, ntOffset)) return false;
        if (!src_.U32(ntOffset, ntSignature) || ntSignature != kImageNtSignature) return false;
        // Widened to 64 bits so that an offset near 0xFFFFFFFF cannot wrap to a small one that
        // would pass the bounds check.
        const std::uint64_t coff = std::uint64_t{ntOffset} + 4;
        std::uint16_t sectionCount, optionalSize, magic;
        if (!src_.U16(coff + 2, sectionCount) || !src_.U16(coff + 16, optionalSize)) return false;
        const std::uint64_t optional = coff + 20;
        if (!src_.U16(optional, magic)) return false;
        std::uint64_t countField, directories;
        // The 64-bit form of the optional header has wider fields, so its directory count and
        // directory table lie 16 bytes further on.
        if (magic == kPe32Magic) {
            countField = 92;
            directories = 96;
        } else if (magic == kPe32PlusMagic) {
            countField = 108;
            directories = 112;
        } else {
            return false;
        }
        std::uint32_t directoryCount;
        if (!src_.U32(optional + countField, directoryCount)) return false;
        const std::uint64_t entry = directories + 8 * kResourceDirectoryIndex;
        // The resource entry must exist by the count and also fit in the declared optional header.
        // For PE32 it starts at 96 + 8 * 2 = 112, so the header needs at least 120 bytes; for
        // PE32+ it needs 136.
        if (directoryCount <= kResourceDirectoryIndex || entry + 8 > optionalSize) return false;
        if (!src_.U32(optional + entry, resourceRva_) ||
            !src_.U32(optional + entry + 4, resourceSize_))
            return false;
        if (resourceRva_ == 0 || resourceSize_ == 0) return false;

        if (sectionCount == 0 || sectionCount > kMaxSections) return false;
        // The section table starts where the optional header ends by its declared size, not after
        // the fields known here.
        const std::uint64_t table = optional + optionalSize;
        for (std::uint32_t i = 0; i < sectionCount; ++i) {
            std::uint8_t raw[40];
            if (!src_.ReadAt(table + 40ull * i, raw, sizeof raw)) return false;
            auto u32 = [&](int at) {
                return static_cast<std::uint32_t>(raw[at]) |
                       static_cast<std::uint32_t>(raw[at + 1]) << 8 |
                       static_cast<std::uint32_t>(raw[at + 2]) << 16 |
                       static_cast<std::uint32_t>(raw[at + 3]) << 24;
            };
            // The header stores the virtual size at 8, before the address at 12; the initialiser
            // follows the order of Section's members instead.
            sections_.push_back(Section{u32(12), u32(8), u32(16), u32(20)});
        }
        return true;
    }

    // Maps [rva, rva + n) to a file offset; it must lie wholly inside the raw
    // data of one section.
    bool Map(std::uint64_t rva, std::uint64_t n, std::uint64_t& offset) const {
        for (const auto& s : sections_) {
            if (rva < s.virtualAddress) continue;
            const std::uint64_t delta = rva - s.virtualAddress;
            // Goes by the raw size, as addresses past it have no bytes in the file. With a section
            // at address 0x2000, raw pointer 0x400 and raw size 0x600, address 0x2010 maps to
            // 0x410.
            if (delta >= s.rawSize || s.rawSize - delta < n) continue;
            offset = std::uint64_t{s.rawPointer} + delta;
            return true;
        }
        return false;
    }

    bool Read(std::uint64_t rva, void* out, std::size_t n) const {
        std::uint64_t offset;
        // Both checks are needed: Map proves that the range fits the section as declared, ReadAt
        // that the section's bytes are really in the source.
        return Map(rva, n, offset) && src_.ReadAt(offset, out, n);
    }

    // The VS_VERSIONINFO block: the first name and the first language of the
    // RT_VERSION type. The tree has exactly three levels, so a directory entry
    // that points back up the tree cannot make the walk loop.
    bool VersionResource(std::vector<std::uint8_t>& out) const {
        std::uint32_t typeDir;
        if (!FindEntry(0, EntryKind::VersionType, typeDir)) return false;
        std::uint32_t nameDir;
        if (!FindEntry(typeDir, EntryKind::AnySubdirectory, nameDir)) return false;
        std::uint32_t dataEntry;
        if (!FindEntry(nameDir, EntryKind::AnyData, dataEntry)) return false;

        std::uint8_t entry[8];
        if (!Read(std::uint64_t{resourceRva_} + dataEntry, entry, sizeof entry)) return false;
        // Unlike the offsets inside the tree, which count from the start of the resource
        // directory, this address is relative to the image, so resourceRva_ is not added.
        const std::uint32_t dataRva =
            entry[0] | entry[1] << 8 | entry[2] << 16 | static_cast<std::uint32_t>(entry[3]) << 24;
        const std::uint32_t dataSize =
            entry[4] | entry[5] << 8 | entry[6] << 16 | static_cast<std::uint32_t>(entry[7]) << 24;
        std::uint64_t ignored;
        // Six bytes are the three words that open a version node. The offset is not wanted here,
        // only the proof that the whole range maps into one section.
        if (dataSize < 6 || !Map(dataRva, dataSize, ignored)) return false;
        std::uint8_t lengthBytes[2];
        if (!Read(dataRva, lengthBytes, 2)) return false;
        const std::uint32_t length = lengthBytes[0] | lengthBytes[1] << 8;
        // The block's own length word decides how much is taken, so padding after it is dropped.
        // BuildBlock relies on this: it wants the root node to end exactly where the bytes end.
        if (length < 6 || length > dataSize) return false;
        out.resize(length);
        return Read(dataRva, out.data(), length);
    }

private:
    enum class EntryKind { VersionType, AnySubdirectory, AnyData };

    // Finds an entry of the directory at `dirOffset` (relative to the resource
    // section) and gives its target offset.
    bool FindEntry(std::uint32_t dirOffset, EntryKind kind, std::uint32_t& target) const {
        std::uint8_t header[16];
        const std::uint64_t dirRva = std::uint64_t{resourceRva_} + dirOffset;
        if (!Read(dirRva, header, sizeof header)) return false;
        // Sums the named and the numbered entries, which follow each other in one array. Two
        // 16-bit counts make at most 131070 entries, so the buffer below stays under 1 MiB.
        const std::uint32_t count = (header[12] | header[13] << 8) + (header[14] | header[15] << 8);
        if (count == 0) return false;
        std::vector<std::uint8_t> entries(std::size_t{count} * 8);
        if (!Read(dirRva + 16, entries.data(), entries.size())) return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = &entries[std::size_t{i} * 8];
            const std::uint32_t name =
                e[0] | e[1] << 8 | e[2] << 16 | static_cast<std::uint32_t>(e[3]) << 24;
            const std::uint32_t offset =
                e[4] | e[5] << 8 | e[6] << 16 | static_cast<std::uint32_t>(e[7]) << 24;
            const bool isDirectory = offset & kSubdirectoryFlag;
            switch (kind) {
                case EntryKind::VersionType:
                    // A type with the top bit set in its name field is a string and cannot be the
                    // numeric version type.
                    if (!(name & kNamedEntryFlag) && name == kRtVersion && isDirectory) {
                        target = offset & ~kSubdirectoryFlag;
                        return true;
                    }
                    break;
                case EntryKind::AnySubdirectory:
                    if (isDirectory) {
                        // The flag is stripped to leave the offset: 0x80000018 is the subdirectory
                        // at 0x18.
                        target = offset & ~kSubdirectoryFlag;
                        return true;
                    }
                    break;
                case EntryKind::AnyData:
                    if (!isDirectory) {
                        target = offset;
                        return true;
                    }
                    break;
            }
        }
        return false;
    }

    const ByteSource& src_;
    std::uint32_t resourceRva_ = 0;
    std::uint32_t resourceSize_ = 0;
    std::vector<Section> sections_;
};

// ---- the VS_VERSIONINFO tree ---------------------------------------------
//
// Each node: WORD wLength, WORD wValueLength, WORD wType (1 text, 0 binary),
// a zero-terminated UTF-16 key, padding to 4 bytes, the value (wValueLength
// characters for text, bytes otherwise), padding, then the child nodes, each
// starting on a 4-byte boundary. Every node must lie inside its parent.

constexpr int kMaxDepth = 8;

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8. Offsets are counted from the start of
// the block, so the padding does not depend on where the block lies in memory.
std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

std::uint16_t Word(const std::uint8_t* b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Positions of one node's parts, all as offsets from the start of the block; `end` is exclusive.
// keyUnits leaves out the key's terminator, and valueBytes counts bytes for text too.
struct Node {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t keyStart = 0;
    std::size_t keyUnits = 0;
    std::size_t valueStart = 0;
    std::size_t valueBytes = 0;
    std::size_t childrenStart = 0;
    bool text = false;
};

// Reads the node at `start`, which must end at or before `limit`. On success the offsets in `n`
// are in order and none passes n.end, which the other functions rely on when they read without
// checks of their own.
bool ParseNode(const std::uint8_t* b, std::size_t limit, std::size_t start, Node& n) {
    if (start > limit || limit - start < 6) return false;
    const std::size_t length = Word(b, start);
    if (length < 6 || length > limit - start) return false;
    n.start = start;
    n.end = start + length;
    n.text = Word(b, start + 4) == 1;
    n.keyStart = start + 6;
    std::size_t p = n.keyStart;
    while (true) {
        // Cannot wrap: `p` moves by 2 only after 2 bytes were found to be left, so it never passes
        // the end.
        if (n.end - p < 2) return false;  // the key has no terminator inside the node
        if (Word(b, p) == 0) break;
        p += 2;
    }
    n.keyUnits = (p - n.keyStart) / 2;
    // The padding after the key may reach past a node without a value, hence the cap. For a
    // one-letter key in a node at 0, the terminator is at 8 and the value starts at Align4(10) =
    // 12.
    n.valueStart = std::min(Align4(p + 2), n.end);
    const std::size_t declared = std::size_t{Word(b, start + 2)} * (n.text ? 2 : 1);
    // A declared value length that runs past the node is cut to what the node holds; the node is
    // not rejected for it.
    n.valueBytes = std::min(declared, n.end - n.valueStart);
    n.childrenStart = std::min(Align4(n.valueStart + n.valueBytes), n.end);
    return true;
}

// Calls visit(child) for every well-formed child, in order; stops at the first
// child that does not fit.
template <typename Visit>
void ForEachChild(const std::uint8_t* b, const Node& parent, Visit visit) {
    std::size_t pos = parent.childrenStart;
    Node child;
    while (pos < parent.end && ParseNode(b, parent.end, pos, child)) {
        if (!visit(child)) return;
        // Each child is at least 6 bytes long, so the position moves on every round. After the
        // last child the rounding may pass the parent's end, which simply ends the loop.
        pos = Align4(child.end);
    }
}

// Compares one byte of `name` with one UTF-16 unit of the key, and ignores case for the letters A
// to Z only.
bool KeyEquals(const std::uint8_t* b, const Node& n, const std::string& name) {
    if (n.keyUnits != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        std::uint16_t unit = Word(b, n.keyStart + 2 * i);
        auto c = static_cast<unsigned char>(name[i]);
        auto fold = [](std::uint32_t x) { return x >= 'A' && x <= 'Z' ? x + 32 : x; };
        if (fold(unit) != fold(c)) return false;
    }
    return true;
}

// Where the UTF-8 copy of the text value at raw offset `valueStart` lives.
// Every text of n units gets 4n + 4 bytes, which holds its UTF-8 form and
// terminator, and texts never share space.
std::size_t AnsiBase(std::size_t rawLength) { return Align4(rawLength); }
// One aligned raw copy, twice that for the texts, and 4 bytes to spare. For 100 raw bytes the
// block has 304: a text at raw offset 40 is copied to 180, and an empty one at the very end,
// offset 100, to 300, where its terminator still fits.
std::size_t BlockSize(std::size_t rawLength) { return 3 * Align4(rawLength) + 4; }
std::size_t AnsiOffset(std::size_t rawLength, std::size_t valueStart) {
    return AnsiBase(rawLength) + 2 * valueStart;
}

// Writes one to four bytes by the size of the code point: 0xA9 becomes C2 A9. Surrogates must be
// dealt with before the call, as TextValue does.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The text value of a node up to its first zero unit, as UTF-8.
std::string TextValue(const std::uint8_t* b, const Node& n) {
    std::string out;
    const std::size_t units = n.valueBytes / 2;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = Word(b, n.valueStart + 2 * i);
        if (u == 0) break;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            std::uint32_t low = Word(b, n.valueStart + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. The pair takes four bytes for two units, less than the three
                // per unit that a single unit can need.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Half a pair on its own has no valid UTF-8 form and becomes a question mark.
        AppendUtf8(out, u >= 0xD800 && u < 0xE000 ? '?' : u);
    }
    return out;
}

// Writes only behind the raw copy, so the nodes still to be visited stay unchanged during the
// walk.
void ConvertTexts(std::uint8_t* block, std::size_t rawLength, const Node& n, int depth) {
    if (n.text) {
        std::string text = TextValue(block, n);
        std::memcpy(block + AnsiOffset(rawLength, n.valueStart), text.c_str(), text.size() + 1);
    }
    // Bounds the recursion, as small nodes could otherwise nest thousands deep in 65535 bytes.
    // Texts below this depth get no copy and read as empty, since the block was filled with zeros.
    if (depth >= kMaxDepth) return;
    ForEachChild(block, n, [&](const Node& child) {
        ConvertTexts(block, rawLength, child, depth + 1);
        return true;
    });
}

bool BuildBlock(const std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& block) {
    Node root;
    // The root must span all the bytes, because VerQueryValueA later takes the raw length, and
    // from it the place of the texts, from the root's length word.
    if (!ParseNode(raw.data(), raw.size(), 0, root) || root.end != raw.size()) return false;
    block.assign(BlockSize(raw.size()), 0);
    std::memcpy(block.data(), raw.data(), raw.size());
    ConvertTexts(block.data(), raw.size(), root, 0);
    return true;
}

// Fills `block` from a file and sets the last error for each way it can fail. A null name is
// treated as an empty one.
bool ReadFileBlock(LPCSTR fileName, std::vector<std::uint8_t>& block) {
    std::string path = NativePath(fileName != nullptr ? fileName : "");
    auto& fs = win::Files();
    int fd = fs.Open(path.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        win::SetLastErrorFromErrno(errno, path.c_str());
        return false;
    }
    struct stat st;
    bool ok = false;
    if (fs.StatHandle(fd, &st) != 0) {
        win::SetLastErrorFromErrno(errno);
    } else if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else {
        FileSource src(fd, static_cast<std::uint64_t>(st.st_size));
        PeImage image(src);
        std::vector<std::uint8_t> raw;
        ok = image.ReadHeaders() && image.VersionResource(raw) && BuildBlock(raw, block);
        // Damaged headers, no version resource and a malformed version tree are all reported with
        // this one code.
        if (!ok) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    fs.Close(fd);
    return ok;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle != nullptr) *lpdwHandle = 0;
    std::vector<std::uint8_t> block;
    if (!ReadFileBlock(lptstrFilename, block)) return 0;
    // This is the size with the UTF-8 copies, not that of the resource: 852 raw bytes need 3 * 852
    // + 4 = 2560.
    return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    std::vector<std::uint8_t> block;
    if (!ReadFileBlock(lptstrFilename, block)) return FALSE;
    // The file is read again here and may differ from the one that was measured, so the size is
    // checked anew. A short buffer gets nothing, not a part: the texts lie behind the raw bytes
    // and would be cut off.
    if (lpData == nullptr || dwLen < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpData, block.data(), block.size());
    return TRUE;
}

// Takes only blocks laid out by BuildBlock, since texts are looked up at their computed place
// behind the raw bytes. The outputs are cleared first, so a failed query leaves null and 0.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (lplpBuffer != nullptr) *lplpBuffer = nullptr;
    if (puLen != nullptr) *puLen = 0;
    if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) return FALSE;
    const auto* b = static_cast<const std::uint8_t*>(pBlock);
    const std::size_t rawLength = Word(b, 0);
    Node node;
    if (!ParseNode(b, rawLength, 0, node)) return FALSE;

    std::string path = lpSubBlock;
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t next = path.find('\\', pos);
        if (next == std::string::npos) next = path.size();
        std::string name = path.substr(pos, next - pos);
        pos = next + 1;
        // Empty parts are skipped, so a leading backslash is harmless and a path of just "\" stays
        // at the root and gives its fixed value.
        if (name.empty()) continue;
        bool found = false;
        ForEachChild(b, node, [&](const Node& child) {
            if (!KeyEquals(b, child, name)) return true;
            // ForEachChild holds `node` by reference as the parent, so it may be overwritten only
            // because returning false ends the walk before the parent is looked at again.
            node = child;
            found = true;
            return false;
        });
        if (!found) return FALSE;
    }
    // Text is answered with its UTF-8 copy and a length in bytes that includes the terminator, so
    // an empty text succeeds with length 1. The root, the one node at offset 0, is left out: its
    // value is given as raw bytes whatever its type says.
    if (node.text && node.start != 0) {
        auto* text = const_cast<std::uint8_t*>(b + AnsiOffset(rawLength, node.valueStart));
        *lplpBuffer = text;
        if (puLen != nullptr)
            *puLen = static_cast<UINT>(std::strlen(reinterpret_cast<char*>(text)) + 1);
        return TRUE;
    }
    if (node.valueBytes == 0) return FALSE;
    *lplpBuffer = const_cast<std::uint8_t*>(b + node.valueStart);
    if (puLen != nullptr) *puLen = static_cast<UINT>(node.valueBytes);
    return TRUE;
}

namespace win {

// Does not set the last error itself, unlike the way through a file. `data` is needed only during
// the call, as the block holds its own copy.
bool VersionInfoFromImage(const std::uint8_t* data, std::size_t size,
                          std::vector<std::uint8_t>& block) {
    MemorySource src(data, size);
    PeImage image(src);
    std::vector<std::uint8_t> raw;
    return image.ReadHeaders() && image.VersionResource(raw) && BuildBlock(raw, block);
}

}  // namespace win
