#include "sample/source.h"

#include <cstdio>

bool TListenerTable::Add(const TSourceListener& listener) {
    for (int i = kSize - 1; i >= 0; --i) {
        if (!entries_[static_cast<std::size_t>(i)].Assigned()) {
            entries_[static_cast<std::size_t>(i)] = listener;
            return true;
        }
    }
    return false;
}

void TListenerTable::Remove(const TSourceListener& listener) {
    for (auto& e : entries_)
        if (e == listener) e = TSourceListener();
}

void TListenerTable::Notify(TObject* sender, TSourceEvent event) const {
    // A listener may remove itself or others while being called; read each
    // entry afresh rather than from a copy, so a removed one is not called.
    for (int i = 0; i < kSize; ++i) {
        TSourceListener l = entries_[static_cast<std::size_t>(i)];
        if (l.Assigned()) l(sender, event);
    }
}

void ReportListenerTableFull(const std::string& className, const std::string& name) {
    std::fprintf(
        stderr, "%s %s: all %d listener entries are taken; a further listener is not added\n",
        className.c_str(), name.empty() ? "(unnamed)" : name.c_str(), TListenerTable::kSize);
}
