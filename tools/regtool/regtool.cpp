// regtool: look at and change the registry from a shell.
//
//   regtool query  KEY [/v NAME]
//   regtool add    KEY [/v NAME] [/t TYPE] [/d DATA]
//   regtool delete KEY [/v NAME]
//
// Exit status: 0 success, 1 key or value does not exist, 2 usage error,
// 3 the registry could not be read or written.
#include <getopt.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "project_version.h"
#include "rtl/sysutils.h"
#include "win/error.h"
#include "win/machine.h"
#include "win/registry.h"

namespace {

constexpr int kOk = 0;
constexpr int kMissing = 1;
constexpr int kUsage = 2;
constexpr int kFailed = 3;

// The longest names the registry takes.
constexpr std::size_t kMaxKeyName = 255;
// ParseArguments checks the typed value name against this; ValueNames sizes its buffer separately,
// as 16384 + 1 characters, so raising this past 16384 needs a larger buffer there too.
constexpr std::size_t kMaxValueName = 16383;

constexpr const char* kUsageText =
    "Usage: regtool query  KEY [/v NAME]\n"
    "  or:  regtool add    KEY [/v NAME] [/t TYPE] [/d DATA]\n"
    "  or:  regtool delete KEY [/v NAME]\n"
    "  or:  regtool --help | --version\n"
    "\n"
    "KEY is ROOT\\path\\to\\key, ROOT one of HKEY_CURRENT_USER (HKCU),\n"
    "HKEY_LOCAL_MACHINE (HKLM), HKEY_CLASSES_ROOT (HKCR), HKEY_USERS (HKU).\n"
    "Key and value names ignore letter case. Without /v, a value command works on\n"
    "the key's default value, shown as (Default).\n"
    "\n"
    "Commands:\n"
    "  query   prints the key's values, or the one named by /v, one per line:\n"
    "          NAME TYPE DATA; without /v then also the key's sub-keys, one per\n"
    "          line, each as its full KEY\n"
    "  add     creates the key (and its parents); with /v, /t or /d also sets a\n"
    "          value. TYPE: REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ,\n"
    "          REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE. DATA: text; a number\n"
    "          (decimal or 0x hex) for REG_DWORD and REG_QWORD; hex digits for\n"
    "          REG_BINARY and REG_NONE; parts separated by \\0 for REG_MULTI_SZ.\n"
    "  delete  removes the key with everything below it, or with /v one value.\n"
    "\n"
    "The switches may also be written -v NAME, --value NAME or --value=NAME (-t,\n"
    "--type; -d, --data); /? is --help. They may come before or after KEY.\n"
    "\n"
    "The registry is the database registry.db under the machine root: $SETUP_ROOT,\n"
    "else $XDG_DATA_HOME/setup-machine, else ~/.local/share/setup-machine.\n"
    "\n"
    "Exit status: 0 success, 1 key or value not found, 2 usage error,\n"
    "3 the registry could not be read or written.\n";

struct Root {
    const char* name;
    const char* shortName;
    HKEY key;
};

const Root kRoots[] = {
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_USERS", "HKU", HKEY_USERS},
};

struct TypeName {
    const char* name;
    DWORD type;
};

// Serves both ways: ParseType looks a typed name up here and TypeText turns a stored type back
// into its name. A type added here is also accepted by add, and unless EncodeData gets a case for
// it, its data is read as hex digits.
const TypeName kTypes[] = {
    {"REG_NONE", REG_NONE},           {"REG_SZ", REG_SZ},
    {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_BINARY", REG_BINARY},
    {"REG_DWORD", REG_DWORD},         {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_QWORD", REG_QWORD},         {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
};

// Carries the message for a command line that cannot be carried out. ParseArguments, Run and their
// helpers throw it, and main turns it into a message on stderr and status 2. Registry errors go
// through Fail instead.
class UsageError {
public:
    explicit UsageError(std::string message) : message(std::move(message)) {}
    std::string message;
};

// A checked command line. When ParseArguments returns without help or version, verb is lower case,
// root and rootName are set, and path is keyText without its root. The optionals tell a switch
// that was not given from one given an empty value: /v "" names the default value, while no /v at
// all makes delete remove the whole key.
struct Command {
    std::string verb;
    std::string keyText;
    HKEY root = nullptr;
    const char* rootName = nullptr;  // the root's long name
    std::string path;
    std::optional<std::string> valueName;
    std::optional<std::string> typeText;
    std::optional<std::string> data;
};

// A type outside the table still gets a printable name, so 200 shows as REG_200. ParseType does
// not accept that form back.
std::string TypeText(DWORD type) {
    for (const auto& t : kTypes)
        if (t.type == type) return t.name;
    return "REG_" + std::to_string(type);
}

std::string Hex(const std::vector<std::uint8_t>& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Turns stored bytes into the text query prints. Data whose length does not fit its number type
// falls through to plain hex: three bytes 01 02 03 under REG_DWORD print as 010203 rather than as
// a number.
std::string DataText(DWORD type, const std::vector<std::uint8_t>& data) {
    char buf[32];
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::string text(data.begin(), data.end());
            return text.substr(0, text.find('\0'));
        }
        case REG_MULTI_SZ: {
            std::string out;
            std::string current;
            for (std::size_t i = 0; i < data.size(); ++i) {
                if (data[i] != 0) {
                    current += static_cast<char>(data[i]);
                    continue;
                }
                if (current.empty()) break;  // the closing empty string
                if (!out.empty()) out += "\\0";
                out += current;
                current.clear();
            }
            // The last part may lack its terminator and is still shown: the bytes 61 00 62 give
            // a\0b, just as 61 00 62 00 00 do.
            if (!current.empty()) out += (out.empty() ? "" : "\\0") + current;
            return out;
        }
        case REG_DWORD:
            if (data.size() == 4) {
                // Stored low byte first: 10 27 00 00 becomes 0x2710. The top byte is widened to
                // unsigned before its shift, since shifting it as an int could reach the sign bit.
                std::uint32_t v = data[0] | data[1] << 8 | data[2] << 16 |
                                  static_cast<std::uint32_t>(data[3]) << 24;
                std::snprintf(buf, sizeof buf, "0x%" PRIx32, v);
                return buf;
            }
            break;
        case REG_QWORD:
            if (data.size() == 8) {
                std::uint64_t v = 0;
                for (int i = 7; i >= 0; --i) v = v << 8 | data[static_cast<std::size_t>(i)];
                std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
                return buf;
            }
            break;
        default:
            break;
    }
    return Hex(data);
}

// Reads a whole text as one number no greater than max. strtoull would take "-1" and wrap it to
// its largest value, so a leading sign is refused first; trailing characters, as in "12x", leave
// end short of the terminator and are refused too.
std::uint64_t ParseNumber(const std::string& text, std::uint64_t max) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        throw UsageError("not a number: '" + text + "'");
    // Overflow shows only in errno, because the result it gives is also a valid number. strtoull
    // does not reset errno on success, so an old error must be cleared first.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v > max)
        throw UsageError("not a number in range: '" + text + "'");
    return v;
}

// Builds the bytes that add stores. Missing data comes in as an empty string and gives an empty
// text or list, the number 0 or no bytes, depending on the type. Text that does not fit the type
// throws UsageError.
std::vector<std::uint8_t> EncodeData(DWORD type, const std::string& text) {
    std::vector<std::uint8_t> out;
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            out.assign(text.begin(), text.end());
            out.push_back(0);
            return out;
        case REG_MULTI_SZ: {
            std::size_t pos = 0;
            // With "a\0b" the first round copies a and a zero byte and moves pos from 0 to 3, past
            // the two-character separator; the second copies b and moves pos to 6, beyond the size
            // of 4, which ends the loop. The <= gives a trailing separator one more round, where
            // it is refused as an empty part.
            while (pos <= text.size() && !text.empty()) {
                std::size_t next = text.find("\\0", pos);
                if (next == std::string::npos) next = text.size();
                // An empty string ends the list where it is stored: every part
                // after it would be lost.
                if (next == pos)
                    throw UsageError("REG_MULTI_SZ data may not contain an empty string: '" + text +
                                     "'");
                out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(pos),
                           text.begin() + static_cast<std::ptrdiff_t>(next));
                out.push_back(0);
                pos = next + 2;
            }
            out.push_back(0);
            return out;
        }
        case REG_DWORD:
        case REG_DWORD_BIG_ENDIAN: {
            auto v =
                static_cast<std::uint32_t>(ParseNumber(text.empty() ? "0" : text, 0xFFFFFFFFu));
            for (int i = 0; i < 4; ++i) {
                int shift = type == REG_DWORD ? 8 * i : 8 * (3 - i);
                out.push_back(static_cast<std::uint8_t>(v >> shift));
            }
            return out;
        }
        case REG_QWORD: {
            std::uint64_t v = ParseNumber(text.empty() ? "0" : text, UINT64_MAX);
            for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            return out;
        }
        default: {
            // Takes the types not handled above as pairs of hex digits, high digit first: "0aFF"
            // gives the bytes 0A and FF. Empty text gives no bytes.
            if (text.size() % 2 != 0) throw UsageError("hex data needs an even number of digits");
            for (std::size_t i = 0; i < text.size(); i += 2) {
                auto nibble = [&](char c) -> int {
                    if (c >= '0' && c <= '9') return c - '0';
                    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                    throw UsageError("not a hex digit: '" + std::string(1, c) + "'");
                };
                out.push_back(
                    static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
            }
            return out;
        }
    }
}

