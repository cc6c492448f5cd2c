/*
 * Turns script lines of the form command(name, value) into their three parts and replaces
 * <variable> marks in the name and value. ParseLine splits first and substitutes afterwards, so a
 * comma, quote or bracket inside a variable's value cannot move the split. Substitution asks
 * VariableTable for a position, which comes from a VariableIndex when the table has one and from a
 * plain scan otherwise. Problems go to the caller's log function and leave the text as far as it
 * got.
 */
#include "setup/script.h"

#include <utility>

#include "rtl/stringlist.h"

namespace setup {

namespace {

std::string AtLine(int lineNumber, const std::string& line) {
    return " in line " + std::to_string(lineNumber) + ":" + line;
}

void SkipBlanks(const std::string& s, std::size_t& i) {
    while (i < s.size() && s[i] == ' ') ++i;
}

// Copies from s[i] up to (not including) the first of `stops` or the end.
std::string CopyUntil(const std::string& s, std::size_t& i, const char* stops) {
    std::size_t end = s.find_first_of(stops, i);
    if (end == std::string::npos) end = s.size();
    std::string r = s.substr(i, end - i);
    i = end;
    return r;
}

}  // namespace

void VariableIndex::Reset() {
    first_.clear();
    indexed_ = 0;
    lastName_.clear();
}

// Indexes only the names added since the last call. The cache is dropped when the list got shorter
// or the last indexed name changed; other edits to indexed names go unnoticed, so callers must
// Reset after them. For a duplicate name try_emplace keeps the first position, as the plain scan
// does.
int VariableIndex::Find(const TStringList& names, int count, const std::string& name) {
    if (count < indexed_ || (indexed_ > 0 && names[indexed_ - 1] != lastName_)) Reset();
    for (; indexed_ < count; ++indexed_) first_.try_emplace(names[indexed_], indexed_);
    if (indexed_ > 0) lastName_ = names[indexed_ - 1];
    auto it = first_.find(name);
    return it == first_.end() ? -1 : it->second;
}

int VariableTable::Find(const std::string& name) const {
    // Taking the shorter list keeps values[i] in range: a name whose value has not been added yet
    // counts as not found.
    int count = names.Count() < values.Count() ? names.Count() : values.Count();
    if (index != nullptr) return index->Find(names, count, name);
    for (int i = 0; i < count; ++i)
        if (names[i] == name) return i;
    return -1;
}

std::string VariableTable::Lookup(const std::string& name) const {
    int i = Find(name);
    return i < 0 ? std::string() : values[i];
}

bool SubstituteVariables(std::string& text, const VariableTable& table, int lineNumber,
                         const std::string& line, const LogLine& log) {
    // Every pass searches from the start again, so marks inside an inserted value are replaced
    // too. With x = 1, "a<x>b" has open 1 and close 3, and 1 + 1 + 1 characters remain: "a1b".
    for (int done = 0;; ++done) {
        std::size_t open = text.find('<');
        std::size_t close = text.find('>');
        if (open == std::string::npos && close == std::string::npos) return true;
        if (open == std::string::npos || close == std::string::npos) {
            log("Mismatched substitutions" + AtLine(lineNumber, line));
            return false;
        }
        std::string name = close > open ? text.substr(open + 1, close - open - 1) : std::string();
        int entry = table.Find(name);
        if (entry < 0) {
            log("Variable <" + name + "> not found" + AtLine(lineNumber, line));
            return false;
        }
        // A variable whose value names itself would loop forever; this allows kMaxSubstitutions
        // replacements and fails on the next one.
        if (done == kMaxSubstitutions) {
            log("Substitution of <" + name + "> does not end" + AtLine(lineNumber, line));
            return false;
        }
        const std::string& value = table.values[entry];
        // When ">" precedes "<" the two pieces overlap and the text grows; a
        // table entry with the empty name then makes the bounds stop it.
        std::size_t after = close + 1;
        std::size_t newLength = open + value.size() + (text.size() - after);
        if (newLength > kMaxSubstitutedLength) {
            log("Substitution of <" + name + "> grows beyond " +
                std::to_string(kMaxSubstitutedLength) + " characters" + AtLine(lineNumber, line));
            return false;
        }
        std::string next;
        next.reserve(newLength);
        next.append(text, 0, open);
        next += value;
        next.append(text, after, std::string::npos);
        text = std::move(next);
    }
}

ParsedLine ParseLine(int lineNumber, const std::string& line, const VariableTable& table,
                     const LogLine& log) {
    return ParseLine(line, table, log, lineNumber, line);
}

// The line `def(title, "My <app>")` gives command def, name title and value My <app> before
// substitution. Lines under two characters and lines starting with %% return all parts empty. Only
// quoted text may hold the closing bracket, and whatever follows the value is ignored.
ParsedLine ParseLine(const std::string& line, const VariableTable& table, const LogLine& log,
                     int shownNumber, const std::string& shownLine) {
    ParsedLine r;
    if (line.size() < 2) return r;
    if (line[0] == '%' && line[1] == '%') return r;

    std::size_t i = 0;
    r.command = CopyUntil(line, i, "( ");
    SkipBlanks(line, i);
    if (i < line.size() && line[i] == '(') ++i;
    SkipBlanks(line, i);

    if (i < line.size() && line[i] == '"') {
        ++i;
        r.name = CopyUntil(line, i, "\"");
        if (i < line.size()) ++i;
    } else {
        r.name = CopyUntil(line, i, ",)");
    }

    SkipBlanks(line, i);
    if (i < line.size() && line[i] == ',') {
        ++i;
        SkipBlanks(line, i);
        if (i < line.size() && line[i] == '"') {
            ++i;
            r.value = CopyUntil(line, i, "\"");
        } else {
            r.value = CopyUntil(line, i, ")");
        }
    }

    // A failed name ends the work here, so one line logs at most one problem and its value keeps
    // its marks.
    if (!SubstituteVariables(r.name, table, shownNumber, shownLine, log)) return r;
    SubstituteVariables(r.value, table, shownNumber, shownLine, log);
    return r;
}

std::string NormalizeLineBreaks(const std::string& text) {
    std::string r;
    r.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            r += "\r\n";
            // Skipping the \n of a pair makes \r\n count as one break, while a lone \r or \n
            // becomes a full pair: "a\nb\r\n" gives "a\r\nb\r\n".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            r += c;
        }
    }
    return r;
}

void ScriptLines::SetText(const std::string& text) { trailingBreak_ = SplitLines(text, lines_); }

std::string ScriptLines::Text() const { return JoinLines(lines_, trailingBreak_); }

std::string ClipScriptLine(const std::string& line) {
    return line.size() <= kMaxScriptLineLength ? line : line.substr(0, kMaxScriptLineLength);
}

}  // namespace setup
