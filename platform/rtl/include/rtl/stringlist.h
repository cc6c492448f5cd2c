// An ordered list of texts, as the component library's string list.
#pragma once

#include <string>
#include <vector>

#include "rtl/object.h"

// Cuts text into lines: CR LF, a CR alone and an LF alone each end a line; a
// break at the very end starts no further line, and an empty text has none.
// Replaces `lines`; returns whether the text ended with a break.
bool SplitLines(const std::string& text, std::vector<std::string>& lines);
// The lines joined by CR LF, with a final CR LF when `trailingBreak` is set and
// there is a line at all: JoinLines of what SplitLines gave is the text with
// every break written as CR LF.
std::string JoinLines(const std::vector<std::string>& lines, bool trailingBreak);

class TStringList : public TObject {
public:
    TStringList() = default;

    int Count() const { return static_cast<int>(items_.size()); }
    // REQUIRES: 0 <= i < Count(); throws EListError otherwise.
    const std::string& operator[](int i) const;
    std::string& operator[](int i);
    const std::string& Strings(int i) const { return (*this)[i]; }

    int Add(const std::string& s);
    void Insert(int i, const std::string& s);
    void Delete(int i);
    void Clear() { items_.clear(); }
    // First index whose text equals s exactly; -1 when none.
    int IndexOf(const std::string& s) const;

    // The lines joined, each followed by CR LF.
    std::string Text() const;
    // Replaces the lines: CR LF, CR and LF each end a line; a final break
    // starts no further line.
    void SetText(const std::string& text);

    void Assign(const TStringList& other) { items_ = other.items_; }
    const std::vector<std::string>& Items() const { return items_; }

private:
    std::vector<std::string> items_;
};
