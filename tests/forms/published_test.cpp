/*
 * Tests the registry of published classes and the descriptions of their properties, methods and
 * fields. A few classes declare themselves at static initialisation, and the tests then look up a
 * ClassInfo by name or by object and use its PropertyInfo entries to read, set and compare values
 * without touching the members directly. The members serve as the check that the value really
 * arrived. The last two tests put the same value texts through the form reader and writer, because
 * both routes have to follow one grammar.
 */
#include "vcl/published.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "rtl/exceptions.h"
#include "vcl/formfile.h"

namespace {

// A nested persistent object with defaults, as a recorder's format object.
class TFormat : public TPersistent {
public:
    int Rate() const { return rate_; }
    void SetRate(int v) { rate_ = v; }
    int FBits = 8;

private:
    int rate_ = 11025;
};

const vcl::Published<TFormat, TPersistent> formatClass("TFormat", [](vcl::ClassDecl<TFormat>& c) {
    c.Property("Rate", &TFormat::Rate, &TFormat::SetRate, 11025);
    // The published name Bits is independent of the member's name; lookups and form texts use the
    // declared string.
    c.Property("Bits", &TFormat::FBits, &TFormat::FBits, 8);
});

class TBase : public TComponent {
public:
    using TComponent::TComponent;
    TAlign align = alNone;
    TColor color = clBlack;
    std::string caption;
    TFontStyles style;
    TNotifyEvent onClick;
    TFormat* format() { return &format_; }

    // Private setter, declared from inside the class.
    static const vcl::Published<TBase, TComponent> published_;

private:
    void SetAlign(TAlign a) { align = a; }
    TAlign GetAlign() const { return align; }
    TFormat format_;
};

// The initialiser of a static member is in the scope of its class, so the lambda may name the
// private GetAlign and SetAlign. A constant outside the class could not.
const vcl::Published<TBase, TComponent> TBase::published_("TBase", [](vcl::ClassDecl<TBase>& c) {
    c.Property("Align", &TBase::GetAlign, &TBase::SetAlign, alNone);
    c.Property("Color", &TBase::color, &TBase::color, clBlack);
    // No default is given, so Caption counts as stored even when it is empty.
    c.Property("Caption", &TBase::caption, &TBase::caption);
    c.Property("Style", &TBase::style, &TBase::style, TFontStyles{});
    c.Property("Format", &TBase::format);
    c.Property("OnClick", &TBase::onClick, &TBase::onClick);
});

// Adds a property, a reference and republishes Color with another default.
class TDerived : public TBase {
public:
    using TBase::TBase;
    // An unsigned 8-bit member, which lets the tests check the limits of a narrow type: 255 is
    // accepted, 256 and -1 are not.
    std::uint8_t small = 3;
    TBase* source = nullptr;
    void Clicked(TObject*) { ++clicks; }
    void Other(TObject*) {}
    int clicks = 0;
    TBase* field = nullptr;
};

const vcl::Published<TDerived, TBase> derivedClass("TDerived", [](vcl::ClassDecl<TDerived>& c) {
    c.Property("Small", &TDerived::small, &TDerived::small, 3);
    c.Property("Source", &TDerived::source, &TDerived::source);
    // This changes the declared default, not the value: the member still starts as clBlack from
    // TBase. A new TDerived therefore has a colour that differs from its default and would be
    // written.
    c.Property("Color", &TDerived::color, &TDerived::color, clWhite);
    c.Method("Clicked", &TDerived::Clicked);
    c.Field("Field1", &TDerived::field);
});

// Has no declaration of its own: found through its nearest declared ancestor.
class TUndeclared : public TDerived {
public:
    using TDerived::TDerived;
};

// Lists the property names in the order the class info reports them, inherited ones included, so
// that a test can compare the whole sequence.
std::vector<std::string> Names(const vcl::ClassInfo& c) {
    std::vector<std::string> out;
    for (const auto* p : c.Properties()) out.push_back(p->Name());
    return out;
}

}  // namespace

