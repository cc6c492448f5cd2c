#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rtl/exceptions.h"
#include "vcl/published.h"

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

const vcl::Published<TBase, TComponent> TBase::published_("TBase", [](vcl::ClassDecl<TBase>& c) {
    c.Property("Align", &TBase::GetAlign, &TBase::SetAlign, alNone);
    c.Property("Color", &TBase::color, &TBase::color, clBlack);
    c.Property("Caption", &TBase::caption, &TBase::caption);
    c.Property("Style", &TBase::style, &TBase::style, TFontStyles{});
    c.Property("Format", &TBase::format);
    c.Property("OnClick", &TBase::onClick, &TBase::onClick);
});

// Adds a property, a reference and republishes Color with another default.
class TDerived : public TBase {
public:
    using TBase::TBase;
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
    c.Property("Color", &TDerived::color, &TDerived::color, clWhite);
    c.Method("Clicked", &TDerived::Clicked);
    c.Field("Field1", &TDerived::field);
});

// Has no declaration of its own: found through its nearest declared ancestor.
class TUndeclared : public TDerived {
public:
    using TDerived::TDerived;
};

std::vector<std::string> Names(const vcl::ClassInfo& c) {
    std::vector<std::string> out;
    for (const auto* p : c.Properties()) out.push_back(p->Name());
    return out;
}

}  // namespace

TEST(Published, SubclassesInheritAndRepublishInPlace) {
    const vcl::ClassInfo& derived = vcl::GetClass("tderived");
    EXPECT_EQ(derived.Parent(), &vcl::GetClass("TBase"));
    EXPECT_EQ(Names(derived), (std::vector<std::string>{"Name", "Tag", "Left", "Top", "Align", "Color", "Caption",
                                                        "Style", "Format", "OnClick", "Small", "Source"}));
    EXPECT_EQ(derived.FindProperty("color")->OrdDefault(), clWhite);
    EXPECT_EQ(vcl::GetClass("TBase").FindProperty("Color")->OrdDefault(), clBlack);

    TUndeclared obj(nullptr);
    EXPECT_EQ(vcl::ClassOf(&obj), &derived);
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
    const Case cases[] = {
        {"Align", "alclient", "alClient"},  {"Color", "clBtnFace", "clBtnFace"},
        {"Color", "65280", "clLime"},       {"Color", "12345", "12345"},
        {"Color", "$FF", "clRed"},          {"Style", "[fsItalic , fsBold]", "[fsBold, fsItalic]"},
        {"Style", "[]", "[]"},              {"Small", "255", "255"},
        {"Caption", "it's", "it's"},        {"Left", "-8", "-8"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.prop) + " = " + k.text);
        const vcl::PropertyInfo* p = c.FindProperty(k.prop);
        ASSERT_NE(p, nullptr);
        p->SetText(&obj, k.text);
        EXPECT_EQ(p->GetText(&obj), k.shown);
    }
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
    const Case cases[] = {
        {"Align", "alMiddle"},   {"Small", "256"},          {"Small", "-1"},   {"Color", "clPink"},
        {"Style", "[fsBold"},    {"Style", "[fsBold,,]"},   {"Style", "[x]"},  {"Left", "3000000000"},
        {"Left", "12abc"},       {"Format", "1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.prop) + " = " + k.text);
        const vcl::PropertyInfo* p = c.FindProperty(k.prop);
        ASSERT_NE(p, nullptr);
        const std::string before = p->Kind() == vcl::PropKind::Object ? "" : p->GetText(&obj);
        try {
            p->SetText(&obj, k.text);
            ADD_FAILURE() << "accepted";
        } catch (const EPropertyError& e) {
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
    EXPECT_FALSE(c.FindProperty("Name")->Stored());
    EXPECT_FALSE(c.FindProperty("Color")->IsDefault(&obj)) << "black differs from the republished white";
    obj.color = clWhite;
    EXPECT_TRUE(c.FindProperty("Color")->IsDefault(&obj));
    EXPECT_FALSE(c.FindProperty("Caption")->IsDefault(&obj)) << "no default: always stored";
    EXPECT_TRUE(c.FindProperty("Source")->IsDefault(&obj));
    EXPECT_TRUE(c.FindProperty("OnClick")->IsDefault(&obj));

    const vcl::PropertyInfo* format = c.FindProperty("Format");
    ASSERT_EQ(format->Kind(), vcl::PropKind::Object);
    EXPECT_TRUE(format->ReadOnly());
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
    EXPECT_EQ(m->Signature(), onClick->ValueType());
    onClick->SetMethod(button, m->Bind(&root));
    button->onClick(button);
    EXPECT_EQ(root.clicks, 1);
    EXPECT_EQ(rc.MethodHeldBy(&root, *onClick, button), m);

    // A handler that is not published cannot be named in a form file.
    button->onClick = TNotifyEvent(&root, &TDerived::Other);
    EXPECT_EQ(rc.MethodHeldBy(&root, *onClick, button), nullptr);
    EXPECT_THROW(onClick->SetMethod(button, std::any(42)), EPropertyError);
}

TEST(Published, RegistryCreatesByNameAndFieldsCheckTheirClass) {
    TComponent owner(nullptr);
    TComponent* made = vcl::GetClass("TDerived").Create(&owner);
    EXPECT_EQ(made->Owner(), &owner);
    EXPECT_EQ(made->ClassName(), "TDerived");
    EXPECT_FALSE(vcl::GetClass("TFormat").CanCreate());
    EXPECT_THROW(vcl::GetClass("TFormat").Create(&owner), EComponentError);

    TDerived form(nullptr);
    const vcl::FieldInfo* f = vcl::ClassOf(&form)->FindField("field1");
    ASSERT_NE(f, nullptr);
    f->Set(&form, made);
    EXPECT_EQ(form.field, made);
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