DWORD ParseType(const std::string& text) {
    for (const auto& t : kTypes)
        if (SameText(text, t.name)) return t.type;
    throw UsageError("unknown type '" + text + "'");
}

// The one-letter options and what their value is.
struct Switch {
    char letter;
    const char* longName;
};

const Switch kSwitches[] = {{'v', "value"}, {'t', "type"}, {'d', "data"}};

// Windows writes regtool's switches with a slash, in either letter case: /v,
// /T, /d, /?. These words become their getopt spelling; a switch's value is
// left as it was typed (the data "/v" stays "/v").
std::vector<std::string> SlashSwitchesAsOptions(int argc, char** argv) {
    std::vector<std::string> words(argv, argv + argc);
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string word = AnsiLowerCase(words[i]);
        // After "--" everything is an operand, so later words that look like switches stay as they
        // are.
        if (word == "--") break;
        if (word == "/?") {
            words[i] = "-h";
            continue;
        }
        bool takesValue = false;
        for (const Switch& s : kSwitches) {
            const std::string slash = std::string("/") + s.letter;
            if (word == slash) words[i] = std::string("-") + s.letter;
            // "--value NAME", or an abbreviation such as "--val NAME".
            const bool longForm = words[i].size() > 2 && words[i].starts_with("--") &&
                                  words[i].find('=') == std::string::npos &&
                                  std::string("--").append(s.longName).starts_with(words[i]);
            // getopt will take the next word as this switch's value, so it must be stepped over
            // here. For "/v /T" the words become "-v" and "/T": the second is a value name and
            // stays as typed.
            if (word == slash || word == std::string("-") + s.letter || longForm) takesValue = true;
        }
        if (takesValue) ++i;  // the value, whatever it looks like
    }
    return words;
}

