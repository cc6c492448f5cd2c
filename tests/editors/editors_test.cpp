/*
 * Runs the device and format property editors on a THolder, with a CountingDesigner as their
 * designer and a Machine deciding which wave-in devices exist. The table-driven tests put values
 * into the held object, build a fresh editor, call GetValue, SetValue or GetValues, and then
 * compare texts, stored values, OnChange calls or the designer's Modified count. The drivers a
 * Machine installs are shared by the whole process, and an editor keeps the device list it has
 * read, so a Machine has to be in place before the editor is used. Designer and holder are created
 * before the editors that point to them and so outlive them.
 */
#include "sample/editors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "fixtures.h"
#include "rtl/exceptions.h"
#include "sample/params.h"

namespace {

using editors_test::CountingDesigner;
using editors_test::Machine;
using editors_test::THolder;

// Counts the OnChange calls of the parameter objects.
struct ChangeCounter {
    int calls = 0;
    void On(TObject*) { ++calls; }
};

// The editor hands over its entries one by one through the callback, so the vector keeps their
// order and any duplicates, and stays empty when nothing is offered.
std::vector<std::string> Values(TPropertyEditor& editor) {
    std::vector<std::string> out;
    editor.GetValues([&](const std::string& s) { out.push_back(s); });
    return out;
}

// A driver whose devices are listed but which names no default device, so
// that the capability query for WAVE_MAPPER fails. Counts capability reads.
class NoDefaultDriver : public winmm::Driver {
public:
    // The counter is the caller's int, reached by pointer, because the driver itself is moved into
    // a Machine and can no longer be asked. That int must stay alive as long as the driver can be
    // queried.
    NoDefaultDriver(std::vector<std::string> names, int* capsCalls)
        : names_(std::move(names)), calls_(capsCalls) {}
    int DeviceCount() override { return static_cast<int>(names_.size()); }
    winmm::DeviceCaps Caps(int Device) override {
        ++*calls_;
        // Device indexes the names directly, so it must lie in 0..DeviceCount()-1; a -1 cast to
        // size_t would point far outside the vector.
        return {names_[static_cast<std::size_t>(Device)], WAVE_FORMAT_1M08, 1};
    }
    int DefaultDevice() override { return -1; }
    MMRESULT Query(int, const WAVEFORMATEX&) override { return WAVERR_BADFORMAT; }
    MMRESULT Open(int, winmm::Capture&, std::unique_ptr<winmm::Stream>&) override {
        return MMSYSERR_NODRIVER;
    }

private:
    std::vector<std::string> names_;
    int* calls_;
};

// GoogleTest builds a new fixture for each test, so designer counts and held values never carry
// over from one test to the next.
class DeviceEditor : public ::testing::Test {
protected:
    // Each call makes a separate editor on the same holder and designer. Tests use this to tell
    // what an editor remembers from what it reads anew.
    std::unique_ptr<TWaveInDeviceIDProperty> Editor() {
        return std::make_unique<TWaveInDeviceIDProperty>(&designer, TDesignerSelections{&holder},
                                                         THolder::Prop("Device"));
    }
    CountingDesigner designer;
    THolder holder{nullptr};
};

TEST_F(DeviceEditor, ListsTheDefaultDeviceFirstThenEveryDevice) {
    struct Case {
        const char* machine;
        std::vector<Machine::Device> devices;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"no device", {}, {}},
        {"two devices",
         {{"Line In", WAVE_FORMAT_1M08}, {"USB Microphone", WAVE_FORMAT_4S16}},
         {"-1: [default] Line In", "0: Line In", "1: USB Microphone"}},
    };
    for (const auto& c : cases) {
        // Lives for one iteration only, so its destructor puts the default drivers back before the
        // next case installs its own.
        Machine machine(c.devices);
        auto editor = Editor();
        EXPECT_EQ(Values(*editor), c.entries) << c.machine;
    }
}