TEST(Published, SubclassesInheritAndRepublishInPlace) {
    // The lower-case name finds TDerived: class names are matched without regard to case, as are
    // the property, method and field names looked up below.
    const vcl::ClassInfo& derived = vcl::GetClass("tderived");
    EXPECT_EQ(derived.Parent(), &vcl::GetClass("TBase"));
    // The first four names come from TComponent. Color keeps the place it had in TBase although
    // TDerived declares it again, while the new Small and Source go to the end.
    EXPECT_EQ(Names(derived),
              (std::vector<std::string>{"Name", "Tag", "Left", "Top", "Align", "Color", "Caption",
                                        "Style", "Format", "OnClick", "Small", "Source"}));
    EXPECT_EQ(derived.FindProperty("color")->OrdDefault(), clWhite);
    // Republishing in the subclass must leave the entry of the base class untouched.
    EXPECT_EQ(vcl::GetClass("TBase").FindProperty("Color")->OrdDefault(), clBlack);

    TUndeclared obj(nullptr);
    EXPECT_EQ(vcl::ClassOf(&obj), &derived);
    // FindClass reports an unknown name with null, whereas GetClass throws.
    EXPECT_TRUE(vcl::FindClass("TUndeclared") == nullptr);
    EXPECT_THROW(vcl::GetClass("TNoSuch"), EComponentError);
}

TEST(Published, TextOfEachKindRoundTrips) {
    TDerived obj(nullptr);
    const vcl::ClassInfo& c = *vcl::ClassOf(&obj);
    struct Case {
        const char* prop;
        const char* text;
        const char* shown;
    };
    // The shown text is the normal form of the input: names get their declared spelling, set
    // elements their declared order, and a colour number with a known name becomes that name. For
    // instance 65280 is 0x00FF00, which is clLime, while 12345 has no name and stays a number.
    const Case cases[] = {
        {"Align", "alclient", "alClient"},
        {"Color", "clBtnFace", "clBtnFace"},
        {"Color", "65280", "clLime"},
        {"Color", "12345", "12345"},
        {"Color", "$FF", "clRed"},
        {"Style", "[fsItalic , fsBold]", "[fsBold, fsItalic]"},
        {"Style", "[]", "[]"},
        {"Small", "255", "255"},
        {"Caption", "it's", "it's"},
        {"Left", "-8", "-8"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.prop) + " = " + k.text);
        const vcl::PropertyInfo* p = c.FindProperty(k.prop);
        ASSERT_NE(p, nullptr);
        p->SetText(&obj, k.text);
        EXPECT_EQ(p->GetText(&obj), k.shown);
    }
    // The cases share one object, so the last text given for a property is the one that remains:
    // "[]" for Style and -8 for Left.
    EXPECT_TRUE(obj.style.Empty());
    EXPECT_EQ(vcl::DesignLeft(&obj), -8);
}