struct Parsed {
    bool help = false;
    bool version = false;
    Command command;
};

// Rewrites the slash switches, lets getopt_long sort options from operands, then checks the
// command, the root and the name lengths. Run relies on these checks and does not repeat them.
Parsed ParseArguments(int argc, char** argv) {
    std::vector<std::string> words = SlashSwitchesAsOptions(argc, argv);
    std::vector<char*> args;
    // getopt_long works on pointers into words, so words must outlive args and must not change
    // from here on.
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    // Outside the range of a char, so --version cannot collide with a one-letter option.
    constexpr int kVersion = 256;
    const option longOptions[] = {
        {"value", required_argument, nullptr, 'v'},  {"type", required_argument, nullptr, 't'},
        {"data", required_argument, nullptr, 'd'},   {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0}};
    const auto shown = [](int letter) {
        for (const Switch& s : kSwitches)
            if (s.letter == letter) return std::string("/") + s.letter;
        return std::string("-") + static_cast<char>(letter);
    };

    Parsed parsed;
    Command& cmd = parsed.command;
    // Zero makes glibc's getopt start afresh, and opterr 0 keeps it from printing its own
    // messages. The leading colon in the option string makes a missing value come back as ':',
    // apart from an unknown option.
    optind = 0;
    opterr = 0;
    for (int c; (c = getopt_long(argc, args.data(), ":v:t:d:h", longOptions, nullptr)) != -1;) {
        std::optional<std::string>* target = nullptr;
        switch (c) {
            case 'h':
                parsed.help = true;
                continue;
            case kVersion:
                parsed.version = true;
                continue;
            case 'v':
                target = &cmd.valueName;
                break;
            case 't':
                target = &cmd.typeText;
                break;
            case 'd':
                target = &cmd.data;
                break;
            case ':':
                throw UsageError("option " + shown(optopt) + " needs a value");
            default: {
                // optopt holds the letter of an unknown short option and is 0 for an unknown long
                // one, which is then named by its word up to any '='. For "--version=1" optopt is
                // kVersion, which is no character, so the word is used there too.
                const std::string word = args[static_cast<std::size_t>(optind) - 1];
                throw UsageError("unknown option '" +
                                 (optopt != 0 && optopt != kVersion
                                      ? std::string("-") + static_cast<char>(optopt)
                                      : word.substr(0, word.find('='))) +
                                 "'");
            }
        }
        if (target->has_value()) throw UsageError("option " + shown(c) + " given twice");
        *target = optarg;
    }
    if (parsed.help || parsed.version) return parsed;

    // getopt_long has moved the operands behind the options, so they run from optind to the end,
    // less the closing null pointer.
    std::vector<std::string> operands(args.begin() + optind, args.end() - 1);
    if (operands.size() < 2) throw UsageError("a command and a KEY are needed");
    if (operands.size() > 2) throw UsageError("unexpected argument '" + operands[2] + "'");
    cmd.verb = AnsiLowerCase(operands[0]);
    if (cmd.verb != "query" && cmd.verb != "add" && cmd.verb != "delete")
        throw UsageError("unknown command '" + operands[0] + "'");
    if (cmd.verb != "add" && (cmd.typeText || cmd.data))
        throw UsageError("option " + std::string(cmd.typeText ? "/t" : "/d") + " is for add only");
    cmd.keyText = operands[1];
    std::string rootText = cmd.keyText.substr(0, cmd.keyText.find('\\'));
    for (const auto& r : kRoots)
        if (SameText(rootText, r.name) || SameText(rootText, r.shortName)) {
            cmd.root = r.key;
            cmd.rootName = r.name;
        }
    if (cmd.root == nullptr)
        throw UsageError(
            "KEY must start with HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "
            "HKEY_CLASSES_ROOT or HKEY_USERS: '" +
            cmd.keyText + "'");
    // For "HKCU\Software\App" rootText has 4 characters and path is what follows the backslash,
    // "Software\App". A root alone, with or without one trailing backslash, gives an empty path.
    cmd.path = rootText.size() < cmd.keyText.size() ? cmd.keyText.substr(rootText.size() + 1) : "";

    if (cmd.valueName && cmd.valueName->size() > kMaxValueName)
        throw UsageError("a value name may have at most " + std::to_string(kMaxValueName) +
                         " characters; this one has " + std::to_string(cmd.valueName->size()));
    for (std::size_t pos = 0; pos < cmd.path.size();) {
        std::size_t next = cmd.path.find('\\', pos);
        if (next == std::string::npos) next = cmd.path.size();
        if (next - pos > kMaxKeyName)
            throw UsageError("a key name may have at most " + std::to_string(kMaxKeyName) +
                             " characters; '" + cmd.path.substr(pos, 20) + "...' has " +
                             std::to_string(next - pos));
        pos = next + 1;
    }
    return parsed;
}

