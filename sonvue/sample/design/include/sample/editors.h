// Design-time editors of the recorder's parameter objects: the device as one
// line chosen from the machine's wave-in devices, the format as one line such
// as "11025Hz, mono, 8bit", typed or chosen from the standard formats that the
// default device supports.
//
// Each editor queries winmm at most once, on first need, and keeps the list
// until it is freed: devices or formats that appear later are offered only by
// a new editor.
#pragma once

#include <memory>
#include <string>

#include "rtl/stringlist.h"
#include "vcl/designintf.h"

// Edits a TWaveInDeviceID property. List entries read "-1: [default] " plus
// the default device's product name, then "0: " plus the first device's name,
// and so on; the text cannot be typed, only chosen.
class TWaveInDeviceIDProperty : public TOrdinalProperty {
public:
    using TOrdinalProperty::TOrdinalProperty;
    ~TWaveInDeviceIDProperty() override;

    // paValueList, paMultiSelect, paReadOnly, paRevertable.
    TPropertyAttributes GetAttributes() override;
    // The list entry of the held device number; a number that is neither -1
    // nor a device of the machine shows the default device's entry; a device
    // without an entry (its capabilities could not be read) shows as its
    // number alone. Empty when the property holds no object.
    std::string GetValue() override;
    void GetValues(const TGetStrProc& Proc) override;
    // Takes the number before the first ':' (or the whole text); not compared
    // with the device count. Throws EConvertError for a text that is no
    // number, EPropertyError "Wave-in device not found" when the property
    // holds no object; the object is unchanged then and Modified not called.
    void SetValue(const std::string& Value) override;

protected:
    // Builds the device list once: the default device, then devices 0 to
    // waveInGetNumDevs() - 1; a device whose capabilities cannot be read gets
    // no entry.
    virtual void FillValueList();

private:
    std::unique_ptr<TStringList> FValueList;
    int FValueCount = 0;  // waveInGetNumDevs() when the list was built
};

// Edits a TAudioLineParameters property; its Channels, Frequency and
// BitsPerSample are also shown as sub-properties.
class TAudioLineParametersProperty : public TClassProperty {
public:
    using TClassProperty::TClassProperty;
    ~TAudioLineParametersProperty() override;

    // TClassProperty's attributes and paValueList.
    TPropertyAttributes GetAttributes() override;
    // "<Frequency>Hz, " then "mono, ", "stereo, " or "<n>channels, ", then
    // "<BitsPerSample>bit". Throws EPropertyError "Audio stream parameters not
    // found" when the property holds no object.
    std::string GetValue() override;
    // The standard formats that the default device supports, 11025 Hz first.
    void GetValues(const TGetStrProc& Proc) override;
    // Channels, Frequency and BitsPerSample; the object's OnChange belongs to
    // the component that owns it and is not offered.
    void GetProperties(const TGetPropEditProc& Proc) override;
    // Parses three comma-separated fields: a rate with an optional "hz" suffix,
    // "mono", "stereo" or a channel count, and bits with an optional "bit"
    // suffix (text after a suffix, and after a third comma, is ignored; blanks
    // around fields and letter case are not significant). Writes Frequency,
    // Channels, BitsPerSample, then calls Modified. Throws EPropertyError
    // "Badly formed audio parameters" for fewer than two commas, EConvertError
    // for a field that is no number, EPropertyError "Audio stream parameters
    // not found" when the property holds no object; nothing is written then.
    void SetValue(const std::string& Value) override;

protected:
    // Builds the preset list once from the default device's format mask; an
    // empty list when its capabilities cannot be read.
    virtual void FillValueList();
    virtual void ClearValueList();

private:
    std::unique_ptr<TStringList> FValueList;
    int FValueCount = 0;  // entries in the list
};