TEST_F(DeviceEditor, ShowsTheEntryOfTheHeldNumberAndStoresItUnchanged) {
    Machine machine({{"Line In", WAVE_FORMAT_1M08}, {"USB Microphone", WAVE_FORMAT_4S16}});
    struct Case {
        int id;
        const char* shown;
    };
    // With two devices the valid numbers are -1, 0 and 1. The ids 7 and 2 lie past the end and -2
    // lies below the default's number, so both sides of the range are covered, 2 being the first
    // number too high.
    const Case cases[] = {
        {-1, "-1: [default] Line In"},
        {0, "0: Line In"},
        {1, "1: USB Microphone"},
        // Not a device of this machine: the default's entry is shown instead.
        {7, "-1: [default] Line In"},
        {2, "-1: [default] Line In"},
        {-2, "-1: [default] Line In"},
    };
    for (const auto& c : cases) {
        holder.Device()->SetId(c.id);
        auto editor = Editor();
        EXPECT_EQ(editor->GetValue(), c.shown) << c.id;
        // Falling back to the default's entry affects the display only: after 7 has been shown as
        // -1, the object still holds 7.
        EXPECT_EQ(holder.Device()->id(), c.id);
    }
    // Neither SetId on the object nor GetValue on the editor may report a change to the designer;
    // only an edit through SetValue does.
    EXPECT_EQ(designer.modified, 0);
}

TEST_F(DeviceEditor, NeverReadsPastTheListWhenCapabilityQueriesFail) {
    // No devices: not even the default's query succeeds, and the list is empty.
    {
        Machine machine(std::vector<Machine::Device>{});
        auto editor = Editor();
        // The holder's device starts at -1. With an empty list there is no entry to show, so the
        // bare number appears, and the id 0 set next gives the same text because it matches no
        // device either.
        EXPECT_EQ(editor->GetValue(), "-1");
        holder.Device()->SetId(0);
        EXPECT_EQ(Editor()->GetValue(), "-1");
    }
    // Devices without a default: entries start at device 0, yet each id still
    // shows its own device.
    int capsCalls = 0;
    std::vector<std::unique_ptr<winmm::Driver>> drivers;
    drivers.push_back(
        std::make_unique<NoDefaultDriver>(std::vector<std::string>{"Left", "Right"}, &capsCalls));
    Machine machine(std::move(drivers));
    auto editor = Editor();
    EXPECT_EQ(Values(*editor), (std::vector<std::string>{"0: Left", "1: Right"}));
    // One editor serves all three ids, so GetValue has to read the held number on each call.
    // Taking the number as an offset from a leading default entry would show "1: Right" for id 0;
    // here -1 has no entry and gives the bare number.
    for (auto [id, shown] : {std::pair{0, "0: Left"}, {1, "1: Right"}, {-1, "-1"}}) {
        holder.Device()->SetId(id);
        EXPECT_EQ(editor->GetValue(), shown) << id;
    }
}

TEST_F(DeviceEditor, QueriesTheDevicesOncePerEditor) {
    int capsCalls = 0;
    std::vector<std::unique_ptr<winmm::Driver>> drivers;
    drivers.push_back(
        std::make_unique<NoDefaultDriver>(std::vector<std::string>{"Left", "Right"}, &capsCalls));
    Machine machine(std::move(drivers));
    auto editor = Editor();
    editor->GetValue();
    const int afterFirst = capsCalls;
    // One capability read for each of the two devices. The default's query adds none, because it
    // fails without reaching Caps.
    EXPECT_EQ(afterFirst, 2);
    Values(*editor);
    editor->GetValue();
    EXPECT_EQ(capsCalls, afterFirst);

    // Devices that appear later reach only a new editor.
    Machine later({{"Line In", WAVE_FORMAT_1M08}});
    EXPECT_EQ(Values(*editor), (std::vector<std::string>{"0: Left", "1: Right"}));
    EXPECT_EQ(Values(*Editor()), (std::vector<std::string>{"-1: [default] Line In", "0: Line In"}));
}