// True when a key path names no level below the root.
bool SplitPathEmpty(const std::string& path) {
    return path.find_first_not_of('\\') == std::string::npos;
}

std::string ShownName(const std::string& name) { return name.empty() ? "(Default)" : name; }

// Prints what went wrong and picks the exit status: only ERROR_FILE_NOT_FOUND counts as missing,
// any other status as a registry failure. Callers must pass a status that is not ERROR_SUCCESS.
int Fail(LSTATUS status, const std::string& what) {
    if (status == ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "regtool: %s does not exist\n", what.c_str());
        return kMissing;
    }
    const std::string text = win::OneLineMessageText(static_cast<DWORD>(status));
    std::fprintf(stderr, "regtool: %s: %s\n", what.c_str(), text.c_str());
    return kFailed;
}

// Reads one value of an open key.
LSTATUS ReadValue(HKEY key, const std::string& name, DWORD& type, std::vector<std::uint8_t>& data) {
    DWORD size = 0;
    LSTATUS r = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
    // The call above only asks for the size. If the value has grown by the time of the second
    // call, that one answers ERROR_MORE_DATA with the size now needed and the loop tries again; on
    // success data is cut to the size really read.
    while (r == ERROR_SUCCESS) {
        data.resize(size);
        r = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size);
        if (r == ERROR_MORE_DATA) continue;
        data.resize(size);
        break;
    }
    return r;
}

