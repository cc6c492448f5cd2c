#include "rtl/stringlist.h"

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

std::string TStringList::Text() const {
    std::string r;
    for (const auto& s : items_) {
        r += s;
        r += "\r\n";
    }
    return r;
}

void TStringList::SetText(const std::string& text) {
    items_.clear();
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            items_.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) items_.push_back(line);
}
