// What the three live views share: the binding to their source of blocks
// (a recorder or an analyser), frame skipping, and the text of a frequency
// label in their design-time previews.
#pragma once

#include <cstdint>
#include <string>

#include "sample/source.h"
#include "vcl/component.h"

namespace sample {

// Frame skipping: with SkipFrames k, one block in every k + 1 passes, the first
// to pass being block k + 1; with k <= 0 every block passes. The count starts
// at construction and is never reset by a change of source.
class FrameCounter {
public:
    bool Pass(int SkipFrames) {
        if (count_ >= SkipFrames) {
            count_ = 0;
            return true;
        }
        ++count_;
        return false;
    }

private:
    int count_ = 0;
};

// A view's source S (TRecorder or TFFT) and whether the view's listener is
// registered with it. S must offer AddListener and RemoveListener and be a
// TComponent (complete where the members are instantiated).
template <class S>
class ViewSource {
public:
    S* Get() const { return source_; }
    bool Attached() const { return attached_; }

    // Unregisters from the current source, stores Value, registers with it and
    // asks it, through FreeNotification, to tell View when it is destroyed.
    // Writing the current source again unregisters and registers once more.
    void Set(S* Value, TComponent* View, const TSourceListener& Listener) {
        Detach(Listener);
        source_ = Value;
        if (source_ == nullptr) return;
        if (!attached_) {
            source_->AddListener(Listener);
            attached_ = true;
        }
        source_->FreeNotification(View);
    }

    void Detach(const TSourceListener& Listener) {
        if (attached_ && source_ != nullptr) source_->RemoveListener(Listener);
        attached_ = false;
    }

    // One event of the source: true when the view is to draw the block now
    // (seData that frame skipping lets pass, with a source); seDestroying
    // forgets the registration (the source empties its table itself); the
    // other events change nothing.
    bool Take(TSourceEvent Event, FrameCounter& Frames, int SkipFrames) {
        if (Event == seDestroying) {
            attached_ = false;
            return false;
        }
        return Event == seData && Frames.Pass(SkipFrames) && source_ != nullptr;
    }

    // A component is being removed; when it is the source, the view lets it
    // go. The source may be removed from its owner before it is destroyed
    // (an owner tells all it owns); it is still whole then and still holds
    // the listener, so the listener is taken out. A source being destroyed
    // has already sent seDestroying and cleared the attached flag.
    void Removed(TComponent* Component, const TSourceListener& Listener) {
        if (source_ == nullptr || Component != static_cast<TComponent*>(source_)) return;
        Detach(Listener);
        source_ = nullptr;
    }

private:
    S* source_ = nullptr;
    bool attached_ = false;
};

// "5.5KHz" for 5512 Hz: whole kilohertz, a point and the hundreds digit.
std::string FrequencyLabel(int Hz);

// A product or sum taken modulo 2^32 as a signed 32-bit value: what 32-bit
// integer arithmetic gives where C++ would overflow.
inline std::int32_t Wrap32(std::int64_t Value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Value));
}

}  // namespace sample
