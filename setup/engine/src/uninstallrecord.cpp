#include "setup/uninstallrecord.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <set>

#include "rtl/sysutils.h"
#include "setup/leftovers.h"
#include "setup/registrypath.h"
#include "setup/sha256.h"
#include "win/error.h"
#include "win/file.h"
#include "win/machine.h"
#include "win/replacefile.h"

namespace setup {

namespace {

constexpr char kVersionLine[] = "setup uninstall record 1";
constexpr char kHex[] = "0123456789ABCDEF";
// Room for the record's temporary name beside it, within a file name's 255.
constexpr std::size_t kMaxFileName = 200;

std::string Escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Unescape(const std::string& field, std::string& text) {
    text.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            text += field[i];
            continue;
        }
        if (i + 2 >= field.size()) return false;
        const int high = HexDigit(field[i + 1]), low = HexDigit(field[i + 2]);
        if (high < 0 || low < 0) return false;
        text += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return true;
}

std::string ToHex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

bool FromHex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes += static_cast<char>(high << 4 | low);
    }
    return true;
}

template <typename Number>
bool ReadNumber(const std::string& text, Number& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

std::string JoinFields(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + f;
    return line;
}

bool SameAsciiText(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Reads one entry line's fields (the kind word first); an error text when
// they are not an entry.
std::string ParseEntry(const std::vector<std::string>& f, RecordEntry& e) {
    const std::string& kind = f[0];
    auto text = [&](std::size_t i, std::string& out) { return Unescape(f[i], out); };
    auto root = [&](std::size_t i) {
        e.root = f[i];
        // Exactly one of the root keys' names.
        return RootKeyName(RegistryRoot(e.root)) == e.root;
    };
    if (kind == "dir") {
        e.kind = RecordKind::Directory;
        if (f.size() != 2 || !text(1, e.path) || e.path.empty() || e.path[0] != '/')
            return "a dir line holds one absolute path";
    } else if (kind == "file") {
        e.kind = RecordKind::File;
        if (f.size() != 5 || !text(1, e.path) || e.path.empty() || e.path[0] != '/')
            return "a file line starts with an absolute path";
        if (!ReadNumber(f[2], e.size)) return "the size of a file is not a number";
        if (f[3].size() != 64 ||
            !std::all_of(f[3].begin(), f[3].end(), [](char c) { return HexDigit(c) >= 0; }))
            return "the content hash of a file is not 64 hexadecimal digits";
        e.hash = f[3];
        if (f[4] != "new" && f[4] != "replaced") return "a file is neither new nor replaced";
        e.replaced = f[4] == "replaced";
    } else if (kind == "key") {
        e.kind = RecordKind::Key;
        if (f.size() != 3 || !root(1) || !text(2, e.path) || e.path.empty())
            return "a key line holds a registry root and a key path";
    } else if (kind == "value") {
        e.kind = RecordKind::Value;
        if ((f.size() != 7 && f.size() != 8) || !root(1) || !text(2, e.path) ||
            !text(3, e.valueName))
            return "a value line holds a root, a key path, a name and its data";
        if (!ReadNumber(f[4], e.type) || !FromHex(f[5], e.data))
            return "the data set in a value is not a type and hexadecimal bytes";
        e.hadPrevious = f.size() == 8;
        if (!e.hadPrevious && f[6] != "none") return "a value's earlier data is not \"none\"";
        if (e.hadPrevious && (!ReadNumber(f[6], e.previousType) || !FromHex(f[7], e.previousData)))
            return "a value's earlier data is not a type and hexadecimal bytes";
    } else {
        return "unknown entry \"" + kind + "\"";
    }
    return {};
}

// Equal for two entries exactly when SameTarget holds.
std::string TargetKey(const RecordEntry& e) {
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::string key(1, static_cast<char>('0' + static_cast<int>(e.kind)));
    switch (e.kind) {
        case RecordKind::Directory:
        case RecordKind::File:
            return key + e.path;
        case RecordKind::Key:
            return key + e.root + '\t' + lower(e.path);
        case RecordKind::Value:
            // Key paths may hold any byte: the path's length keeps it apart
            // from the value's name.
            return key + e.root + '\t' + std::to_string(e.path.size()) + ':' + lower(e.path) +
                   lower(e.valueName);
    }
    return key;
}

// Removes the new records that killed runs left unfinished in the folder;
// each folder is looked at once in a process.
void SweepTemporaries() {
    static std::set<std::string> swept;
    if (swept.insert(UninstallDirectory()).second)
        RemoveStaleTemporaries(UninstallDirectory() + "/", ".", ".tmp");
}

}  // namespace

bool RecordEntry::SameTarget(const RecordEntry& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
        case RecordKind::Directory:
        case RecordKind::File:
            return path == o.path;
        case RecordKind::Key:
            return root == o.root && SameAsciiText(path, o.path);
        case RecordKind::Value:
            return root == o.root && SameAsciiText(path, o.path) &&
                   SameAsciiText(valueName, o.valueName);
    }
    return false;
}

