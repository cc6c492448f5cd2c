// Script lines: splitting, the variable table and the substitution of <name>
// references. The input is a script; its def lines fill the table as the runs
// fill theirs, so later lines substitute from what earlier lines defined.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "rtl/stringlist.h"
#include "setup/script.h"

namespace {

// Enough entries for chains and cycles of references, few enough that a line
// stays fast.
constexpr int kMaxDefinitions = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Every break becomes CR LF, and doing it twice changes nothing more.
    const std::string normalized = setup::NormalizeLineBreaks(text);
    FUZZ_CHECK(setup::NormalizeLineBreaks(normalized) == normalized);

    TStringList names;
    TStringList values;
    const setup::VariableTable table{names, values};
    std::size_t start = 0;
    for (int lineNumber = 0; start < normalized.size(); ++lineNumber) {
        std::size_t end = normalized.find("\r\n", start);
        if (end == std::string::npos) end = normalized.size();
        const std::string line = setup::ClipScriptLine(normalized.substr(start, end - start));
        FUZZ_CHECK(line.size() <= setup::kMaxScriptLineLength);
        start = end + 2;

        bool complained = false;
        const setup::ParsedLine p = setup::ParseLine(
            lineNumber, line, table, [&](const std::string&) { complained = true; });
        // A text that came through without a message holds no reference left.
        if (!complained) {
            FUZZ_CHECK(p.name.find_first_of("<>") == std::string::npos);
            FUZZ_CHECK(p.value.find_first_of("<>") == std::string::npos);
        }
        FUZZ_CHECK(p.name.size() <= setup::kMaxSubstitutedLength);
        FUZZ_CHECK(p.value.size() <= setup::kMaxSubstitutedLength);

        if (p.command == "def" && names.Count() < kMaxDefinitions) {
            // The first entry of a name is the one that counts.
            const int before = table.Find(p.name);
            names.Add(p.name);
            values.Add(p.value);
            const int found = table.Find(p.name);
            FUZZ_CHECK(before < 0 ? found == names.Count() - 1 : found == before);
            FUZZ_CHECK(table.Lookup(p.name) == values[found]);
        }
    }
    return 0;
}
