// Value types of the component library's published properties: colours,
// alignments, font styles, border and bevel styles, window positions, scroll
// bars and modal results, each with the names that form files use.
//
// Every enumeration here numbers its values from 0 in declaration order; its
// names are reachable through EnumNamesOf(value) (found by argument-dependent
// lookup), so a published property of that type streams as an identifier.
// Integer-like types whose well-known values have names (TColor, TFontCharset)
// reach those names through IntIdentsOf(value); other values stream as numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/set.h"

namespace vcl {

// The names of an enumeration's values, value 0 first. Lookups by name ignore
// ASCII letter case.
class EnumNames {
public:
    EnumNames(std::string typeName, std::vector<std::string> names);

    const std::string& TypeName() const { return typeName_; }
    int Count() const { return static_cast<int>(names_.size()); }
    // The name of a value; empty when out of range.
    std::string NameOf(int value) const;
    std::optional<int> ValueOf(std::string_view name) const;
    const std::vector<std::string>& Names() const { return names_; }

private:
    std::string typeName_;
    std::vector<std::string> names_;
};

// Named values of an integer type (a value may lack a name; a name denotes one
// value). Lookups by name ignore ASCII letter case; the first name listed for a
// value is the one written.
class IntIdents {
public:
    struct Entry {
        std::int64_t value;
        std::string name;
    };
    IntIdents(std::string typeName, std::vector<Entry> entries);

    const std::string& TypeName() const { return typeName_; }
    std::optional<std::string> NameOf(std::int64_t value) const;
    std::optional<std::int64_t> ValueOf(std::string_view name) const;
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    std::string typeName_;
    std::vector<Entry> entries_;
};

}  // namespace vcl

// ---- Colours --------------------------------------------------------------

// A colour as 0x00BBGGRR. Values with the top bit set name a system colour
// (the low byte is its index) that ColorToRGB resolves; clNone and clDefault
// are markers, not colours. Any 32-bit value converts: TColor(0x00FF00).
enum TColor : std::int32_t {
    clBlack = 0x000000,
    clMaroon = 0x000080,
    clGreen = 0x008000,
    clOlive = 0x008080,
    clNavy = 0x800000,
    clPurple = 0x800080,
    clTeal = 0x808000,
    clGray = 0x808080,
    clSilver = 0xC0C0C0,
    clRed = 0x0000FF,
    clLime = 0x00FF00,
    clYellow = 0x00FFFF,
    clBlue = 0xFF0000,
    clFuchsia = 0xFF00FF,
    clAqua = 0xFFFF00,
    clWhite = 0xFFFFFF,

    clScrollBar = static_cast<std::int32_t>(0x80000000u),
    clBackground = static_cast<std::int32_t>(0x80000001u),
    clActiveCaption = static_cast<std::int32_t>(0x80000002u),
    clInactiveCaption = static_cast<std::int32_t>(0x80000003u),
    clMenu = static_cast<std::int32_t>(0x80000004u),
    clWindow = static_cast<std::int32_t>(0x80000005u),
    clWindowFrame = static_cast<std::int32_t>(0x80000006u),
    clMenuText = static_cast<std::int32_t>(0x80000007u),
    clWindowText = static_cast<std::int32_t>(0x80000008u),
    clCaptionText = static_cast<std::int32_t>(0x80000009u),
    clActiveBorder = static_cast<std::int32_t>(0x8000000Au),
    clInactiveBorder = static_cast<std::int32_t>(0x8000000Bu),
    clAppWorkSpace = static_cast<std::int32_t>(0x8000000Cu),
    clHighlight = static_cast<std::int32_t>(0x8000000Du),
    clHighlightText = static_cast<std::int32_t>(0x8000000Eu),
    clBtnFace = static_cast<std::int32_t>(0x8000000Fu),
    clBtnShadow = static_cast<std::int32_t>(0x80000010u),
    clGrayText = static_cast<std::int32_t>(0x80000011u),
    clBtnText = static_cast<std::int32_t>(0x80000012u),
    clInactiveCaptionText = static_cast<std::int32_t>(0x80000013u),
    clBtnHighlight = static_cast<std::int32_t>(0x80000014u),
    cl3DDkShadow = static_cast<std::int32_t>(0x80000015u),
    cl3DLight = static_cast<std::int32_t>(0x80000016u),
    clInfoText = static_cast<std::int32_t>(0x80000017u),
    clInfoBk = static_cast<std::int32_t>(0x80000018u),

