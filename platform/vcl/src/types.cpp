/*
 * Translates enumeration ordinals and named integer constants to identifiers and back, and builds
 * colour parsing, printing and resolving on top. EnumNames takes a name's position as its value,
 * while IntIdents stores explicit pairs, so its values need not be consecutive. The EnumNamesOf
 * and IntIdentsOf overloads pick a table by argument type alone and keep it in a function-local
 * static, built on first use and then shared by all callers. ColorToString and StringToColor go
 * through the same TColor table, so what one writes the other can read.
 */
#include "vcl/types.h"

#include <cerrno>
#include <cstdlib>

#include "rtl/exceptions.h"
#include "rtl/sysutils.h"

namespace vcl {

// The index of a name in the vector is the value it stands for, so the names must come in
// declaration order.
EnumNames::EnumNames(std::string typeName, std::vector<std::string> names)
    : typeName_(std::move(typeName)), names_(std::move(names)) {}

// An ordinal outside the list gives an empty string, not an exception. The negative test must
// precede the cast, which would turn -1 into a huge index.
std::string EnumNames::NameOf(int value) const {
    if (value < 0 || value >= Count()) return {};
    return names_[static_cast<std::size_t>(value)];
}

// Returns the index of the first name that SameText accepts. An unknown name gives nullopt, which
// keeps it distinct from the valid ordinal 0.
std::optional<int> EnumNames::ValueOf(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (SameText(names_[i], std::string(name))) return static_cast<int>(i);
    return std::nullopt;
}

// Entry order matters when two entries share a value or a name: both lookups scan from the front
// and return the first match.
IntIdents::IntIdents(std::string typeName, std::vector<Entry> entries)
    : typeName_(std::move(typeName)), entries_(std::move(entries)) {}

// A value without an entry gives nullopt rather than an empty string, which lets ColorToString
// fall back to a number.
std::optional<std::string> IntIdents::NameOf(std::int64_t value) const {
    for (const Entry& e : entries_)
        if (e.value == value) return e.name;
    return std::nullopt;
}

std::optional<std::int64_t> IntIdents::ValueOf(std::string_view name) const {
    for (const Entry& e : entries_)
        if (SameText(e.name, std::string(name))) return e.value;
    return std::nullopt;
}

}  // namespace vcl

using vcl::EnumNames;
using vcl::IntIdents;

// The parameter is unnamed because only its type counts, so StringToColor can pass an empty
// TColor{}. A constant added to this table becomes printable by ColorToString and readable by
// StringToColor at once.
const IntIdents& IntIdentsOf(TColor) {
    static const IntIdents idents("TColor", {
                                                {clBlack, "clBlack"},
                                                {clMaroon, "clMaroon"},
                                                {clGreen, "clGreen"},
                                                {clOlive, "clOlive"},
                                                {clNavy, "clNavy"},
                                                {clPurple, "clPurple"},
                                                {clTeal, "clTeal"},
                                                {clGray, "clGray"},
                                                {clSilver, "clSilver"},
                                                {clRed, "clRed"},
                                                {clLime, "clLime"},
                                                {clYellow, "clYellow"},
                                                {clBlue, "clBlue"},
                                                {clFuchsia, "clFuchsia"},
                                                {clAqua, "clAqua"},
                                                {clWhite, "clWhite"},
                                                {clScrollBar, "clScrollBar"},
                                                {clBackground, "clBackground"},
                                                {clActiveCaption, "clActiveCaption"},
                                                {clInactiveCaption, "clInactiveCaption"},
                                                {clMenu, "clMenu"},
                                                {clWindow, "clWindow"},
                                                {clWindowFrame, "clWindowFrame"},
                                                {clMenuText, "clMenuText"},
                                                {clWindowText, "clWindowText"},
                                                {clCaptionText, "clCaptionText"},
                                                {clActiveBorder, "clActiveBorder"},
                                                {clInactiveBorder, "clInactiveBorder"},
                                                {clAppWorkSpace, "clAppWorkSpace"},
                                                {clHighlight, "clHighlight"},
                                                {clHighlightText, "clHighlightText"},
                                                {clBtnFace, "clBtnFace"},
                                                {clBtnShadow, "clBtnShadow"},
                                                {clGrayText, "clGrayText"},
                                                {clBtnText, "clBtnText"},
                                                {clInactiveCaptionText, "clInactiveCaptionText"},
                                                {clBtnHighlight, "clBtnHighlight"},
                                                {cl3DDkShadow, "cl3DDkShadow"},
                                                {cl3DLight, "cl3DLight"},
                                                {clInfoText, "clInfoText"},
                                                {clInfoBk, "clInfoBk"},
                                                {clNone, "clNone"},
                                                {clDefault, "clDefault"},
                                            });
    return idents;
}

