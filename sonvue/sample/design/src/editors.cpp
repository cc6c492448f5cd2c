/*
 * Shows two kinds of wave-input settings objects as single lines of text in a property inspector
 * and writes chosen or typed text back to them. Each editor fetches the held object through
 * GetOrdValue whenever it reads or writes, and keeps as its own state just a list of choices built
 * from winmm on first need. GetValue formats the object, GetValues offers the list, and SetValue
 * parses text, calls the object's setters and then Modified. Parsing and the null check come
 * before the first setter, so an error in them leaves the object as it was.
 */
#include "sample/editors.h"

#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "sample/params.h"
#include "winmm/wavein.h"

// ---- TWaveInDeviceIDProperty ------------------------------------------------------

TWaveInDeviceIDProperty::~TWaveInDeviceIDProperty() = default;

TPropertyAttributes TWaveInDeviceIDProperty::GetAttributes() {
    return {paValueList, paMultiSelect, paReadOnly, paRevertable};
}

void TWaveInDeviceIDProperty::FillValueList() {
    // The pointer doubles as the "already built" flag, so even a list that came out empty is not
    // built again.
    if (FValueList) return;
    FValueList = std::make_unique<TStringList>();
    FValueCount = static_cast<int>(waveInGetNumDevs());
    for (int device = -1; device < FValueCount; ++device) {
        WAVEINCAPSA caps{};
        // Device -1 cast to UINT is WAVE_MAPPER, so the first pass asks for the default device. A
        // failed query adds no entry, yet FValueCount still counts the device.
        if (waveInGetDevCapsA(static_cast<UINT>(device), &caps, sizeof caps) != MMSYSERR_NOERROR)
            continue;
        // The name is appended below as a C string, so it must end within the array.
        caps.szPname[MAXPNAMELEN - 1] = '\0';
        FValueList->Add(IntToStr(device) + ": " + (device == -1 ? "[default] " : "") +
                        caps.szPname);
    }
}

std::string TWaveInDeviceIDProperty::GetValue() {
    FillValueList();
    const TWaveInDeviceID* device = GetOrdValue<TWaveInDeviceID>();
    if (!device) return "";
    int number = device->id();
    // With 2 devices, -1, 0 and 1 are kept, while 2 or -5 becomes -1. The limit is the device
    // count rather than the list length, so a device without an entry keeps its number.
    if (number != -1 && (number < 0 || number >= FValueCount)) number = -1;
    // Entry k + 1 belongs to device k unless a capability query failed, which
    // moves later entries up; the entry's own number decides.
    const std::string prefix = IntToStr(number) + ": ";
    const int expected = number + 1;
    if (expected < FValueList->Count() && (*FValueList)[expected].starts_with(prefix))
        return (*FValueList)[expected];
    // With devices 0 to 2 and no entry for 1, the list holds -1, 0 and 2: device 2 expects index
    // 3, past the end, and is found here at index 2. The colon in the prefix keeps 1 from matching
    // the entry of device 10.
    for (const std::string& entry : FValueList->Items())
        if (entry.starts_with(prefix)) return entry;
    return IntToStr(number);
}

void TWaveInDeviceIDProperty::GetValues(const TGetStrProc& Proc) {
    FillValueList();
    for (const std::string& entry : FValueList->Items()) Proc(entry);
}

void TWaveInDeviceIDProperty::SetValue(const std::string& Value) {
    const std::size_t colon = Value.find(':');
    // "2: Name" gives 2; a colon inside the device name does no harm because the first one counts.
    const int number = StrToInt(colon == std::string::npos ? Value : Value.substr(0, colon));
    TWaveInDeviceID* device = GetOrdValue<TWaveInDeviceID>();
    if (!device) throw EPropertyError("Wave-in device not found");
    device->SetId(number);
    Modified();
}

// ---- TAudioLineParametersProperty ---------------------------------------------------

