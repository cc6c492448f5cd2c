/*
 * Keeps an ordered list of strings in `items_` and converts it to and from one text. Indexes from
 * callers are range checked and throw EListError, so a bad one does not reach the vector. The text
 * side rests on two free functions: SplitLines accepts CR, LF or CRLF, and JoinLines writes CRLF.
 */
#include "rtl/stringlist.h"

#include <utility>

#include "rtl/exceptions.h"

namespace {
[[noreturn]] void IndexError(int i) {
    throw EListError("List index out of bounds (" + std::to_string(i) + ")");
}
}  // namespace

const std::string& TStringList::operator[](int i) const {
    if (i < 0 || i >= Count()) IndexError(i);
    return items_[static_cast<std::size_t>(i)];
}

std::string& TStringList::operator[](int i) {
    if (i < 0 || i >= Count()) IndexError(i);
    return items_[static_cast<std::size_t>(i)];
}

int TStringList::Add(const std::string& s) {
    items_.push_back(s);
    return Count() - 1;
}

void TStringList::Insert(int i, const std::string& s) {
    // Count() is a valid position here and appends, unlike in Delete.
    if (i < 0 || i > Count()) IndexError(i);
    items_.insert(items_.begin() + i, s);
}

void TStringList::Delete(int i) {
    if (i < 0 || i >= Count()) IndexError(i);
    items_.erase(items_.begin() + i);
}

int TStringList::IndexOf(const std::string& s) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[static_cast<std::size_t>(i)] == s) return i;
    return -1;
}

std::string TStringList::Text() const { return JoinLines(items_, true); }

void TStringList::SetText(const std::string& text) { SplitLines(text, items_); }

bool SplitLines(const std::string& text, std::vector<std::string>& lines) {
    // Built aside: `text` may be one of the lines being replaced.
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        out.emplace_back(text, start, i - start);
        // CRLF counts as one break; without this skip, "a\r\nb" would gain an empty line in the
        // middle.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Text ending in a break adds no empty line after it.
    if (start < text.size()) out.emplace_back(text, start, std::string::npos);
    const bool endsWithBreak = !text.empty() && start == text.size();
    lines = std::move(out);  // `text` may be gone from here on
    return endsWithBreak;
}

std::string JoinLines(const std::vector<std::string>& lines, bool trailingBreak) {
    std::size_t size = 0;
    for (const auto& line : lines) size += line.size() + 2;
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "\r\n";
        out += lines[i];
    }
    // An empty list gives empty text, while a single empty line gives a lone break, so splitting
    // again can tell them apart.
    if (trailingBreak && !lines.empty()) out += "\r\n";
    return out;
}
