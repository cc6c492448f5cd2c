// The contract between a source of blocks (the recorder, the FFT analyser) and
// its consumers: event codes, bound listener methods and the four-entry table.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "rtl/method.h"
#include "rtl/object.h"

enum TSourceEvent : std::uint8_t { seData = 0, seDestroying = 1, seClosed = 2, seOpened = 3 };

// Called with the notifying component as Sender.
using TSourceListener = TMethod<void(TObject* Sender, TSourceEvent Event)>;

// Four listener entries. An entry is empty when its method part is empty.
class TListenerTable {
public:
    static constexpr int kSize = 4;

    // Takes the highest-numbered empty entry; false, and the listener not
    // added, when none is free. No duplicate check.
    [[nodiscard]] bool Add(const TSourceListener& listener);
    // Empties every entry equal to the listener.
    void Remove(const TSourceListener& listener);
    // Calls entries 0 to 3 in order, skipping empty ones.
    void Notify(TObject* sender, TSourceEvent event) const;

    const TSourceListener& Entry(int i) const { return entries_.at(static_cast<std::size_t>(i)); }

private:
    std::array<TSourceListener, kSize> entries_{};
};

// A source whose table was full when a listener was added says so on standard
// error, naming itself (class and component name): a consumer that never
// hears anything would otherwise leave no trace.
void ReportListenerTableFull(const std::string& className, const std::string& name);