    clNone = 0x1FFFFFFF,
    clDefault = 0x20000000,
};

// The plain 0x00BBGGRR value of a colour: system colours resolve to this
// layer's fixed light theme; plain colours come back unchanged (top byte
// cleared). clNone and clDefault resolve to white and black.
std::int32_t ColorToRGB(TColor color);
// Red, green and blue of a resolved colour.
inline int GetRValue(std::int32_t rgb) { return rgb & 0xFF; }
inline int GetGValue(std::int32_t rgb) { return (rgb >> 8) & 0xFF; }
inline int GetBValue(std::int32_t rgb) { return (rgb >> 16) & 0xFF; }
inline TColor RGB(int r, int g, int b) {
    return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// The colour's name ("clRed") or, for an unnamed value, its decimal number.
std::string ColorToString(TColor color);
// A colour name (ASCII case ignored), a decimal number or a $hex number.
// Throws EConvertError quoting the text otherwise.
TColor StringToColor(const std::string& text);

const vcl::IntIdents& IntIdentsOf(TColor);

// ---- Fonts ----------------------------------------------------------------

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
const vcl::EnumNames& EnumNamesOf(TFontStyle);

enum TFontPitch { fpDefault, fpVariable, fpFixed };
const vcl::EnumNames& EnumNamesOf(TFontPitch);

// The character set a font asks for; form files name the usual ones.
enum TFontCharset : std::uint8_t {
    ANSI_CHARSET = 0,
    DEFAULT_CHARSET = 1,
    SYMBOL_CHARSET = 2,
    MAC_CHARSET = 77,
    SHIFTJIS_CHARSET = 128,
    HANGEUL_CHARSET = 129,
    GB2312_CHARSET = 134,
    CHINESEBIG5_CHARSET = 136,
    GREEK_CHARSET = 161,
    TURKISH_CHARSET = 162,
    HEBREW_CHARSET = 177,
    ARABIC_CHARSET = 178,
    BALTIC_CHARSET = 186,
    RUSSIAN_CHARSET = 204,
    THAI_CHARSET = 222,
    EASTEUROPE_CHARSET = 238,
    OEM_CHARSET = 255,
};
const vcl::IntIdents& IntIdentsOf(TFontCharset);

// ---- Controls and forms ---------------------------------------------------

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
const vcl::EnumNames& EnumNamesOf(TAlign);

// Text alignment inside a control.
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
const vcl::EnumNames& EnumNamesOf(TAlignment);

enum TTextLayout { tlTop, tlCenter, tlBottom };
const vcl::EnumNames& EnumNamesOf(TTextLayout);

// A form's border; controls with a border use bsNone and bsSingle.
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;
const vcl::EnumNames& EnumNamesOf(TFormBorderStyle);

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
const vcl::EnumNames& EnumNamesOf(TBevelCut);

// Where a form appears when first shown.
enum TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter,
};
const vcl::EnumNames& EnumNamesOf(TPosition);

enum TWindowState { wsNormal, wsMinimized, wsMaximized };
const vcl::EnumNames& EnumNamesOf(TWindowState);

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
const vcl::EnumNames& EnumNamesOf(TScrollStyle);

// The result of a modal form; streamed as a number.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;
constexpr TModalResult mrNoToAll = 9;
constexpr TModalResult mrYesToAll = 10;
