/*
 * Holds the change-notifying setters of the wave-input settings and declares their properties by
 * name for the published-property system. Values that really change are stored first and then
 * reported through OnChange; setting an equal value is silent.
 */
#include "sample/params.h"

#include "vcl/published.h"

const vcl::Published<TWaveInDeviceID, TPersistent> TWaveInDeviceID::published_(
    "TWaveInDeviceID", [](vcl::ClassDecl<TWaveInDeviceID>& c) {
        c.Property("id", &TWaveInDeviceID::id, &TWaveInDeviceID::SetId, -1);
        c.Property("OnChange", &TWaveInDeviceID::OnChange, &TWaveInDeviceID::SetOnChange);
    });

const vcl::Published<TAudioLineParameters, TPersistent> TAudioLineParameters::published_(
    "TAudioLineParameters", [](vcl::ClassDecl<TAudioLineParameters>& c) {
        c.Property("Channels", &TAudioLineParameters::Channels, &TAudioLineParameters::SetChannels,
                   1);
        c.Property("Frequency", &TAudioLineParameters::Frequency,
                   &TAudioLineParameters::SetFrequency, 11025);
        c.Property("BitsPerSample", &TAudioLineParameters::BitsPerSample,
                   &TAudioLineParameters::SetBitsPerSample, 8);
        c.Property("OnChange", &TAudioLineParameters::OnChange, &TAudioLineParameters::SetOnChange);
    });

void TWaveInDeviceID::SetId(int Value) {
    if (Value == FId) return;
    // Stored before the call, so a handler that reads id gets the new number.
    FId = Value;
    if (FOnChange) FOnChange(this);
}

// A null Source or one of another type fails the cast and changes nothing; OnChange is not copied.
void TWaveInDeviceID::Assign(TPersistent* Source) {
    if (auto* s = dynamic_cast<TWaveInDeviceID*>(Source)) SetId(s->id());
}

// Field refers to the member being set, which lets the three setters share one compare, store and
// notify sequence.
void TAudioLineParameters::Write(int& Field, int Value) {
    if (Value == Field) return;
    Field = Value;
    if (FOnChange) FOnChange(this);
}

void TAudioLineParameters::SetChannels(int Value) { Write(FChannels, Value); }
void TAudioLineParameters::SetFrequency(int Value) { Write(FFrequency, Value); }
void TAudioLineParameters::SetBitsPerSample(int Value) { Write(FBitsPerSample, Value); }

void TAudioLineParameters::Assign(TPersistent* Source) {
    if (auto* s = dynamic_cast<TAudioLineParameters*>(Source)) {
        // Going from 1, 11025, 8 to 2, 44100, 16 fires OnChange three times, the first while
        // frequency and bits are still old.
        SetChannels(s->Channels());
        SetFrequency(s->Frequency());
        SetBitsPerSample(s->BitsPerSample());
    }
}