std::int32_t ColorToRGB(TColor color) {
    const auto value = static_cast<std::uint32_t>(color);
    // These two are compared as whole values before any bit is tested, since their results are
    // fixed and not derived from their bits.
    if (color == clNone) return 0xFFFFFF;
    if (color == clDefault) return 0x000000;
    // A clear top bit marks a plain colour; the mask then drops bits 24 to 30, so 0x020000FF gives
    // 0x0000FF.
    if ((value & 0x80000000u) == 0) return static_cast<std::int32_t>(value & 0xFFFFFFu);
    // A light theme, the same on every machine so that drawings are reproducible.
    static const std::int32_t theme[] = {
        0xC8C8C8,  // scroll bar
        0x000000,  // background
        0xD1B499,  // active caption
        0xDBCDBF,  // inactive caption
        0xF0F0F0,  // menu
        0xFFFFFF,  // window
        0x646464,  // window frame
        0x000000,  // menu text
        0x000000,  // window text
        0x000000,  // caption text
        0xB4B4B4,  // active border
        0xFCF7F4,  // inactive border
        0xABABAB,  // application workspace
        0xD77800,  // highlight
        0xFFFFFF,  // highlight text
        0xF0F0F0,  // button face
        0xA0A0A0,  // button shadow
        0x6D6D6D,  // grey text
        0x000000,  // button text
        0x000000,  // inactive caption text
        0xFFFFFF,  // button highlight
        0x696969,  // 3D dark shadow
        0xE3E3E3,  // 3D light
        0x000000,  // info text
        0xE1FFFF,  // info background
    };
    // The low byte of a system colour is its row in the table, so rows must not be reordered:
    // 0x80000005 gives index 5, the window row, 0xFFFFFF. The 25 rows cover indexes 0 to 24, and a
    // higher index gives black instead of reading past the end.
    const std::uint32_t index = value & 0xFFu;
    if (index < std::size(theme)) return theme[index];
    return 0x000000;
}

std::string ColorToString(TColor color) {
    // A colour without a name is written as a signed decimal, which StringToColor reads back
    // through StrToInt. If 0x123456 has no name, it becomes "1193046"; a set top bit gives a
    // negative number.
    if (auto name = IntIdentsOf(color).NameOf(color)) return *name;
    return IntToStr(static_cast<std::int32_t>(color));
}

// Tries a name first, then '$' with hex digits, then whatever StrToInt accepts. The error messages
// quote the text as it was passed in, before trimming.
TColor StringToColor(const std::string& text) {
    const std::string t = Trim(text);
    if (auto v = IntIdentsOf(TColor{}).ValueOf(t)) return static_cast<TColor>(*v);
    if (t.size() > 1 && t[0] == '$') {
        char* end = nullptr;
        // strtoull reports overflow through errno but never clears it, so an ERANGE left by an
        // earlier call would make good input fail.
        errno = 0;
        const unsigned long long v = std::strtoull(t.c_str() + 1, &end, 16);
        // strtoull accepts a sign, so one right after '$' is refused here, and *end must be the
        // terminator so that "$12G" fails. The casts through 32 bits keep the bit pattern:
        // "$FF000000" becomes -16777216.
        if (errno == 0 && *end == '\0' && t[1] != '-' && t[1] != '+' && v <= 0xFFFFFFFFull)
            return static_cast<TColor>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
        throw EConvertError(QuotedExcerpt(text) + " is not a valid colour");
    }
    // Replaces the number parser's message with one that speaks of a colour; other exception types
    // pass through unchanged.
    try {
        return static_cast<TColor>(StrToInt(t));
    } catch (const EConvertError&) {
        throw EConvertError(QuotedExcerpt(text) + " is not a valid colour");
    }
}

