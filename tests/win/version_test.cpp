/*
 * Checks the reading of version resources from PE images that are built in memory, both through
 * the file calls and through a parser that works on a buffer. Data flows from the image to a
 * version block, and from the block to values found by path. Those values are pointers into the
 * block, so it must outlive them. Intact images must give exact texts, while damaged, cut or
 * randomly altered ones must end in a plain "nothing found" or a readable result.
 */
#include "win/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pe_writer.h"
#include "scratch_dir.h"
#include "win/error.h"

namespace {

// A vector has no terminator after its last byte, unlike a string, so a read one byte too far
// leaves the allocation and can be noticed.
std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Runs the reading chain a caller uses on an image held in memory; gives the
// FileVersion text, or "-" when any step finds nothing.
std::string FileVersionOf(const std::vector<std::uint8_t>& image) {
    // Must stay alive until the text is copied out at the end, since `value` points into it after
    // each query.
    std::vector<std::uint8_t> block;
    if (!win::VersionInfoFromImage(image.data(), image.size(), block)) return "-";
    void* value = nullptr;
    UINT length = 0;
    // Fewer than 4 bytes cannot hold a language and code page pair, and the copy below would read
    // past the value.
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) || length < 4)
        return "-";
    std::uint32_t t;
    // Copied rather than cast, because the value is only a position within a byte buffer and its
    // alignment is not to be relied on.
    std::memcpy(&t, value, 4);
    char sub[64];
    // The low half, the language, comes first in the key and the high half, the code page, second:
    // 0x04e40407 becomes "040704e4".
    std::snprintf(sub, sizeof sub, "\\StringFileInfo\\%04x%04x\\FileVersion", t & 0xFFFF, t >> 16);
    if (!VerQueryValueA(block.data(), sub, &value, &length)) return "-";
    // The search for the terminator stops at `length`, so text without one is not read beyond its
    // value.
    return std::string(static_cast<char*>(value), strnlen(static_cast<char*>(value), length));
}

}  // namespace

TEST(VersionResource, QueriesRootTranslationAndStringsOfAFile) {
    scratch::Dir dir;
    pe::VersionSpec wanted;
    wanted.fileVersion = "3, 1, 4, 1";
    wanted.translation = 0x04e40407;
    wanted.fixedVersionMS = 0x00050006;
    wanted.fixedVersionLS = 0x00070008;
    std::string path = dir / "app.exe";
    pe::WriteFile(path, pe::MakePeWithVersion(wanted));

    // Starts at 7 so that the later check for 0 shows the call wrote to it.
    DWORD handle = 7;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<std::uint8_t> block(size);
    // One byte less than the reported size must be refused, which pins that size as the smallest
    // accepted buffer.
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

    void* value;
    UINT length;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00050006u);

    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    EXPECT_EQ(length, 4u);
    std::uint32_t translation;
    std::memcpy(&translation, value, 4);
    EXPECT_EQ(translation, 0x04e40407u);

    // Both the hex digits of the table name and the string name differ in case from the other
    // queries here.
    ASSERT_TRUE(
        VerQueryValueA(block.data(), "\\StringFileInfo\\040704E4\\fileversion", &value, &length))
        << "keys compare without regard to case";
    EXPECT_STREQ(static_cast<char*>(value), "3, 1, 4, 1");
    // The text has 10 characters, and the terminator makes 11.
    EXPECT_EQ(length, 11u) << "characters with the terminator";
    ASSERT_TRUE(
        VerQueryValueA(block.data(), "\\StringFileInfo\\040704e4\\ProductName", &value, &length));
    EXPECT_STREQ(static_cast<char*>(value), "Test Product");

    // The three paths fail at different depths: a string table for another translation, a string
    // absent from the table that exists, and an unknown node directly below the root.
    for (const char* missing : {"\\StringFileInfo\\040904b0\\FileVersion",
                                "\\StringFileInfo\\040704e4\\Comments", "\\Nothing"})
        EXPECT_FALSE(VerQueryValueA(block.data(), missing, &value, &length)) << missing;
}

TEST(VersionResource, Pe32PlusImagesAreRead) {
    pe::VersionSpec wanted;
    // The last argument selects the 64-bit image layout, whose optional header is longer, so the
    // data directories sit at other offsets than in a 32-bit image.
    wanted.fileVersion = "6.4.2.0";
    EXPECT_EQ(FileVersionOf(Bytes(pe::MakePeWithVersion(wanted, pe::Damage::None, true))),
              "6.4.2.0");
}