TEST_F(DeviceEditor, SetValueTakesTheNumberBeforeTheFirstColon) {
    Machine machine({{"Line In", WAVE_FORMAT_1M08}, {"USB Microphone", WAVE_FORMAT_4S16}});
    struct Case {
        const char* text;
        std::optional<int> id;  // nullopt: the conversion error
    };
    // The whole text before the first colon must convert to an int. "5:6: x" gives 5, and "  3"
    // passes because leading blanks are accepted, while "3 : x" fails on the blank after the
    // digit. An empty text or an empty part before the colon has no number, and 99999999999
    // exceeds a 32-bit int.
    const Case cases[] = {
        {"2", 2},
        {"1: USB Microphone", 1},
        {"-1: [default] Line In", -1},
        {"9", 9},  // not compared with the device count
        {"  3", 3},
        {"5:6: x", 5},
        {"Line In: 0", std::nullopt},
        {"3 : x", std::nullopt},  // nothing is trimmed
        {"", std::nullopt},
        {": 1", std::nullopt},
        {"99999999999", std::nullopt},
    };
    // Outlives the loop: the object keeps calling it.
    ChangeCounter changes;
    for (const auto& c : cases) {
        // No case stores 4, so each accepted text is a real change that fires OnChange once, and a
        // refused one can be recognised by the 4 still being there. From the second round on this
        // call itself reaches the handler set earlier, which is why the counter is cleared after
        // it.
        holder.Device()->SetId(4);
        changes.calls = 0;
        holder.Device()->SetOnChange(TNotifyEvent(&changes, &ChangeCounter::On));
        designer.modified = 0;
        auto editor = Editor();
        if (c.id) {
            editor->SetValue(c.text);
            EXPECT_EQ(holder.Device()->id(), *c.id) << c.text;
            EXPECT_EQ(changes.calls, 1) << c.text;
            EXPECT_EQ(designer.modified, 1) << c.text;
        } else {
            EXPECT_THROW(editor->SetValue(c.text), EConvertError) << c.text;
            EXPECT_EQ(holder.Device()->id(), 4) << c.text;
            EXPECT_EQ(changes.calls, 0) << c.text;
            EXPECT_EQ(designer.modified, 0) << c.text;
        }
    }
}

TEST_F(DeviceEditor, SettingTheHeldNumberAgainIsModifiedWithoutOnChange) {
    Machine machine({{"Line In", WAVE_FORMAT_1M08}});
    ChangeCounter changes;
    holder.Device()->SetOnChange(TNotifyEvent(&changes, &ChangeCounter::On));
    auto editor = Editor();
    // The text "-1: [default] Line In" converts back to the -1 already held. The object sees no
    // change and stays silent, yet the designer is still told once, since SetValue reports each
    // completed edit.
    editor->SetValue(editor->GetValue());
    EXPECT_EQ(holder.Device()->id(), -1);
    EXPECT_EQ(changes.calls, 0);
    EXPECT_EQ(designer.modified, 1);
}

TEST_F(DeviceEditor, ToleratesAPropertyThatHoldsNoObject) {
    Machine machine({{"Line In", WAVE_FORMAT_1M08}});
    holder.DropObjects();
    auto editor = Editor();
    EXPECT_EQ(editor->GetValue(), "");
    // The text "0" is valid, so the error comes from the absent object alone, and it has to be
    // raised before Modified is reported.
    EXPECT_THROW(editor->SetValue("0"), EPropertyError);
    EXPECT_EQ(designer.modified, 0);
}

class FormatEditor : public ::testing::Test {
protected:
    std::unique_ptr<TAudioLineParametersProperty> Editor() {
        return std::make_unique<TAudioLineParametersProperty>(
            &designer, TDesignerSelections{&holder}, THolder::Prop("Quality"));
    }
    // Writes through the object's setters, so an installed OnChange fires for each value that
    // differs; callers that count changes must reset their counter afterwards.
    void Hold(int frequency, int channels, int bits) {
        holder.Quality()->SetFrequency(frequency);
        holder.Quality()->SetChannels(channels);
        holder.Quality()->SetBitsPerSample(bits);
    }
    CountingDesigner designer;
    THolder holder{nullptr};
};

