// Writes the seed corpora of the fuzz targets that take binary input, from
// the test fixtures' builders: program files with version resources (intact
// and damaged) for fuzz/corpus/version, and package data files for
// fuzz/corpus/package. The text targets' seeds are written by hand.
//
//   cmake --build build-fuzz --target fuzz_make_seeds
//   build-fuzz/fuzz/fuzz_make_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "install/package_builder.h"
#include "pe_writer.h"

namespace {

namespace fs = std::filesystem;

// Creates the target directory with its missing parents first, so callers may name a corpus
// directory that does not exist yet.
void Put(const fs::path& dir, const std::string& name, const std::string& bytes) {
    fs::create_directories(dir);
    pe::WriteFile((dir / name).string(), bytes);
}

// The intact images come first, then one image per kind of damage.
void VersionSeeds(const fs::path& dir) {
    Put(dir, "version-1.2.3.4", pe::MakePeWithVersion("1.2.3.4"));
    // Read as a translation value, low word first, 0x04e40407 is language 0407 with code page
    // 04e4, so the version target looks up the key 040704e4.
    Put(dir, "version-german-ansi", pe::MakePeWithVersion("5.0.0.1", 0x04e40407));
    Put(dir, "no-version", pe::MakePeWithoutVersion());
    pe::VersionSpec bare;
    bare.withTranslation = false;
    bare.withFileVersion = false;
    Put(dir, "version-bare", pe::MakePeWithVersion(bare));
    // The damage argument is spelled out only to reach the last one, which selects the PE32+
    // layout.
    Put(dir, "version-pe32plus", pe::MakePeWithVersion(pe::VersionSpec{}, pe::Damage::None, true));
    // Each text is the seed's file name. All of these start from the same default VersionSpec, so
    // the kind of damage is the only difference between them.
    const std::pair<const char*, pe::Damage> damaged[] = {
        {"truncated-headers", pe::Damage::TruncatedHeaders},
        {"truncated-version", pe::Damage::TruncatedVersion},
        {"resource-loop", pe::Damage::ResourceLoop},
        {"child-length-too-long", pe::Damage::ChildLengthTooLong},
        {"key-unterminated", pe::Damage::KeyUnterminated},
        {"zero-length-nodes", pe::Damage::ZeroLengthNodes},
    };
    for (const auto& [name, damage] : damaged)
        Put(dir, name, pe::MakePeWithVersion(pe::VersionSpec{}, damage));
}

// Both file records are built through the same zip path under `work`, which must already exist.
// The results are held as strings, so the seeds no longer depend on that directory once they are
// written.
void PackageSeeds(const fs::path& dir, const fs::path& work) {
    const std::string zip = (work / "seed.zip").string();
    const std::string readme = pkg::FileRecordData(zip, "Hello\n");
    const std::string program =
        pkg::FileRecordData(zip, pe::MakePeWithVersion("2.0.0.0"), {2, 0, 0, 0});
    // The two file lines stand in the same order as the records passed with them: readme first,
    // then program.
    const std::string script =
        "%% seed\r\n"
        "def(title, \"Seed 1.0\")\r\n"
        "req(dst)\r\n"
        "def(readme, <dst>\\readme.txt)\r\n"
        "dir(<dst>\\doc)\r\n"
        "key(HKEY_CURRENT_USER\\Software\\Seed)\r\n"
        "val(HKEY_CURRENT_USER\\Software\\Seed\\\\InstallDir, <dst>)\r\n"
        "file(readme.txt, <dst>\\readme.txt)\r\n"
        "file(app.exe, <dst>\\doc\\app.exe)\r\n";
    Put(dir, "two-files", pkg::Package(script, {readme, program}));
    Put(dir, "app-directory",
        pkg::Package("def(reqapp, Editor)\r\ndef(reqappfile, editor.exe)\r\nreq(app)\r\n"
                     "file(plugin.dll, <app>\\plugin.dll)\r\nfile(x, <sys>\\x.dll)\r\n",
                     {program, readme}));
    // The script still has two file lines but only one record follows, so app.exe has no data.
    Put(dir, "missing-record", pkg::Package(script, {readme}));
    // The first line refers to b before the second defines it, and no file records follow.
    Put(dir, "script-only", pkg::Package("def(a, <b>)\r\ndef(b, x)\r\nkey(HKCU\\A)\r\n", {}));
    // Joined by hand so that the length can disagree with the data: it announces 2147483647 bytes,
    // far more than readme holds.
    Put(dir, "damaged-length", pkg::Record(script) + pkg::Le32(0x7FFFFFFF) + readme);
    Put(dir, "short-record", pkg::Package("file(a, <dst>\\a)\r\n", {"0123456789"}));
    // The data after the version block opens with the signature of a zip entry, but no valid
    // header follows.
    Put(dir, "not-a-zip",
        pkg::Package("file(a, <dst>\\a)\r\n", {pkg::VersionBlock({1, 0, 0, 0}) + "PK\3\4junk"}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-DIRECTORY\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path work = fs::temp_directory_path() / "fuzz-seeds";
    // Must come before PackageSeeds, which puts its zip file here; the corpus directories are made
    // by Put.
    fs::create_directories(work);
    VersionSeeds(corpus / "version");
    PackageSeeds(corpus / "package", work);
    fs::remove_all(work);
    return 0;
}
