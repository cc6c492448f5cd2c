// An ordered list of texts, as the component library's string list.
#pragma once

#include <string>
#include <vector>

#include "rtl/object.h"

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