// The names of the key's values, in creation order. A registry that cannot
// be read gives its error, not a shorter list.
LSTATUS ValueNames(HKEY key, std::vector<std::string>& names) {
    names.clear();
    std::vector<char> name(16384 + 1);
    for (DWORD index = 0;; ++index) {
        // The call overwrites length with the length of the name found, so the full buffer size
        // must be given again each round.
        DWORD length = static_cast<DWORD>(name.size());
        const LSTATUS r =
            RegEnumValueA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (r != ERROR_SUCCESS) return r;
        names.emplace_back(name.data(), length);
    }
}

// The names of the key's sub-keys, in creation order.
LSTATUS SubkeyNames(HKEY key, std::vector<std::string>& names) {
    names.clear();
    std::vector<char> name(kMaxKeyName + 1);
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        const LSTATUS r =
            RegEnumKeyExA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (r != ERROR_SUCCESS) return r;
        names.emplace_back(name.data(), length);
    }
}

void PrintValue(const std::string& name, DWORD type, const std::vector<std::uint8_t>& data) {
    std::printf("%s %s %s\n", ShownName(name).c_str(), TypeText(type).c_str(),
                DataText(type, data).c_str());
}

int Query(const Command& cmd, HKEY key) {
    if (cmd.valueName) {
        DWORD type;
        std::vector<std::uint8_t> data;
        LSTATUS r = ReadValue(key, *cmd.valueName, type, data);
        if (r != ERROR_SUCCESS) return Fail(r, "value " + ShownName(*cmd.valueName));
        // Show the name as it was created, not as it was typed.
        std::string stored = *cmd.valueName;
        std::vector<std::string> names;
        if (r = ValueNames(key, names); r != ERROR_SUCCESS) return Fail(r, "key " + cmd.keyText);
        // The registry finds the value whatever its case, so the listed spelling replaces the
        // typed one: a value created as "Path" prints as "Path" when asked for as "PATH".
        for (const auto& name : names)
            if (SameText(name, stored)) stored = name;
        PrintValue(stored, type, data);
        return kOk;
    }
    std::vector<std::string> names;
    if (LSTATUS r = ValueNames(key, names); r != ERROR_SUCCESS)
        return Fail(r, "key " + cmd.keyText);
    for (const auto& valueName : names) {
        DWORD type;
        std::vector<std::uint8_t> data;
        LSTATUS r = ReadValue(key, valueName, type, data);
        if (r != ERROR_SUCCESS) return Fail(r, "value " + ShownName(valueName));
        PrintValue(valueName, type, data);
    }
    // Then the sub-keys, each as the full key that a further query takes.
    if (LSTATUS r = SubkeyNames(key, names); r != ERROR_SUCCESS)
        return Fail(r, "key " + cmd.keyText);
    // Trailing backslashes in the typed path, and the one added here when path is empty, would
    // double the separator in the lines below. "HKCU\" lists its sub-keys as
    // HKEY_CURRENT_USER\name.
    std::string parent = std::string(cmd.rootName) + "\\" + cmd.path;
    while (parent.ends_with('\\')) parent.pop_back();
    for (const auto& subkey : names) std::printf("%s\\%s\n", parent.c_str(), subkey.c_str());
    return kOk;
}

