// The text forms of the recorder's parameters: StrToInt, the device number
// and the audio format as the property editors parse them. Each result is
// held against a plain reading of the documented syntax, and a format that
// parses must read back as a text that parses to the same values.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "check.h"
#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "sample/editors.h"
#include "sample/params.h"
#include "sample/register.h"
#include "vcl/published.h"
#include "winmm/scripted.h"

namespace {

// Leading characters up to the blank, a sign, digits and nothing else, within
// the signed 32-bit range.
std::optional<int> ReferenceInt(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= 32) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    long long magnitude = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        magnitude = magnitude * 10 + (s[i] - '0');
        if (magnitude > 1LL << 31) return std::nullopt;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<int> Parsed(const std::string& s) {
    try {
        return StrToInt(s);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

std::string LowerTrimmed(const std::string& s) { return AnsiLowerCase(Trim(s)); }

std::string CutAt(const std::string& s, const char* suffix) {
    const std::size_t at = s.find(suffix);
    return at == std::string::npos ? s : s.substr(0, at);
}

struct Format {
    int frequency, channels, bits;
    bool operator==(const Format&) const = default;
};

std::optional<Format> ReferenceFormat(const std::string& text) {
    const std::size_t first = text.find(',');
    if (first == std::string::npos) return std::nullopt;
    const std::size_t second = text.find(',', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const std::string channelText = LowerTrimmed(text.substr(first + 1, second - first - 1));
    const auto frequency = ReferenceInt(CutAt(LowerTrimmed(text.substr(0, first)), "hz"));
    const auto channels = channelText == "mono"     ? std::optional<int>(1)
                          : channelText == "stereo" ? std::optional<int>(2)
                                                    : ReferenceInt(channelText);
    const auto bits = ReferenceInt(CutAt(LowerTrimmed(text.substr(second + 1)), "bit"));
    if (!frequency || !channels || !bits) return std::nullopt;
    return Format{*frequency, *channels, *bits};
}

struct Designer : IDesigner {
    int modified = 0;
    void Modified() override { ++modified; }
    TComponent* GetRoot() override { return nullptr; }
};

// Publishes a device and a format as the recorder does, without its window
// and its device.
class TFuzzHolder : public TComponent {
public:
    TFuzzHolder() : TComponent(nullptr) {}
    TWaveInDeviceID* Device() const { return FDevice.get(); }
    TAudioLineParameters* Quality() const { return FQuality.get(); }

    static const vcl::PropertyInfo& Prop(const char* Name) {
        return *vcl::FindClass(std::type_index(typeid(TFuzzHolder)))->FindProperty(Name);
    }

private:
    std::unique_ptr<TWaveInDeviceID> FDevice = std::make_unique<TWaveInDeviceID>();
    std::unique_ptr<TAudioLineParameters> FQuality = std::make_unique<TAudioLineParameters>();
    static const vcl::Published<TFuzzHolder, TComponent> published_;
};

const vcl::Published<TFuzzHolder, TComponent> TFuzzHolder::published_(
    "TFuzzHolder", [](vcl::ClassDecl<TFuzzHolder>& c) {
        c.Property("Device", &TFuzzHolder::Device);
        c.Property("Quality", &TFuzzHolder::Quality);
    });

Format Held(const TAudioLineParameters& q) {
    return {q.Frequency(), q.Channels(), q.BitsPerSample()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sample::RegisterClasses();
    // One scripted device: the editors never reach a real audio system.
    std::vector<std::unique_ptr<winmm::Driver>> drivers;
    drivers.push_back(winmm::MakeScriptedDriver(std::make_shared<winmm::ScriptedDevice>()));
    winmm::SetDrivers(std::move(drivers));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::optional<int> number = Parsed(text);
    FUZZ_CHECK(number == ReferenceInt(text));
    FUZZ_CHECK(StrToIntDef(text, 17) == number.value_or(17));
    if (number) FUZZ_CHECK(StrToInt(IntToStr(*number)) == *number);

    TFuzzHolder holder;
    Designer designer;

    // The device number: the part before the first colon, untrimmed.
    {
        TWaveInDeviceIDProperty editor(&designer, {&holder}, TFuzzHolder::Prop("Device"));
        const std::optional<int> expected = ReferenceInt(text.substr(0, text.find(':')));
        try {
            editor.SetValue(text);
            FUZZ_CHECK(expected.has_value() && holder.Device()->id() == *expected);
            FUZZ_CHECK(designer.modified == 1);
        } catch (const EConvertError&) {
            FUZZ_CHECK(!expected && holder.Device()->id() == -1 && designer.modified == 0);
        }
        // Whatever the number, the shown value is an entry (or the number alone).
        FUZZ_CHECK(!editor.GetValue().empty());
    }

    // The audio format.
    designer.modified = 0;
    {
        TAudioLineParametersProperty editor(&designer, {&holder}, TFuzzHolder::Prop("Quality"));
        const Format before = Held(*holder.Quality());
        const std::optional<Format> expected = ReferenceFormat(text);
        try {
            editor.SetValue(text);
            FUZZ_CHECK(expected && Held(*holder.Quality()) == *expected && designer.modified == 1);
        } catch (const Exception&) {
            FUZZ_CHECK(!expected && Held(*holder.Quality()) == before && designer.modified == 0);
            return 0;
        }
        const Format parsed = Held(*holder.Quality());
        if (parsed.channels == 1 || parsed.channels == 2) {
            editor.SetValue(editor.GetValue());
            FUZZ_CHECK(Held(*holder.Quality()) == parsed);
        }
    }
    return 0;
}