std::string RecordEntry::Line() const {
    switch (kind) {
        case RecordKind::Directory:
            return JoinFields({"dir", Escape(path)});
        case RecordKind::File:
            return JoinFields(
                {"file", Escape(path), std::to_string(size), hash, replaced ? "replaced" : "new"});
        case RecordKind::Key:
            return JoinFields({"key", root, Escape(path)});
        case RecordKind::Value: {
            std::vector<std::string> f{
                "value", root, Escape(path), Escape(valueName), std::to_string(type), ToHex(data)};
            if (hadPrevious) {
                f.push_back(std::to_string(previousType));
                f.push_back(ToHex(previousData));
            } else {
                f.emplace_back("none");
            }
            return JoinFields(f);
        }
    }
    return {};
}

std::string RecordEntry::Shown() const {
    switch (kind) {
        case RecordKind::Directory:
        case RecordKind::File:
            return path;
        case RecordKind::Key:
            return root + "\\" + path;
        case RecordKind::Value:
            return root + "\\" + path + "=" + valueName;
    }
    return {};
}

std::string UninstallRecord::Text() const {
    std::string text = HeaderText();
    for (const RecordEntry& e : entries) text += e.Line() + "\n";
    return text;
}

std::string UninstallRecord::HeaderText() const {
    std::string text = std::string(kVersionLine) + "\n";
    text += JoinFields({"package", Escape(name)}) + "\n";
    for (const InstallEvent& i : installs) text += InstallLine(i) + "\n";
    return text;
}

bool UninstallRecord::Parse(const std::string& text, std::string& error) {
    UninstallRecord parsed;
    int number = 0;
    std::size_t at = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    bool havePackage = false;
    while (at < text.size()) {
        ++number;
        const std::size_t end = text.find('\n', at);
        // Written before its change was made, and cut short: the change was not.
        if (end == std::string::npos && number > 2) break;
        if (end == std::string::npos) return fail("the record ends inside a line");
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (number == 1) {
            if (line != kVersionLine) return fail("not an uninstall record of this version");
            continue;
        }
        const std::vector<std::string> f = SplitFields(line);
        if (number == 2) {
            if (f.size() != 2 || f[0] != "package" || !Unescape(f[1], parsed.name) ||
                parsed.name.empty())
                return fail("the package line is missing");
            havePackage = true;
            continue;
        }
        if (f[0] == "install") {
            InstallEvent i;
            if (f.size() != 4 || !Unescape(f[1], i.date) || !Unescape(f[2], i.destination) ||
                !Unescape(f[3], i.package))
                return fail("an install line holds a date, a destination and a package");
            parsed.installs.push_back(i);
            continue;
        }
        RecordEntry e;
        if (const std::string why = ParseEntry(f, e); !why.empty()) return fail(why);
        parsed.Merge(std::move(e));
    }
    if (number == 0) {
        error = "the record is empty";
        return false;
    }
    if (!havePackage) return fail("the package line is missing");
    *this = std::move(parsed);
    return true;
}

std::string InstallLine(const InstallEvent& i) {
    return JoinFields({"install", Escape(i.date), Escape(i.destination), Escape(i.package)});
}

std::size_t UninstallRecord::Merge(RecordEntry entry, std::optional<RecordEntry>* earlier) {
    RecordEntry* known = Find(entry);
    if (known == nullptr) {
        entries.push_back(std::move(entry));
        return entries.size() - 1;
    }
    if (earlier != nullptr) *earlier = *known;
    if (entry.kind == RecordKind::File) {
        known->size = entry.size;
        known->hash = entry.hash;
    } else if (entry.kind == RecordKind::Value) {
        known->type = entry.type;
        known->data = entry.data;
    }
    return static_cast<std::size_t>(known - entries.data());
}

void UninstallRecord::Truncate(std::size_t count) {
    if (count >= entries.size()) return;
    entries.resize(count);
    indexed_ = std::min(indexed_, count);
}