TEST(Published, BadValuesAreRefusedAndLeaveTheValue) {
    TDerived obj(nullptr);
    const vcl::ClassInfo& c = *vcl::ClassOf(&obj);
    struct Case {
        const char* prop;
        const char* text;
    };
    // The values fail for different reasons: unknown names, numbers outside the member's range
    // (3000000000 is above 2147483647), malformed sets, trailing characters, and an object
    // property, which cannot be set from text at all.
    const Case cases[] = {
        {"Align", "alMiddle"}, {"Small", "256"},        {"Small", "-1"},  {"Color", "clPink"},
        {"Style", "[fsBold"},  {"Style", "[fsBold,,]"}, {"Style", "[x]"}, {"Left", "3000000000"},
        {"Left", "12abc"},     {"Format", "1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.prop) + " = " + k.text);
        const vcl::PropertyInfo* p = c.FindProperty(k.prop);
        ASSERT_NE(p, nullptr);
        // An object property has no text to compare, so its case checks the refusal alone.
        const std::string before = p->Kind() == vcl::PropKind::Object ? "" : p->GetText(&obj);
        try {
            p->SetText(&obj, k.text);
            ADD_FAILURE() << "accepted";
        } catch (const EPropertyError& e) {
            // The message has to carry the property name, so that a user can tell which entry was
            // refused.
            EXPECT_NE(std::string(e.what()).find(p->Name()), std::string::npos) << e.what();
        }
        if (p->Kind() != vcl::PropKind::Object) {
            EXPECT_EQ(p->GetText(&obj), before);
        }
    }
}

TEST(Published, DefaultsDecideWhatIsStored) {
    TDerived obj(nullptr);
    const vcl::ClassInfo& c = *vcl::ClassOf(&obj);
    // The name is not stored as a property line because the object line of a form already carries
    // it.
    EXPECT_FALSE(c.FindProperty("Name")->Stored());
    EXPECT_FALSE(c.FindProperty("Color")->IsDefault(&obj))
        << "black differs from the republished white";
    obj.color = clWhite;
    EXPECT_TRUE(c.FindProperty("Color")->IsDefault(&obj));
    EXPECT_FALSE(c.FindProperty("Caption")->IsDefault(&obj)) << "no default: always stored";
    // For a reference and an event, null and unset count as the default although none was
    // declared.
    EXPECT_TRUE(c.FindProperty("Source")->IsDefault(&obj));
    EXPECT_TRUE(c.FindProperty("OnClick")->IsDefault(&obj));

    const vcl::PropertyInfo* format = c.FindProperty("Format");
    ASSERT_EQ(format->Kind(), vcl::PropKind::Object);
    EXPECT_TRUE(format->ReadOnly());
    // Returns the format object inside obj, so the change made through it below shows up in obj
    // itself.
    TObject* nested = format->GetObject(&obj);
    const vcl::ClassInfo* fc = vcl::ClassOf(nested);
    ASSERT_EQ(fc, format->ValueClass());
    EXPECT_TRUE(fc->FindProperty("Rate")->IsDefault(nested));
    fc->FindProperty("Bits")->SetText(nested, "16");
    EXPECT_EQ(obj.format()->FBits, 16);
    EXPECT_FALSE(fc->FindProperty("Bits")->IsDefault(nested));
}

TEST(Published, ReferencesChecksTheClass) {
    TDerived obj(nullptr), target(nullptr);
    TComponent plain(nullptr);
    const vcl::PropertyInfo* source = vcl::ClassOf(&obj)->FindProperty("Source");
    ASSERT_EQ(source->Kind(), vcl::PropKind::Component);
    source->SetObject(&obj, &target);
    EXPECT_EQ(obj.source, &target);
    // The member is a TBase pointer, so a TDerived fits and a bare TComponent does not. Storing
    // one anyway would leave a pointer of the wrong type.
    EXPECT_FALSE(source->Accepts(&plain));
    EXPECT_THROW(source->SetObject(&obj, &plain), EPropertyError);
    EXPECT_EQ(obj.source, &target);
}

TEST(Published, EventsBindToPublishedMethodsByName) {
    TDerived root(nullptr);
    TBase* button = new TBase(&root);
    const vcl::ClassInfo& rc = *vcl::ClassOf(&root);
    const vcl::PropertyInfo* onClick = vcl::ClassOf(button)->FindProperty("OnClick");
    const vcl::MethodInfo* m = rc.FindMethod("clicked");
    ASSERT_NE(m, nullptr);
    // The type of the method and the type of the event are compared before binding; this equality
    // is what makes a handler fit.
    EXPECT_EQ(m->Signature(), onClick->ValueType());
    onClick->SetMethod(button, m->Bind(&root));
    button->onClick(button);
    EXPECT_EQ(root.clicks, 1);
    // The reverse of binding: from the handler an event holds back to the published method, which
    // is how it gets a name that can be written as text.
    EXPECT_EQ(rc.MethodHeldBy(&root, *onClick, button), m);

    // A handler that is not published cannot be named in a form file.
    button->onClick = TNotifyEvent(&root, &TDerived::Other);
    EXPECT_EQ(rc.MethodHeldBy(&root, *onClick, button), nullptr);
    // SetMethod takes the handler as std::any, so an int gets past the compiler and has to be
    // refused at run time.
    EXPECT_THROW(onClick->SetMethod(button, std::any(42)), EPropertyError);
}

TEST(Published, RegistryCreatesByNameAndFieldsCheckTheirClass) {
    TComponent owner(nullptr);
    TComponent* made = vcl::GetClass("TDerived").Create(&owner);
    EXPECT_EQ(made->Owner(), &owner);
    EXPECT_EQ(made->ClassName(), "TDerived");
    // TFormat is persistent but not a component, so it has no owner to be created under. It is
    // registered for its properties alone.
    EXPECT_FALSE(vcl::GetClass("TFormat").CanCreate());
    EXPECT_THROW(vcl::GetClass("TFormat").Create(&owner), EComponentError);

    TDerived form(nullptr);
    const vcl::FieldInfo* f = vcl::ClassOf(&form)->FindField("field1");
    ASSERT_NE(f, nullptr);
    f->Set(&form, made);
    EXPECT_EQ(form.field, made);
    // The field is a TBase pointer: the TDerived made above fits, the plain TComponent that owns
    // it does not.
    EXPECT_THROW(f->Set(&form, &owner), EPropertyError);
}

TEST(Published, DesignPositionIsForgottenWithItsComponent) {
    auto* c = new TComponent(nullptr);
    vcl::SetDesignLeft(c, 8);
    vcl::SetDesignTop(c, 40);
    EXPECT_EQ(vcl::DesignLeft(c), 8);
    EXPECT_EQ(vcl::DesignTop(c), 40);
    c->Free();
    // A new component at the same address must not inherit the position.
    auto* d = new TComponent(nullptr);
    EXPECT_EQ(vcl::DesignLeft(d), 0);
    d->Free();
}

// The form reader and the inspector read values by one grammar: a value text
// is accepted by both with the same result, or refused by both.
TEST(Published, TheFormReaderAndTheInspectorReadEveryValueAlike) {
    struct Case {
        const char* prop;
        const char* text;
        std::optional<std::int64_t> value;  // nullopt: refused
    };
    // Hex digits are read as a bit pattern where they fill a whole width: eight or sixteen F
    // digits both give -1, while $100000000 has nine digits and is the plain value 4294967296, too
    // large for Left. For Small, $FFFFFFFF is refused because the result does not fit 0 to 255. A
    // set is compared as bits, with fsBold as 1 and fsItalic as 2, so both together give 3. An
    // enumeration takes names only, which is why "5" fails for Align.
    const Case cases[] = {
        {"Left", "0", 0},
        {"Left", "-1", -1},
        {"Left", "+7", 7},
        {"Left", "$FF", 255},
        {"Left", "$ff", 255},
        {"Left", "$FFFFFFFF", -1},  // up to 8 hex digits: a 32-bit pattern
        {"Left", "$7FFFFFFF", 2147483647},
        {"Left", "$80000000", -2147483647 - 1},
        {"Left", "$100000000", std::nullopt},  // 4294967296: out of range
        {"Left", "2147483647", 2147483647},
        {"Left", "-2147483648", -2147483647 - 1},
        {"Left", "2147483648", std::nullopt},
        {"Left", "$FFFFFFFFFFFFFFFF", -1},
        {"Left", "$10000000000000000", std::nullopt},  // 17 digits
        {"Left", "99999999999999999999", std::nullopt},
        {"Left", "1.5", std::nullopt},
        {"Left", "12abc", std::nullopt},
        {"Left", "$", std::nullopt},
        {"Left", "-", std::nullopt},
        {"Left", "- 1", std::nullopt},
        {"Left", "1 2", std::nullopt},
        {"Left", "clRed", std::nullopt},
        {"Left", "'1'", std::nullopt},
        {"Color", "clRed", 0x0000FF},
        {"Color", "CLRED", 0x0000FF},
        {"Color", "$00FF00", 0x00FF00},
        {"Color", "$FFFFFFFF", -1},
        {"Color", "clPink", std::nullopt},
        {"Small", "255", 255},
        {"Small", "$FF", 255},
        {"Small", "256", std::nullopt},
        {"Small", "$FFFFFFFF", std::nullopt},
        {"Align", "alClient", alClient},
        {"Align", "5", std::nullopt},
        {"Align", "'alClient'", std::nullopt},
        {"Style", "[]", 0},
        {"Style", "[fsItalic,fsBold]", 3},
        {"Style", "[ fsBold ]", 1},
        {"Style", "[fsBold,]", std::nullopt},
        {"Style", "[fsBold", std::nullopt},
        {"Style", "fsBold", std::nullopt},
        {"Style", "[fsBold] x", std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.prop) + " = " + k.text);
        // Each route gets its own object, so a value set by one cannot hide a refusal by the
        // other.
        TDerived read(nullptr), edited(nullptr);
        const vcl::PropertyInfo* p = vcl::ClassOf(&read)->FindProperty(k.prop);
        ASSERT_NE(p, nullptr);
        // Both stay empty when the text is refused, so acceptance and value are compared in one
        // step with the expected result.
        std::optional<std::int64_t> fromForm, fromInspector;
        try {
            // The property sits directly on the root object, which lets one line of form text
            // carry the value exactly as the inspector gets it.
            vcl::ReadForm(
                &read, std::string("object X: TDerived\n  ") + k.prop + " = " + k.text + "\nend\n");
            fromForm = p->GetOrd(&read);
        } catch (const EReadError&) {
        }
        try {
            p->SetText(&edited, k.text);
            fromInspector = p->GetOrd(&edited);
        } catch (const EPropertyError&) {
        }
        EXPECT_EQ(fromForm, k.value) << "form reader";
        EXPECT_EQ(fromInspector, k.value) << "inspector";
    }
}