TEST_F(FormatEditor, ValueTextNamesRateChannelsAndBits) {
    struct Case {
        int frequency, channels, bits;
        const char* text;
        bool parsesBack;
    };
    // The numbers are not range-checked in either direction: -5 Hz and 0 bits are shown and read
    // back as they are. Only 1 and 2 channels have a word of their own.
    const Case cases[] = {
        {11025, 1, 8, "11025Hz, mono, 8bit", true},
        {44100, 2, 16, "44100Hz, stereo, 16bit", true},
        {8000, 1, 12, "8000Hz, mono, 12bit", true},
        {-5, 2, 0, "-5Hz, stereo, 0bit", true},
        // Other channel counts read as a number glued to "channels", which the
        // parser then refuses.
        {11025, 4, 8, "11025Hz, 4channels, 8bit", false},
        {22050, 0, 16, "22050Hz, 0channels, 16bit", false},
    };
    for (const auto& c : cases) {
        Hold(c.frequency, c.channels, c.bits);
        auto editor = Editor();
        const std::string text = editor->GetValue();
        EXPECT_EQ(text, c.text);
        // Overwrites the object before parsing, so that the text has to bring the values back. A
        // frequency or bit count of 1 occurs in no case, and an editor that wrote nothing would be
        // noticed.
        Hold(1, 1, 1);
        if (c.parsesBack) {
            editor->SetValue(text);
            EXPECT_EQ(holder.Quality()->Frequency(), c.frequency) << text;
            EXPECT_EQ(holder.Quality()->Channels(), c.channels) << text;
            EXPECT_EQ(holder.Quality()->BitsPerSample(), c.bits) << text;
        } else {
            EXPECT_THROW(editor->SetValue(text), EConvertError) << text;
        }
    }
}

TEST_F(FormatEditor, ParsesTypedTextOrRefusesItWithoutChangingAnything) {
    struct Parsed {
        int frequency, channels, bits;
    };
    struct Case {
        const char* text;
        std::optional<Parsed> parsed;
        const std::type_info* error;  // when not parsed
        const char* message;          // EPropertyError's message
    };
    // Text with fewer than three comma-separated fields raises EPropertyError with the fixed
    // message; three fields of which one does not convert raise EConvertError. Semicolons do not
    // separate, so "11025Hz; mono; 8bit" counts as a single field.
    const auto& convert = typeid(EConvertError);
    const auto& property = typeid(EPropertyError);
    const char* badly = "Badly formed audio parameters";
    // Blanks around a field, letter case, and whatever follows "hz" or "bit" are ignored, as is a
    // fourth field: "8000hzX" gives 8000 and "16bits of it" gives 16. A blank between number and
    // unit is refused, and channels may be a bare number such as 4 but not "4channels".
    const Case cases[] = {
        {"11025Hz, mono, 8bit", Parsed{11025, 1, 8}, nullptr, nullptr},
        {" 44100HZ , Stereo , 16 ", Parsed{44100, 2, 16}, nullptr, nullptr},
        {"44100,2,16bit", Parsed{44100, 2, 16}, nullptr, nullptr},
        {"11025Hz, mono, 8bit, extra", Parsed{11025, 1, 8}, nullptr, nullptr},
        {"11025Hz, 4, 8bit", Parsed{11025, 4, 8}, nullptr, nullptr},
        {"8000hzX, MONO, 16bits of it", Parsed{8000, 1, 16}, nullptr, nullptr},
        {"-5, 0, 12", Parsed{-5, 0, 12}, nullptr, nullptr},
        {"\t22050Hz,\tstereo,\t8bit\r\n", Parsed{22050, 2, 8}, nullptr, nullptr},
        {"22050 Hz, mono, 8bit", std::nullopt, &convert, nullptr},
        {"11025Hz, 4channels, 8bit", std::nullopt, &convert, nullptr},
        {"11025Hz, mono, 8 bit", std::nullopt, &convert, nullptr},
        {"11025Hz, quad, 8bit", std::nullopt, &convert, nullptr},
        {"Hz, mono, 8bit", std::nullopt, &convert, nullptr},
        {"11025Hz, mono, bit", std::nullopt, &convert, nullptr},
        {"11025Hz, , 8bit", std::nullopt, &convert, nullptr},
        {"11025Hz, mono", std::nullopt, &property, badly},
        {"11025Hz; mono; 8bit", std::nullopt, &property, badly},
        {"", std::nullopt, &property, badly},
    };
    // Outlives the loop: the object keeps calling it.
    ChangeCounter changes;
    for (const auto& c : cases) {
        // Must come before the counter is cleared, because the handler from the previous round is
        // still installed and these writes can fire it.
        Hold(22050, 2, 16);
        changes.calls = 0;
        holder.Quality()->SetOnChange(TNotifyEvent(&changes, &ChangeCounter::On));
        designer.modified = 0;
        auto editor = Editor();
        if (c.parsed) {
            EXPECT_NO_THROW(editor->SetValue(c.text)) << c.text;
            EXPECT_EQ(holder.Quality()->Frequency(), c.parsed->frequency) << c.text;
            EXPECT_EQ(holder.Quality()->Channels(), c.parsed->channels) << c.text;
            EXPECT_EQ(holder.Quality()->BitsPerSample(), c.parsed->bits) << c.text;
            // One edit is reported once, however many of the three values it changes. The OnChange
            // count is not checked here because it varies: 22050, stereo, 8 alters only the bits
            // of the starting format.
            EXPECT_EQ(designer.modified, 1) << c.text;
            continue;
        }
        try {
            editor->SetValue(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Exception& e) {
            // typeid on the reference yields the class of the thrown object, so an error merely
            // derived from the expected class fails, which EXPECT_THROW would let through.
            EXPECT_EQ(typeid(e), *c.error) << c.text << ": " << e.what();
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message) << c.text;
            }
        }
        // All three fields are checked because a bad last one, as in "11025Hz, mono, 8 bit", must
        // be found before the first is written.
        EXPECT_EQ(holder.Quality()->Frequency(), 22050) << c.text;
        EXPECT_EQ(holder.Quality()->Channels(), 2) << c.text;
        EXPECT_EQ(holder.Quality()->BitsPerSample(), 16) << c.text;
        EXPECT_EQ(changes.calls, 0) << c.text;
        EXPECT_EQ(designer.modified, 0) << c.text;
    }
}

