// Script lines and the variable table of setup, without widgets: the progress
// window's ParseLine and LookupVariable delegate here.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class TStringList;

namespace setup {

// Receives one message line of a run (the progress window appends it to its log).
using LogLine = std::function<void(const std::string&)>;

// Makes lookups in a variable table cost the same however long it is: keeps
// the first index of every name and takes in the entries appended since the
// last lookup. Made for tables that only grow: the owner calls Reset whenever
// it empties the table (a table found shorter than before is indexed afresh
// as well), and entries are never changed in place.
class VariableIndex {
public:
    // Index of the first of names[0, count) that equals `name`, or -1.
    int Find(const TStringList& names, int count, const std::string& name);
    void Reset();

private:
    std::unordered_map<std::string, int> first_;
    int indexed_ = 0;
    // The last name taken in: a table emptied and filled again without a
    // Reset is noticed when it differs.
    std::string lastName_;
};

// The variable table: two parallel lists, entry i is (names[i], values[i]).
// Entries are only appended; the first entry of a name is the one that counts.
struct VariableTable {
    const TStringList& names;
    const TStringList& values;
    // Optional; owned by whoever owns the lists.
    VariableIndex* index = nullptr;

    // Index of the first entry whose name equals `name` exactly, or -1.
    int Find(const std::string& name) const;
    // The first entry's value, or the empty text when there is none.
    std::string Lookup(const std::string& name) const;
};

struct ParsedLine {
    std::string command;
    std::string name;
    std::string value;
};

// Bounds of the substitution of one text (a name or a value). A variable that
// refers to itself, directly or through others, would otherwise never end.
// The count is generous: a 4096-character line holds at most 2048 references.
constexpr int kMaxSubstitutions = 4096;
constexpr std::size_t kMaxSubstitutedLength = 65536;

// Replaces every <name> reference in `text` from the table, first match first,
// starting again at the text's beginning after each replacement. Stops with one
// message to `log` (naming `lineNumber` and `line`) when only one bracket is
// left, a name has no entry, or the bounds above would be exceeded; `text` then
// holds what was substituted so far. Returns true when the text is done.
bool SubstituteVariables(std::string& text, const VariableTable& table, int lineNumber,
                         const std::string& line, const LogLine& log);

// Splits a script line into command, name and value and substitutes references
// in the name, then the value. Never fails: problems go to `log` and the fields
// are left as they stand at that moment.
ParsedLine ParseLine(int lineNumber, const std::string& line, const VariableTable& table,
                     const LogLine& log);
// The same for a line that stands for another: its messages name line
// `shownNumber`, `shownLine` (the line as the script's author wrote it).
ParsedLine ParseLine(const std::string& line, const VariableTable& table, const LogLine& log,
                     int shownNumber, const std::string& shownLine);

// Script text as the progress window holds it: every line break (CR LF, CR
// alone, LF alone) written as CR LF.
std::string NormalizeLineBreaks(const std::string& text);

// The script of a run, one entry per line. Text put in is split at every line
// break (CR LF, CR alone, LF alone); a break at the very end starts no further
// line and an empty text has none. Text() gives the lines joined with CR LF,
// with a final CR LF when the text put in ended with a break: the bytes of
// the script record.
class ScriptLines {
public:
    void SetText(const std::string& text);
    std::string Text() const;
    int Count() const { return static_cast<int>(lines_.size()); }
    // REQUIRES: 0 <= index < Count(). The whole line, without its break.
    const std::string& operator[](int index) const { return lines_[index]; }
    const std::vector<std::string>& Items() const { return lines_; }
    // Puts `lines` in place of the lines; the break at the end stays as it was.
    void SetLines(std::vector<std::string> lines) { lines_ = std::move(lines); }

private:
    std::vector<std::string> lines_;
    bool trailingBreak_ = false;
};

// A line as the runs read it: at most its first 4096 characters.
constexpr std::size_t kMaxScriptLineLength = 4096;
std::string ClipScriptLine(const std::string& line);

}  // namespace setup
