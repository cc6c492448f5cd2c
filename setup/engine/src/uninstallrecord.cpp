/*
 * Keeps the uninstall records, one text file for a package, and the locks that let one run at a
 * time work on a package. Parse and Line translate between entries and tab-separated lines, while
 * Merge, with the index behind Find, folds a second entry for a target into the first. A save
 * replaces the whole file. RecordLock and DeleteRecord work together through locks of the record
 * folder, so that the folder and its lock files can be removed while other runs wait.
 * ClaimsOfOthers reads the other records to find paths that more than one package needs.
 */
#include "setup/uninstallrecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
#include "win/filesystem.h"
#include "win/machine.h"
#include "win/replacefile.h"

namespace setup {

namespace {

// Has to match the first line of a record to the letter; Parse refuses a record that starts
// otherwise.
constexpr char kVersionLine[] = "setup uninstall record 1";
// Indexed by half a byte, 0 to 15.
constexpr char kHex[] = "0123456789ABCDEF";
// Room for the record's temporary name beside it, within a file name's 255.
constexpr std::size_t kMaxFileName = 200;

// Writes control bytes and the percent sign as %XX, so that no tab or newline in a path can split
// a field or a line, and Unescape can tell an escape from text. A tab followed by 5% becomes
// %095%25. Bytes from 0x80 on pass unchanged.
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

// Gives -1 for anything else, which callers must test before they combine digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses Escape; false for a percent sign without two hexadecimal digits after it, with `text`
// then filled up to that place.
bool Unescape(const std::string& field, std::string& text) {
    text.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            text += field[i];
            continue;
        }
        // For `%4` the size is 2 and i + 2 is 2, so it is refused; `%41` has size 3 and gives the
        // digits 4 and 1, which make 0x41, the letter A.
        if (i + 2 >= field.size()) return false;
        const int high = HexDigit(field[i + 1]), low = HexDigit(field[i + 2]);
        if (high < 0 || low < 0) return false;
        text += static_cast<char>(high << 4 | low);
        // Skips the two digits; the loop's own step skips the percent sign.
        i += 2;
    }
    return true;
}

// Used for value data, where any byte may occur; a byte becomes two digits, so the field holds no
// tab or newline.
std::string ToHex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

// An odd length cannot be whole bytes. Empty text is accepted and gives no bytes, so a value with
// empty data survives being written and read.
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