int Run(const Command& cmd) {
    if (cmd.verb == "add") {
        DWORD type = cmd.typeText ? ParseType(*cmd.typeText) : REG_SZ;
        // Type and data are checked before the key is created, so a bad number or type name leaves
        // the registry untouched.
        std::vector<std::uint8_t> data = EncodeData(type, cmd.data.value_or(""));
        HKEY key;
        LSTATUS r = RegCreateKeyExA(cmd.root, cmd.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (r != ERROR_SUCCESS) return Fail(r, cmd.keyText);
        // A bare "add KEY" only creates the key. Any one of the switches is enough to write a
        // value: /t REG_DWORD alone stores 0 in the default value.
        if (cmd.valueName || cmd.typeText || cmd.data)
            r = RegSetValueExA(key, cmd.valueName.value_or("").c_str(), 0, type, data.data(),
                               static_cast<DWORD>(data.size()));
        RegCloseKey(key);
        return r == ERROR_SUCCESS ? kOk : Fail(r, cmd.keyText);
    }
    if (cmd.verb == "delete" && !cmd.valueName) {
        // A path that is empty or holds only backslashes names the root itself, so it must be
        // refused before the call below, which removes a whole tree.
        if (SplitPathEmpty(cmd.path)) throw UsageError("a root key cannot be deleted");
        LSTATUS r = RegDeleteTreeA(cmd.root, cmd.path.c_str());
        return r == ERROR_SUCCESS ? kOk : Fail(r, "key " + cmd.keyText);
    }
    HKEY key;
    REGSAM access = cmd.verb == "query" ? KEY_READ : KEY_ALL_ACCESS;
    LSTATUS r = RegOpenKeyExA(cmd.root, cmd.path.c_str(), 0, access, &key);
    if (r != ERROR_SUCCESS) return Fail(r, "key " + cmd.keyText);
    int status;
    if (cmd.verb == "query") {
        status = Query(cmd, key);
    } else {
        r = RegDeleteValueA(key, cmd.valueName->c_str());
        status = r == ERROR_SUCCESS ? kOk : Fail(r, "value " + ShownName(*cmd.valueName));
    }
    RegCloseKey(key);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // UsageError can come from ParseArguments and also from Run, whose add and delete check
        // more, so both calls are inside the try.
        const Parsed parsed = ParseArguments(argc, argv);
        if (parsed.help) {
            std::fputs(kUsageText, stdout);
            return kOk;
        }
        if (parsed.version) {
            project::PrintVersion("regtool");
            return kOk;
        }
        return Run(parsed.command);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "regtool: %s\nTry 'regtool --help' for more information.\n",
                     e.message.c_str());
        return kUsage;
    }
}