// Every value line the writer emits, given to the inspector, sets the same value.
TEST(Published, TheInspectorAcceptsWhatTheWriterEmits) {
    TDerived obj(nullptr);
    // The values are picked to differ from their defaults, as a default would not be written and
    // so would not be tested. Several sit at a limit: the lowest Tag, the highest Small and a
    // colour of -1.
    obj.align = alRight;
    obj.color = TColor(-1);
    obj.style = TFontStyles{fsBold, fsUnderline};
    obj.small = 255;
    obj.SetTag(-2147483647 - 1);
    vcl::SetDesignLeft(&obj, -8);
    const vcl::ClassInfo& c = *vcl::ClassOf(&obj);
    std::istringstream lines(vcl::WriteForm(&obj));
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find(" = ");
        // The object and end lines hold no value.
        if (eq == std::string::npos) continue;
        // Takes the text between the indentation and the separator. In "  Tag = -2147483648" the
        // name starts at 2 and the separator at 5, which leaves three characters, Tag.
        const std::string name =
            line.substr(line.find_first_not_of(' '), eq - line.find_first_not_of(' '));
        const vcl::PropertyInfo* p = c.FindProperty(name);
        if (p == nullptr || p->Kind() == vcl::PropKind::String)
            continue;  // strings are quoted in a form
        SCOPED_TRACE(line);
        TDerived fresh(nullptr);
        // The separator is three characters long, so the value starts at eq + 3. A refusal here
        // would mean the writer emits something the inspector cannot take.
        ASSERT_NO_THROW(p->SetText(&fresh, line.substr(eq + 3)));
        EXPECT_EQ(p->GetOrd(&fresh), p->GetOrd(&obj));
        ++checked;
    }
    // Without this count the test would also pass if the writer emitted nothing or the loop
    // skipped all lines.
    EXPECT_EQ(checked, 6);  // Tag, Left, Align, Color, Style, Small
}