// Takes the text just if the whole of it is one number that fits the type: `12x` stops before the
// end, and from_chars reports a value out of range. No blanks are skipped, so a leading space
// fails too.
template <typename Number>
bool ReadNumber(const std::string& text, Number& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Gives at least one field, even for an empty line, so callers may read the first without a test.
// Two tabs next to each other give an empty field between them.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // Without a further tab the count is huge, and substr stops at the end of the line.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// The tab is left out while the line is still empty, so the first field must not be empty; callers
// start with a fixed word.
std::string JoinFields(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + f;
    return line;
}

// Ignores case as the registry does for its names. Both ends are passed to std::equal, so texts of
// different length are unequal and neither is read past its end.
bool SameAsciiText(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Reads one entry line's fields (the kind word first); an error text when
// they are not an entry.
std::string ParseEntry(const std::vector<std::string>& f, RecordEntry& e) {
    // `e` must come in fresh, since fields that the line does not have are left as they are. The
    // number of fields tells which optional ones are there, so each branch tests it before it
    // reads by index.
    const std::string& kind = f[0];
    auto text = [&](std::size_t i, std::string& out) { return Unescape(f[i], out); };
    auto root = [&](std::size_t i) {
        e.root = f[i];
        // Exactly one of the root keys' names.
        return RootKeyName(RegistryRoot(e.root)) == e.root;
    };
    // Device, inode and owner from field `i` on.
    auto identity = [&](std::size_t i) {
        // Reads three fields, so the caller must have made sure that i + 2 exists.
        e.identified = true;
        return ReadNumber(f[i], e.device) && ReadNumber(f[i + 1], e.inode) &&
               ReadNumber(f[i + 2], e.owner);
    };
    if (kind == "dir") {
        e.kind = RecordKind::Directory;
        // Two fields, or five when the three numbers of the identity follow the path.
        if ((f.size() != 2 && f.size() != 5) || !text(1, e.path) || e.path.empty() ||
            e.path[0] != '/')
            return "a dir line holds one absolute path";
        if (f.size() == 5 && !identity(2))
            return "the device, inode and owner of a folder are not numbers";
    } else if (kind == "file") {
        e.kind = RecordKind::File;
        // Five fields without identity (kind, path, size, hash, state), eight with its three
        // numbers, nine with the link that the file was written through.
        if ((f.size() != 5 && f.size() != 8 && f.size() != 9) || !text(1, e.path) ||
            e.path.empty() || e.path[0] != '/')
            return "a file line starts with an absolute path";
        if (f.size() >= 8 && !identity(5))
            return "the device, inode and owner of a file are not numbers";
        if (f.size() == 9 && (!text(8, e.via) || e.via.empty() || e.via[0] != '/'))
            return "the link a file was written through is not an absolute path";
        if (!ReadNumber(f[2], e.size)) return "the size of a file is not a number";
        // SHA-256 gives 32 bytes, hence 64 digits.
        if (f[3].size() != 64 ||
            !std::all_of(f[3].begin(), f[3].end(), [](char c) { return HexDigit(c) >= 0; }))
            return "the content hash of a file is not 64 hexadecimal digits";
        e.hash = f[3];
        if (f[4] != "new" && f[4] != "replaced" && f[4] != "shared")
            return "a file is neither new nor replaced";
        e.replaced = f[4] == "replaced";
        e.shared = f[4] == "shared";
    } else if (kind == "link") {
        // A link is a File entry with a mark, so it shares the target and the claim key of a file
        // with the same path.
        e.kind = RecordKind::File;
        e.link = true;
        if ((f.size() != 4 && f.size() != 7 && f.size() != 8) || !text(1, e.path) ||
            e.path.empty() || e.path[0] != '/')
            return "a link line starts with an absolute path";
        // The system takes a link's text as a C string, so a zero byte, which %00 could bring in
        // here, cannot be part of one.
        if (!text(2, e.linkText) || e.linkText.empty() ||
            e.linkText.find('\0') != std::string::npos)
            return "the text of a link is empty or holds a zero byte";
        if (f.size() >= 7 && !identity(4))
            return "the device, inode and owner of a link are not numbers";
        if (f.size() == 8 && (!text(7, e.via) || e.via.empty() || e.via[0] != '/'))
            return "the link a link was made through is not an absolute path";
        if (f[3] != "new" && f[3] != "replaced" && f[3] != "shared")
            return "a link is neither new nor replaced";
        e.replaced = f[3] == "replaced";
        e.shared = f[3] == "shared";
        // The line carries neither size nor hash for a link; both are worked out from its text and
        // so cannot disagree with it.
        e.size = e.linkText.size();
        e.hash = DataHash(e.linkText);
    } else if (kind == "key") {
        e.kind = RecordKind::Key;
        if (f.size() != 3 || !root(1) || !text(2, e.path) || e.path.empty())
            return "a key line holds a registry root and a key path";
    } else if (kind == "value") {
        e.kind = RecordKind::Value;
        // Seven fields when the value had no earlier data, the last one being `none`, and eight
        // when the earlier type and bytes stand there.
        if ((f.size() != 7 && f.size() != 8) || !root(1) || !text(2, e.path) ||
            !text(3, e.valueName))
            return "a value line holds a root, a key path, a name and its data";
        // Hexadecimal data cannot start with an s, so the prefix tells the two forms apart. It is
        // seven characters long, and 64 digits must follow it.
        const bool hashed = f[5].starts_with("sha256:");
        if (hashed) e.dataHash = f[5].substr(7);
        if (!ReadNumber(f[4], e.type) ||
            (hashed
                 ? e.dataHash.size() != 64 || !std::all_of(e.dataHash.begin(), e.dataHash.end(),
                                                           [](char c) { return HexDigit(c) >= 0; })
                 : !FromHex(f[5], e.data)))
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
    // Has to fold letters just as SameAsciiText does, or the index in Find would miss targets that
    // SameTarget holds equal.
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // The digit of the kind comes first, so a file and a folder with one path get different keys.
    std::string key(1, static_cast<char>('0' + static_cast<int>(e.kind)));
    switch (e.kind) {
        case RecordKind::Directory:
        case RecordKind::File:
            return key + e.path;
        case RecordKind::Key:
            return key + e.root + '\t' + lower(e.path);
        // Path AB with name c ends in 2:abc, path A with name bc in 1:abc; without the length both
        // would end in abc.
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
    // The folder is marked before it is swept, so it is not tried again in this process even if
    // something was left over. Lock files are not meant by the pattern, as they end in .lock.
    static std::set<std::string> swept;
    if (swept.insert(UninstallDirectory()).second)
        RemoveStaleTemporaries(UninstallDirectory() + "/", ".", ".tmp");
}

// Reads a record through the walk. Whole lines are written at once and a
// record is replaced by a rename, so a record that a run is writing reads as
// it stood before that run's last change or after it: no share lock is
// taken, and a reader never fails for a writer.
LoadResult ReadRecordText(const std::string& path, std::string& text, std::string& error) {
    // Missing is returned just when the name or the way to it does not exist. Other troubles are
    // Damaged with a text in `error`, so that a record that cannot be read is not taken for one
    // that is not there.
    win::WalkedName walked;
    win::WalkResult walk;
    if (!win::WalkToName(path, false, {}, walked, walk)) {
        if (walk.stop == win::WalkStop::Missing) return LoadResult::Missing;
        error = walk.why;
        return LoadResult::Damaged;
    }
    auto& fs = win::Files();
    const win::UniqueFd file(fs.OpenAt(walked.dir.Get(), walked.name.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0));
    if (!file.Valid()) {
        if (errno == ENOENT) return LoadResult::Missing;
        // With O_NOFOLLOW, ELOOP means that the name itself is a symbolic link.
        error = errno == ELOOP ? path + " is not a regular file"
                               : path + ": " + win::OneLineMessageText(win::ErrorFromErrno(errno));
        return LoadResult::Damaged;
    }
    struct stat st;
    if (fs.StatHandle(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        return LoadResult::Damaged;
    }
    text.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t n = fs.Read(file.Get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + win::OneLineMessageText(win::ErrorFromErrno(errno));
            return LoadResult::Damaged;
        }
        if (n == 0) return LoadResult::Loaded;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

// Compares what an entry is about, not its contents or identity: paths to the letter, registry
// names without regard to case. `link` is left out, so a link and a file at one path are the same
// target.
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

// Writes the line that ParseEntry reads back, without the newline. The order and number of the
// fields must stay in step with it.
std::string RecordEntry::Line() const {
    switch (kind) {
        case RecordKind::Directory: {
            std::vector<std::string> f{"dir", Escape(path)};
            if (identified) {
                f.push_back(std::to_string(device));
                f.push_back(std::to_string(inode));
                f.push_back(std::to_string(owner));
            }
            return JoinFields(f);
        }
        case RecordKind::File: {
            // The line has room for one word, and shared wins over replaced.
            const char* const state = shared ? "shared" : replaced ? "replaced" : "new";
            std::vector<std::string> f =
                link ? std::vector<std::string>{"link", Escape(path), Escape(linkText), state}
                     : std::vector<std::string>{"file", Escape(path), std::to_string(size), hash,
                                                state};
            if (identified) {
                f.push_back(std::to_string(device));
                f.push_back(std::to_string(inode));
                f.push_back(std::to_string(owner));
                // Written just behind an identity, because ParseEntry goes by the number of
                // fields: a file line of six would be refused.
                if (!via.empty()) f.push_back(Escape(via));
            }
            return JoinFields(f);
        }
        case RecordKind::Key:
            return JoinFields({"key", root, Escape(path)});
        case RecordKind::Value: {
            // An empty value name is written as an empty field and read back as such; the registry
            // uses it for the default value of a key.
            std::vector<std::string> f{"value",
                                       root,
                                       Escape(path),
                                       Escape(valueName),
                                       std::to_string(type),
                                       dataHash.empty() ? ToHex(data) : "sha256:" + dataHash};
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

// For log lines and messages. The text is not escaped, so it cannot stand in for Line in a record.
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

// Kept apart from Text so that a removal can write the header again, followed by just the entries
// that are still to be undone.
std::string UninstallRecord::HeaderText() const {
    std::string text = std::string(kVersionLine) + "\n";
    text += JoinFields({"package", Escape(name)}) + "\n";
    for (const InstallEvent& i : installs) text += InstallLine(i) + "\n";
    return text;
}

// Reads into a record of its own and moves it into this one at the very end, so a failed parse
// changes nothing here. Line numbers in errors count from 1.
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
        // An unfinished last line is accepted from the third line on; the first two are the
        // header, without which the record has no version or package.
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
        // Install lines may stand between entries; they are gathered apart and go into the header
        // when the record is written again.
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
        // Merged, not appended: a line for a target named before updates the first entry, which
        // keeps its place in the order of undoing.
        parsed.Merge(std::move(e));
    }
    // The text was empty and no line was read, so there is no line number to give.
    if (number == 0) {
        error = "the record is empty";
        return false;
    }
    // Reached by a text that holds the version line and nothing after it.
    if (!havePackage) return fail("the package line is missing");
    *this = std::move(parsed);
    return true;
}

std::string DataHash(const std::string& data) {
    Sha256 digest;
    digest.Update(data.data(), data.size());
    return digest.HexDigest();
}

std::string InstallLine(const InstallEvent& i) {
    return JoinFields({"install", Escape(i.date), Escape(i.destination), Escape(i.package)});
}

// Adds the entry, or updates the one with the same target, and returns its position. `earlier`
// gets the known entry as it was before the change and is left alone when the entry is new. For a
// known key there is nothing to update.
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
        known->link = entry.link;
        known->linkText = entry.linkText;
        // Once shared, an entry stays shared: a later entry can set the mark here but does not
        // clear it.
        if (entry.shared) {
            known->shared = true;
            known->replaced = false;
        }
        // A file written again is a new file under the same name. One that
        // stood there before the first installation stays "replaced".
        if (entry.identified || !known->identified) {
            // These change together, as device and inode name a file just as a pair. An entry that
            // has no identity does not wipe out a known one.
            known->identified = entry.identified;
            known->device = entry.device;
            known->inode = entry.inode;
            known->owner = entry.owner;
            known->via = entry.via;
        }
    } else if (entry.kind == RecordKind::Directory && entry.identified) {
        known->identified = true;
        known->device = entry.device;
        known->inode = entry.inode;
        known->owner = entry.owner;
    } else if (entry.kind == RecordKind::Value) {
        // What was installed is updated, what was there before is not. A value that was 1, was set
        // to 2 and later to 3 ends with data 3 and earlier data 1, so its removal gives back the
        // 1.
        known->type = entry.type;
        known->data = entry.data;
        known->dataHash = entry.dataHash;
    }
    return static_cast<std::size_t>(known - entries.data());
}

// Drops entries from the end; a count at or beyond the size does nothing. The index keeps its
// positions for the dropped ones, and Find sorts them out. indexed_ is lowered so that entries
// added later in their places are indexed.
void UninstallRecord::Truncate(std::size_t count) {
    if (count >= entries.size()) return;
    entries.resize(count);
    indexed_ = std::min(indexed_, count);
}

// Looks up the entry with the same target through a map from TargetKey to position, which is
// brought up to date here and not at each change. The pointer returned is good until entries are
// added or removed.
RecordEntry* UninstallRecord::Find(const RecordEntry& entry) {
    // Entries appended since the last lookup; an earlier index kept only
    // while it still names the same target.
    indexed_ = std::min(indexed_, entries.size());
    for (; indexed_ < entries.size(); ++indexed_) {
        // try_emplace keeps the first position of a target; it is replaced just when it is out of
        // date. After A, B, C are indexed, then Truncate(1) and a new C, the map still says 2 for
        // C while indexed_ is 1; as 2 is not below 1, it is set to 1.
        const auto [it, added] = index_.try_emplace(TargetKey(entries[indexed_]), indexed_);
        if (!added &&
            (it->second >= indexed_ || !entries[it->second].SameTarget(entries[indexed_])))
            it->second = indexed_;
    }
    const auto it = index_.find(TargetKey(entry));
    if (it == index_.end()) return nullptr;
    // A position may be left over from a dropped entry, so it is checked against what stands there
    // now. In the case above B still has position 1, where C is, so a search for B erases it and
    // finds nothing.
    if (it->second < entries.size() && entries[it->second].SameTarget(entry))
        return &entries[it->second];
    index_.erase(it);
    return nullptr;
}

// Links count too, being File entries.
int UninstallRecord::FileCount() const {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const RecordEntry& e) {
        return e.kind == RecordKind::File;
    }));
}

// Takes off the folder and the last extension: dir/tool-1.2.pkg gives tool-1.2.
std::string PackageNameOf(const std::string& packageFile) {
    return ChangeFileExt(ExtractFileName(packageFile), "");
}

// Makes a file name in which different packages stay different. Letters, digits, - and _ stand as
// they are, other bytes become %XX: `My App` gives My%20App. A dot is escaped in first place, so
// that no record has a hidden name, which RecordFiles would pass over.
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
    // The hash covers the package name as given, so two long names with the same beginning still
    // get different files.
    digest.Update(packageName.data(), packageName.size());
    // The tilde and the 64 digits take 65 characters, which leaves 135 of the 200 for the readable
    // part.
    std::size_t keep = kMaxFileName - 65;
    // Not inside a %XX.
    if (keep >= 1 && out[keep - 1] == '%') keep -= 1;
    // With a percent sign at index 134 the line above takes keep from 135 to 134; with one at 133
    // this line takes it to 133. An escape that ends at 134 has its sign at 132 and stays whole.
    if (keep >= 2 && out[keep - 2] == '%') keep -= 2;
    return out.substr(0, keep) + "~" + digest.HexDigest();
}

std::string UninstallDirectory() { return win::MachineRoot() + "/uninstall"; }

std::string RecordPath(const std::string& packageName) {
    return UninstallDirectory() + "/" + RecordFileName(packageName);
}

// UTC with a closing Z, so the text does not depend on the machine's time zone. It has 20
// characters and fits in the 32 with its zero.
std::string RecordDate() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Puts a relative path below the current folder and takes closing slashes off, so that /a/b/ and
// /a/b end up with one spelling and match as targets and claims; a lone / stays.
std::string AbsoluteNativePath(const std::string& path) {
    std::string native = NativePath(path);
    if (native.empty() || native[0] != '/') {
        char cwd[4096];
        const DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
        // GetCurrentDirectoryA returns 0 on failure and the size it needs when the buffer is too
        // small, so n is taken as a length just between the two.
        const std::string base = n > 0 && n < sizeof cwd ? std::string(cwd, n) : std::string();
        native = NormalizePath(base + "/" + native);
    }
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    return native;
}

// `record` is to be used just when Loaded comes back. Missing sets no text, while Damaged explains
// itself in `error`.
LoadResult LoadRecordFile(const std::string& fileName, UninstallRecord& record,
                          std::string& error) {
    const std::string path = UninstallDirectory() + "/" + fileName;
    std::string text;
    switch (ReadRecordText(path, text, error)) {
        case LoadResult::Loaded:
            break;
        case LoadResult::Missing:
            return LoadResult::Missing;
        case LoadResult::Damaged:
            return LoadResult::Damaged;
    }
    std::string why;
    if (!record.Parse(text, why)) {
        error = "the uninstall record " + path + " is damaged: " + why;
        return LoadResult::Damaged;
    }
    // The file name has to follow from the package name inside, so a record copied or renamed to
    // another package's file is refused. This works for shortened names too, as the same name
    // gives the same hash.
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

// Creates the folder when it is missing, open to its owner alone (0700), and replaces the record
// as a whole. It takes no lock itself; UninstallRun holds the package's RecordLock while it saves.
bool SaveRecordText(const std::string& packageName, const std::string& text, std::string& error) {
    const std::string path = RecordPath(packageName);
    if (!win::EnsureMachineRoot() || !win::EnsureDirectory(UninstallDirectory(), 0700)) {
        error = UninstallDirectory() + ": " + win::OneLineMessageText(GetLastError());
        return false;
    }
    // Done before the new record is written, while no temporary of this call exists yet.
    SweepTemporaries();
    std::string why;
    if (!win::ReplaceFileContents(path, text.data(), text.size(), why)) {
        error = path + ": " + why;
        return false;
    }
    return true;
}

namespace {

// The record folder, opened by the walk for reading; locked with `operation`
// (LOCK_SH, LOCK_EX) when given.
win::UniqueFd OpenRecordFolder(int operation) {
    // An invalid handle means that the folder could not be opened. The lock belongs to the handle
    // returned and ends when that is closed.
    std::string resolved;
    win::WalkResult walk;
    win::WalkOptions options;
    const win::UniqueFd path =
        win::OpenDirectoryPath(UninstallDirectory(), options, resolved, walk);
    if (!path.Valid()) return {};
    auto& fs = win::Files();
    // A dot relative to the handle found is the same folder, even if its name has been given to
    // another since the walk.
    win::UniqueFd dir(fs.OpenAt(path.Get(), ".", O_RDONLY | O_DIRECTORY, 0));
    if (dir.Valid() && operation != 0) {
        // Waits until the lock is free; a signal just starts the wait again.
        while (fs.Lock(dir.Get(), operation) != 0 && errno == EINTR) {
        }
    }
    return dir;
}

// The dot in front keeps lock files out of RecordFiles and apart from the records, whose names do
// not start with one.
std::string LockFileName(const std::string& packageName) {
    return "." + RecordFileName(packageName) + ".lock";
}

}  // namespace

// Takes the exclusive lock of a package, waiting while another run holds it. False with a text in
// `error` is a failure; false with an empty `error` means that keepWaiting ended the wait. A lock
// that this object held before is given up first.
bool RecordLock::Acquire(const std::string& packageName, const std::function<void()>& waiting,
                         const std::function<bool()>& keepWaiting, std::string& error) {
    file_.Reset();
    name_ = LockFileName(packageName);
    auto& fs = win::Files();
    bool told = false;
    for (int attempt = 0;; ++attempt) {
        if (!win::EnsureMachineRoot() || !win::EnsureDirectory(UninstallDirectory(), 0700)) {
            error = UninstallDirectory() + ": " + win::OneLineMessageText(GetLastError());
            return false;
        }
        // The lock file is made under a shared lock of the folder, so that the
        // folder is not removed in between.
        const win::UniqueFd dir = OpenRecordFolder(LOCK_SH);
        if (!dir.Valid()) {
            // Another run's DeleteRecord can take the folder away between making and opening it,
            // so it is made again; attempts 0 to 99 go round, the next one fails.
            if (attempt < 100) continue;  // removed by another run just now
            error =
                UninstallDirectory() + ": " + win::OneLineMessageText(win::ErrorFromErrno(errno));
            return false;
        }
        // Without O_EXCL an existing lock file is opened as it is; what counts is the lock on it,
        // not that it exists.
        win::UniqueFd file(
            fs.OpenAt(dir.Get(), name_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (!file.Valid()) {
            error = UninstallDirectory() + "/" + name_ + ": " +
                    win::OneLineMessageText(win::ErrorFromErrno(errno));
            return false;
        }
        // Given up before the wait: the run that holds the package's lock needs the folder
        // exclusively in DeleteRecord, and a waiter that kept its share would block the very run
        // it waits for.
        fs.Lock(dir.Get(), LOCK_UN);
        // Tried without blocking, every tenth of a second, so that keepWaiting is asked in
        // between. When none is given, the wait has no end but the lock.
        while (fs.Lock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error = UninstallDirectory() + "/" + name_ + ": " +
                        win::OneLineMessageText(win::ErrorFromErrno(errno));
                return false;
            }
            // `told` lives outside the outer loop, so `waiting` is called once even when the lock
            // has to be taken anew.
            if (!told) {
                told = true;
                if (waiting) waiting();
            }
            ::usleep(100 * 1000);
            if (keepWaiting && !keepWaiting()) {
                error.clear();
                return false;
            }
        }
        // The lock counts only on the file that has the name now: a run that
        // removed it while this one waited leaves a new one to be taken.
        struct stat held, named;
        // If the name leads elsewhere or is gone, `file` is closed, its lock with it, and the
        // outer loop starts over.
        if (fs.StatHandle(file.Get(), &held) == 0 &&
            fs.StatAt(dir.Get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            file_ = std::move(file);
            return true;
        }
    }
}

// Takes away the name but keeps file_ open and locked. Runs that wait on the old file go on
// waiting until it is closed, and then see in Acquire that the name no longer leads to it.
void RecordLock::RemoveFile() {
    if (!file_.Valid()) return;
    // Opened without a lock, as DeleteRecord has the folder locked through another handle by now.
    // flock counts the two handles as different holders, so asking for a lock here would wait for
    // the caller's own.
    const win::UniqueFd dir = OpenRecordFolder(0);
    if (dir.Valid()) win::Files().UnlinkAt(dir.Get(), name_.c_str(), 0);
}

// Removes the record, then the lock file if `lock` is held, then the folder if nothing else is in
// it. A record that does not exist counts as deleted, so a call can also tidy up after a run that
// was killed. False is returned just when the record itself cannot be removed.
bool DeleteRecord(const std::string& packageName, std::string& error, RecordLock* lock) {
    const std::string path = RecordPath(packageName);
    // Exclusive against the shared lock in Acquire, so that no run makes its lock file while the
    // folder is being taken down.
    const win::UniqueFd dir = OpenRecordFolder(LOCK_EX);
    if (!dir.Valid()) return true;  // no folder, no record
    auto& fs = win::Files();
    if (fs.UnlinkAt(dir.Get(), RecordFileName(packageName).c_str(), 0) != 0 && errno != ENOENT) {
        error = path + ": " + win::OneLineMessageText(win::ErrorFromErrno(errno));
        return false;
    }
    // The record is gone by now, so whoever takes the next lock does not find it any more.
    if (lock != nullptr && lock->Held()) lock->RemoveFile();
    // Comes before the removal of the folder, which a leftover temporary would make fail.
    SweepTemporaries();
    // Empty now unless another package's record (or lock) is there.
    RemoveDirectoryA(UninstallDirectory().c_str());
    // True even if the folder stayed, since other packages may still need it.
    return true;
}

// The letter keeps a file and a folder with one path apart: f/opt/x and d/opt/x.
std::string ClaimKey(RecordKind kind, const std::string& path) {
    return (kind == RecordKind::File ? "f" : "d") + path;
}

// Maps a path to the packages that recorded it, with `packageName` itself left out. Registry
// entries are not gathered. The records come sorted by file name and so do the packages of a path,
// which makes front() the same one from run to run.
std::unordered_map<std::string, std::vector<std::string>> ClaimsOfOthers(
    const std::string& packageName) {
    std::unordered_map<std::string, std::vector<std::string>> claims;
    const std::string own = RecordFileName(packageName);
    for (const std::string& file : RecordFiles()) {
        // Compared by file name, so the package's own record is not even read.
        if (file == own) continue;
        UninstallRecord record;
        std::string error;
        if (LoadRecordFile(file, record, error) != LoadResult::Loaded) continue;
        for (const RecordEntry& e : record.entries)
            if (e.kind == RecordKind::File || e.kind == RecordKind::Directory)
                claims[ClaimKey(e.kind, e.path)].push_back(record.name);
    }
    return claims;
}

// Gives an empty list when the folder does not exist or cannot be opened.
std::vector<std::string> RecordFiles() {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(UninstallDirectory().c_str())) {
        // The test for a dot also passes over lock files and the folder's own entries . and ..
        while (const dirent* entry = ::readdir(dir)) {
            // Hidden names are the temporaries of records being written.
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting makes the list the same for the same files.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace setup