TEST(VersionResource, FilesWithoutOneHaveNone) {
    scratch::Dir dir;
    pe::WriteFile(dir / "plain.txt", "MZ but nothing else follows");
    pe::WriteFile(dir / "norsrc.exe", pe::MakePe(std::nullopt));
    pe::WriteFile(dir / "rcdata.exe", pe::MakePeWithoutVersion());
    // An image that is no real PE, one with no resources and one with resources of another type
    // all give the same error. Only a path that cannot be read as a file gives a file error: a
    // missing one, or a folder, which counts as access denied.
    struct Case {
        std::string path;
        DWORD error;
    } cases[] = {
        {dir / "plain.txt", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {dir / "norsrc.exe", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {dir / "rcdata.exe", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {dir / "missing.exe", ERROR_FILE_NOT_FOUND},
        {dir.path(), ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        // A null handle pointer is accepted, as the handle is optional.
        EXPECT_EQ(GetFileVersionInfoSizeA(c.path.c_str(), nullptr), 0u) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

TEST(VersionResource, DamagedImagesHaveNoVersionAndAreNeverReadOutOfBounds) {
    // The cases cover offsets and lengths that point outside their container, and also structures
    // that could keep a reader going forever, such as the loop and the nodes of length zero; for
    // those, returning at all is part of the check.
    struct Case {
        pe::Damage damage;
        const char* name;
    } cases[] = {
        {pe::Damage::TruncatedHeaders, "truncated headers"},
        {pe::Damage::TruncatedVersion, "truncated version"},
        {pe::Damage::ResourceDirectoryOutside, "resource directory outside"},
        {pe::Damage::SectionDataOutside, "section data outside"},
        {pe::Damage::DataEntryOutside, "data entry outside"},
        {pe::Damage::DataSizeHuge, "huge data size"},
        {pe::Damage::ResourceLoop, "loop in the resource tree"},
        {pe::Damage::EntryCountHuge, "huge entry count"},
        {pe::Damage::VersionLengthTooLong, "version longer than resource"},
        {pe::Damage::ChildLengthTooLong, "child longer than parent"},
        {pe::Damage::KeyUnterminated, "unterminated key"},
        {pe::Damage::NtHeaderOutside, "NT header outside"},
        {pe::Damage::ZeroLengthNodes, "zero-length nodes"},
    };
    for (const auto& c : cases) {
        // An exact-size copy, so that ASan sees any read past the end.
        auto image = Bytes(pe::MakePeWithVersion(pe::VersionSpec{}, c.damage));
        EXPECT_EQ(FileVersionOf(image), "-") << c.name;
    }
    // The same specification without damage must be readable; otherwise the "-" results above
    // could come from the builder and prove nothing about the damage.
    EXPECT_EQ(FileVersionOf(Bytes(pe::MakePeWithVersion(pe::VersionSpec{}))), "1.2.3.4");
}

// Every truncation of a good image, and many random corruptions of it, are read
// without a crash or a read outside the buffer.
TEST(VersionResource, SurvivesEveryTruncationAndRandomCorruption) {
    const auto good = Bytes(pe::MakePeWithVersion("10.20.30.40"));
    for (std::size_t n = 0; n < good.size(); ++n) {
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
        std::string text = FileVersionOf(cut);
        // A cut may remove only bytes that the version does not need, so the full text is allowed
        // as well as "-". A shortened text such as "10.20" is not. The loop starts at 0, so an
        // empty image is covered too.
        EXPECT_TRUE(text == "-" || text == "10.20.30.40") << n;
    }
    // The fixed seed gives the same sequence in each run, so a failing round can be reproduced.
    std::mt19937 random(20240601);
    int stillReadable = 0;
    for (int round = 0; round < 4000; ++round) {
        auto image = good;
        // Gives 1 to 4 changes. They may hit the same byte or write the value already there, so a
        // round can leave the image as it was.
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            // Aim at the headers and the resource section, where damage matters.
            std::size_t at = random() % 2 ? random() % 0x200 : 0x200 + random() % 0x200;
            // `at` lies between 0 and 0x3FF, as two ranges of 0x200 bytes are equally likely, so
            // the image must be at least 0x400 bytes long.
            image[at] = static_cast<std::uint8_t>(random());
        }
        // The text itself is not compared, since a change may land in the version string and still
        // leave it readable.
        if (FileVersionOf(image) != "-") ++stillReadable;
    }
    EXPECT_GT(stillReadable, 0) << "most flips miss the fields that matter";
}