TEST_F(FormatEditor, WritesFrequencyChannelsBitsInThatOrder) {
    struct Log {
        std::vector<std::string> seen;
        void On(TObject* Sender) {
            // The cast holds because the handler is installed only on the Quality object, which
            // passes itself as Sender.
            auto* q = static_cast<TAudioLineParameters*>(Sender);
            seen.push_back(std::to_string(q->Frequency()) + "/" + std::to_string(q->Channels()) +
                           "/" + std::to_string(q->BitsPerSample()));
        }
    } log;
    holder.Quality()->SetOnChange(TNotifyEvent(&log, &Log::On));
    Editor()->SetValue("44100Hz, stereo, 16bit");
    // OnChange fires after each single write, so handlers see half-updated formats: 44100/1/8
    // already has the new rate but still the old channels and bits. Writing in another order would
    // expose other intermediate formats.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"44100/1/8", "44100/2/8", "44100/2/16"}));
}

TEST_F(FormatEditor, SettingTheShownTextIsModifiedWithoutOnChange) {
    ChangeCounter changes;
    holder.Quality()->SetOnChange(TNotifyEvent(&changes, &ChangeCounter::On));
    auto editor = Editor();
    // The shown text parses to the three values already held, so no setter finds a difference, but
    // the completed edit is still reported.
    editor->SetValue(editor->GetValue());
    EXPECT_EQ(changes.calls, 0);
    EXPECT_EQ(designer.modified, 1);
}

TEST_F(FormatEditor, OffersTheStandardFormatsOfTheDefaultDevice) {
    struct Case {
        DWORD formats;
        std::vector<std::string> presets;
    };
    // Presets are sorted by rate, then channels, then bits, which is not the order of the mask's
    // bits. 0x0005 sets bits 0 and 2, mono 8bit and mono 16bit at 11025 Hz; the stereo 8bit format
    // is bit 1, yet it is listed after mono 16bit.
    const Case cases[] = {
        {0x0005, {"11025Hz, mono, 8bit", "11025Hz, mono, 16bit"}},
        {0x0000, {}},
        {0x0FFF,
         {"11025Hz, mono, 8bit", "11025Hz, mono, 16bit", "11025Hz, stereo, 8bit",
          "11025Hz, stereo, 16bit", "22050Hz, mono, 8bit", "22050Hz, mono, 16bit",
          "22050Hz, stereo, 8bit", "22050Hz, stereo, 16bit", "44100Hz, mono, 8bit",
          "44100Hz, mono, 16bit", "44100Hz, stereo, 8bit", "44100Hz, stereo, 16bit"}},
        {WAVE_FORMAT_2S16 | WAVE_FORMAT_4M08, {"22050Hz, stereo, 16bit", "44100Hz, mono, 8bit"}},
    };
    for (const auto& c : cases) {
        // The second device supports everything; only the default counts, even
        // when the held device names another.
        Machine machine({{"Default", c.formats}, {"Other", 0x0FFF}});
        // Were the held device followed, every case would list the twelve formats of "Other"
        // instead of its own presets.
        holder.Device()->SetId(1);
        EXPECT_EQ(Values(*Editor()), c.presets) << std::hex << c.formats;
    }
}

