/*
 * Registers the properties of the two parameter objects and carries out writes to their numbers.
 * Setters and Assign share one path: compare, store, then notify, so an OnChange handler already
 * reads the new value.
 */
#include "sample/params.h"

#include "vcl/published.h"

void TWaveInDeviceID::RegisterClass() {
    static const vcl::Published<TWaveInDeviceID, TPersistent> published(
        "TWaveInDeviceID", [](vcl::ClassDecl<TWaveInDeviceID>& c) {
            // The default -1 repeats FId's initializer in the class; change both together.
            c.Property("id", &TWaveInDeviceID::id, &TWaveInDeviceID::SetId, -1);
            c.Property("OnChange", &TWaveInDeviceID::OnChange, &TWaveInDeviceID::SetOnChange);
        });
}

void TAudioLineParameters::RegisterClass() {
    static const vcl::Published<TAudioLineParameters, TPersistent> published(
        "TAudioLineParameters", [](vcl::ClassDecl<TAudioLineParameters>& c) {
            c.Property("Channels", &TAudioLineParameters::Channels,
                       &TAudioLineParameters::SetChannels, 1);
            c.Property("Frequency", &TAudioLineParameters::Frequency,
                       &TAudioLineParameters::SetFrequency, 11025);
            c.Property("BitsPerSample", &TAudioLineParameters::BitsPerSample,
                       &TAudioLineParameters::SetBitsPerSample, 8);
            c.Property("OnChange", &TAudioLineParameters::OnChange,
                       &TAudioLineParameters::SetOnChange);
        });
}

void TWaveInDeviceID::SetId(int Value) {
    // This also ends recursion when a handler writes the same value back.
    if (Value == FId) return;
    FId = Value;
    if (FOnChange) FOnChange(this);
}

void TWaveInDeviceID::Assign(TPersistent* Source) {
    // The cast gives null for a null Source as well as for another type.
    if (auto* s = dynamic_cast<TWaveInDeviceID*>(Source)) SetId(s->id());
}

// Field must be one of this object's own members, since OnChange reports this object as changed.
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
        // Handlers can see a mixed format: going from 1/11025/8 to 2/44100/16, the first call sees
        // 2/11025/8.
        SetChannels(s->Channels());
        SetFrequency(s->Frequency());
        SetBitsPerSample(s->BitsPerSample());
    }
}