RecordEntry* UninstallRecord::Find(const RecordEntry& entry) {
    // Entries appended since the last lookup; an earlier index kept only
    // while it still names the same target.
    indexed_ = std::min(indexed_, entries.size());
    for (; indexed_ < entries.size(); ++indexed_) {
        const auto [it, added] = index_.try_emplace(TargetKey(entries[indexed_]), indexed_);
        if (!added &&
            (it->second >= indexed_ || !entries[it->second].SameTarget(entries[indexed_])))
            it->second = indexed_;
    }
    const auto it = index_.find(TargetKey(entry));
    if (it == index_.end()) return nullptr;
    if (it->second < entries.size() && entries[it->second].SameTarget(entry))
        return &entries[it->second];
    index_.erase(it);
    return nullptr;
}

int UninstallRecord::FileCount() const {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const RecordEntry& e) {
        return e.kind == RecordKind::File;
    }));
}

std::string PackageNameOf(const std::string& packageFile) {
    return ChangeFileExt(ExtractFileName(packageFile), "");
}

std::string RecordFileName(const std::string& packageName) {
    std::string out;
    for (std::size_t i = 0; i < packageName.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(packageName[i]);
        if (std::isalnum(c) || c == '-' || c == '_' || (c == '.' && i > 0)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    if (out.size() <= kMaxFileName) return out;
    // '~' never stands for itself, so a shortened name meets no other.
    Sha256 digest;
    digest.Update(packageName.data(), packageName.size());
    std::size_t keep = kMaxFileName - 65;
    // Not inside a %XX.
    if (keep >= 1 && out[keep - 1] == '%') keep -= 1;
    if (keep >= 2 && out[keep - 2] == '%') keep -= 2;
    return out.substr(0, keep) + "~" + digest.HexDigest();
}

std::string UninstallDirectory() { return win::MachineRoot() + "/uninstall"; }

std::string RecordPath(const std::string& packageName) {
    return UninstallDirectory() + "/" + RecordFileName(packageName);
}

std::string RecordDate() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string AbsoluteNativePath(const std::string& path) {
    std::string native = NativePath(path);
    if (native.empty() || native[0] != '/') {
        char cwd[4096];
        const DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
        const std::string base = n > 0 && n < sizeof cwd ? std::string(cwd, n) : std::string();
        native = NormalizePath(base + "/" + native);
    }
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    return native;
}

LoadResult LoadRecordFile(const std::string& fileName, UninstallRecord& record,
                          std::string& error) {
    const std::string path = UninstallDirectory() + "/" + fileName;
    if (win::KindOfFile(path) == win::FileKind::Missing) return LoadResult::Missing;
    std::string text;
    if (!win::ReadInputFile(path, text, error)) return LoadResult::Damaged;
    std::string why;
    if (!record.Parse(text, why)) {
        error = "the uninstall record " + path + " is damaged: " + why;
        return LoadResult::Damaged;
    }
    if (RecordFileName(record.name) != fileName) {
        error = "the uninstall record " + path + " is damaged: it names the package " + record.name;
        return LoadResult::Damaged;
    }
    return LoadResult::Loaded;
}

LoadResult LoadRecord(const std::string& packageName, UninstallRecord& record, std::string& error) {
    return LoadRecordFile(RecordFileName(packageName), record, error);
}

bool SaveRecord(const UninstallRecord& record, std::string& error) {
    return SaveRecordText(record.name, record.Text(), error);
}

bool SaveRecordText(const std::string& packageName, const std::string& text, std::string& error) {
    const std::string path = RecordPath(packageName);
    if (!win::EnsureMachineRoot() || !win::EnsureDirectory(UninstallDirectory(), 0700)) {
        error = UninstallDirectory() + ": " + win::OneLineMessageText(GetLastError());
        return false;
    }
    SweepTemporaries();
    std::string why;
    if (!win::ReplaceFileContents(path, text.data(), text.size(), why)) {
        error = path + ": " + why;
        return false;
    }
    return true;
}

bool DeleteRecord(const std::string& packageName, std::string& error) {
    const std::string path = RecordPath(packageName);
    if (!DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = path + ": " + win::OneLineMessageText(GetLastError());
        return false;
    }
    SweepTemporaries();
    RemoveDirectoryA(UninstallDirectory().c_str());
    return true;
}

std::vector<std::string> RecordFiles() {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(UninstallDirectory().c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            // Hidden names are the temporaries of records being written.
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace setup