TEST_F(FormatEditor, WithoutADefaultDeviceOffersNothingButStillParses) {
    int capsCalls = 0;
    std::vector<std::unique_ptr<winmm::Driver>> drivers;
    drivers.push_back(
        std::make_unique<NoDefaultDriver>(std::vector<std::string>{"Left"}, &capsCalls));
    Machine machine(std::move(drivers));
    auto editor = Editor();
    // "Left" does report a format, but with no default device there is nothing to ask, so the list
    // is empty rather than an error.
    EXPECT_TRUE(Values(*editor).empty());
    editor->SetValue("22050Hz, stereo, 16bit");
    EXPECT_EQ(editor->GetValue(), "22050Hz, stereo, 16bit");
}

TEST_F(FormatEditor, RefusesAPropertyThatHoldsNoObject) {
    holder.DropObjects();
    auto editor = Editor();
    // Reading fails here as well as writing, unlike in the device editor, which shows an empty
    // text when its object is absent.
    for (auto&& act : std::vector<std::function<void()>>{
             [&] { editor->GetValue(); }, [&] { editor->SetValue("11025Hz, mono, 8bit"); }}) {
        try {
            act();
            ADD_FAILURE() << "no error";
        } catch (const EPropertyError& e) {
            EXPECT_STREQ(e.what(), "Audio stream parameters not found");
        }
    }
    // The text is converted before the object is looked for.
    EXPECT_THROW(editor->SetValue("x, mono, 8bit"), EConvertError);
    EXPECT_EQ(designer.modified, 0);
}

TEST(PropertyEditors, DeclareTheirAttributes) {
    CountingDesigner designer;
    THolder holder(nullptr);
    TWaveInDeviceIDProperty device(&designer, {&holder}, THolder::Prop("Device"));
    // Compares the whole set at once, so an attribute gained or lost shows up, not just a missing
    // one.
    EXPECT_EQ(device.GetAttributes().Bits(), 0xC9u);

    TAudioLineParametersProperty format(&designer, {&holder}, THolder::Prop("Quality"));
    TClassProperty plain(&designer, {&holder}, THolder::Prop("Quality"));
    // Built from the plain class editor, so the expectation follows TClassProperty if its
    // attributes change and pins only the added value list.
    TPropertyAttributes expected = plain.GetAttributes();
    expected.Include(paValueList);
    EXPECT_EQ(format.GetAttributes(), expected);
    EXPECT_TRUE(format.GetAttributes().Contains(paSubProperties));
    EXPECT_FALSE(format.GetAttributes().Contains(paReadOnly));  // text may be typed
}

TEST(PropertyEditors, FormatEditorKeepsTheSubPropertiesOfItsObject) {
    CountingDesigner designer;
    THolder holder(nullptr);
    TAudioLineParametersProperty format(&designer, {&holder}, THolder::Prop("Quality"));
    std::vector<std::unique_ptr<TPropertyEditor>> subs;
    // The callback receives ownership of each sub-editor; they are kept in subs because one of
    // them is used again below.
    format.GetProperties([&](std::unique_ptr<TPropertyEditor> e) { subs.push_back(std::move(e)); });
    std::vector<std::string> names;
    for (auto& e : subs) names.push_back(e->GetName());
    // The object's own OnChange belongs to its owner and is not offered.
    EXPECT_EQ(names, (std::vector<std::string>{"Channels", "Frequency", "BitsPerSample"}));

    // Each sub-property is written on its own through the object's property write.
    ChangeCounter changes;
    holder.Quality()->SetOnChange(TNotifyEvent(&changes, &ChangeCounter::On));
    // Index 1 is Frequency, as the order of names checked above establishes.
    subs[1]->SetValue("44100");
    EXPECT_EQ(holder.Quality()->Frequency(), 44100);
    EXPECT_EQ(changes.calls, 1);
    EXPECT_EQ(designer.modified, 1);
    // The parent editor reads the object afresh, so an edit made through a sub-editor shows in its
    // text at once.
    EXPECT_EQ(format.GetValue(), "44100Hz, mono, 8bit");
}

}  // namespace