const IntIdents& IntIdentsOf(TFontCharset) {
    static const IntIdents idents("TFontCharset", {
                                                      {ANSI_CHARSET, "ANSI_CHARSET"},
                                                      {DEFAULT_CHARSET, "DEFAULT_CHARSET"},
                                                      {SYMBOL_CHARSET, "SYMBOL_CHARSET"},
                                                      {MAC_CHARSET, "MAC_CHARSET"},
                                                      {SHIFTJIS_CHARSET, "SHIFTJIS_CHARSET"},
                                                      {HANGEUL_CHARSET, "HANGEUL_CHARSET"},
                                                      {GB2312_CHARSET, "GB2312_CHARSET"},
                                                      {CHINESEBIG5_CHARSET, "CHINESEBIG5_CHARSET"},
                                                      {GREEK_CHARSET, "GREEK_CHARSET"},
                                                      {TURKISH_CHARSET, "TURKISH_CHARSET"},
                                                      {HEBREW_CHARSET, "HEBREW_CHARSET"},
                                                      {ARABIC_CHARSET, "ARABIC_CHARSET"},
                                                      {BALTIC_CHARSET, "BALTIC_CHARSET"},
                                                      {RUSSIAN_CHARSET, "RUSSIAN_CHARSET"},
                                                      {THAI_CHARSET, "THAI_CHARSET"},
                                                      {EASTEUROPE_CHARSET, "EASTEUROPE_CHARSET"},
                                                      {OEM_CHARSET, "OEM_CHARSET"},
                                                  });
    return idents;
}

// Defines one EnumNamesOf overload per enumeration. #Type turns the type's name into a string, and
// the remaining arguments become the names vector.
#define VCL_ENUM_NAMES(Type, ...)                           \
    const EnumNames& EnumNamesOf(Type) {                    \
        static const EnumNames names(#Type, {__VA_ARGS__}); \
        return names;                                       \
    }

// Position gives the value: fsBold is 0 and fsStrikeOut is 3. When an enumerator is inserted or
// moved, its list must change the same way, or later names shift.
VCL_ENUM_NAMES(TFontStyle, "fsBold", "fsItalic", "fsUnderline", "fsStrikeOut")
VCL_ENUM_NAMES(TFontPitch, "fpDefault", "fpVariable", "fpFixed")
VCL_ENUM_NAMES(TAlign, "alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient")
VCL_ENUM_NAMES(TAlignment, "taLeftJustify", "taRightJustify", "taCenter")
VCL_ENUM_NAMES(TTextLayout, "tlTop", "tlCenter", "tlBottom")
VCL_ENUM_NAMES(TFormBorderStyle, "bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow",
               "bsSizeToolWin")
VCL_ENUM_NAMES(TBevelCut, "bvNone", "bvLowered", "bvRaised", "bvSpace")
VCL_ENUM_NAMES(TPosition, "poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly",
               "poScreenCenter", "poDesktopCenter", "poMainFormCenter", "poOwnerFormCenter")
VCL_ENUM_NAMES(TWindowState, "wsNormal", "wsMinimized", "wsMaximized")
VCL_ENUM_NAMES(TScrollStyle, "ssNone", "ssHorizontal", "ssVertical", "ssBoth")

#undef VCL_ENUM_NAMES