namespace {

// GetValues offers the supported rows in this order, and each text has the form that SetValue
// parses.
constexpr struct {
    DWORD bit;
    const char* text;
} kPresets[] = {
    {WAVE_FORMAT_1M08, "11025Hz, mono, 8bit"},   {WAVE_FORMAT_1M16, "11025Hz, mono, 16bit"},
    {WAVE_FORMAT_1S08, "11025Hz, stereo, 8bit"}, {WAVE_FORMAT_1S16, "11025Hz, stereo, 16bit"},
    {WAVE_FORMAT_2M08, "22050Hz, mono, 8bit"},   {WAVE_FORMAT_2M16, "22050Hz, mono, 16bit"},
    {WAVE_FORMAT_2S08, "22050Hz, stereo, 8bit"}, {WAVE_FORMAT_2S16, "22050Hz, stereo, 16bit"},
    {WAVE_FORMAT_4M08, "44100Hz, mono, 8bit"},   {WAVE_FORMAT_4M16, "44100Hz, mono, 16bit"},
    {WAVE_FORMAT_4S08, "44100Hz, stereo, 8bit"}, {WAVE_FORMAT_4S16, "44100Hz, stereo, 16bit"},
};

const char* const kNotFound = "Audio stream parameters not found";
const char* const kBadlyFormed = "Badly formed audio parameters";

// The text before the first occurrence of suffix, or all of it.
std::string CutAt(const std::string& text, const std::string& suffix) {
    const std::size_t at = text.find(suffix);
    return at == std::string::npos ? text : text.substr(0, at);
}

}  // namespace

// A virtual call from a destructor runs this class's own ClearValueList, never an override in a
// derived class.
TAudioLineParametersProperty::~TAudioLineParametersProperty() { ClearValueList(); }

TPropertyAttributes TAudioLineParametersProperty::GetAttributes() {
    TPropertyAttributes a = TClassProperty::GetAttributes();
    a.Include(paValueList);
    return a;
}

void TAudioLineParametersProperty::FillValueList() {
    if (FValueList) return;
    FValueList = std::make_unique<TStringList>();
    FValueCount = 0;
    WAVEINCAPSA caps{};
    // On failure the list stays allocated but empty, so later calls return at the top without
    // asking winmm again.
    if (waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps) != MMSYSERR_NOERROR) return;
    for (const auto& preset : kPresets)
        if (caps.dwFormats & preset.bit) FValueList->Add(preset.text);
    FValueCount = FValueList->Count();
}

void TAudioLineParametersProperty::ClearValueList() {
    FValueList.reset();
    FValueCount = 0;
}

std::string TAudioLineParametersProperty::GetValue() {
    const TAudioLineParameters* quality = GetOrdValue<TAudioLineParameters>();
    if (!quality) throw EPropertyError(kNotFound);
    std::string text = IntToStr(quality->Frequency()) + "Hz, ";
    switch (quality->Channels()) {
        case 1:
            text += "mono, ";
            break;
        case 2:
            text += "stereo, ";
            break;
        default:
            text += IntToStr(quality->Channels()) + "channels, ";
            break;
    }
    return text + IntToStr(quality->BitsPerSample()) + "bit";
}

void TAudioLineParametersProperty::GetValues(const TGetStrProc& Proc) {
    FillValueList();
    for (int i = 0; i < FValueCount; ++i) Proc((*FValueList)[i]);
}

void TAudioLineParametersProperty::GetProperties(const TGetPropEditProc& Proc) {
    // Ownership of an accepted editor moves on to Proc; a rejected one is destroyed with the
    // lambda's parameter.
    TClassProperty::GetProperties([&](std::unique_ptr<TPropertyEditor> Editor) {
        const std::string name = Editor->GetName();
        if (SameText(name, "Channels") || SameText(name, "Frequency") ||
            SameText(name, "BitsPerSample"))
            Proc(std::move(Editor));
    });
}

void TAudioLineParametersProperty::SetValue(const std::string& Value) {
    const std::size_t first = Value.find(',');
    if (first == std::string::npos) throw EPropertyError(kBadlyFormed);
    // CutAt matches case exactly, so the text is lowered first: "11025Hz" becomes "11025hz", then
    // 11025.
    const std::string rateText = AnsiLowerCase(Trim(Value.substr(0, first)));
    const std::string rest = Value.substr(first + 1);
    const std::size_t second = rest.find(',');
    if (second == std::string::npos) throw EPropertyError(kBadlyFormed);
    const std::string channelText = AnsiLowerCase(Trim(rest.substr(0, second)));
    const std::string bitsText = AnsiLowerCase(Trim(rest.substr(second + 1)));

    const int frequency = StrToInt(CutAt(rateText, "hz"));
    int channels;
    if (channelText == "mono")
        channels = 1;
    else if (channelText == "stereo")
        channels = 2;
    else
        channels = StrToInt(channelText);
    const int bits = StrToInt(CutAt(bitsText, "bit"));

    TAudioLineParameters* quality = GetOrdValue<TAudioLineParameters>();
    if (!quality) throw EPropertyError(kNotFound);
    // Each setter notifies by itself when its value differs, so an OnChange handler can see the
    // new frequency together with the old channels and bits.
    quality->SetFrequency(frequency);
    quality->SetChannels(channels);
    quality->SetBitsPerSample(bits);
    Modified();
}
