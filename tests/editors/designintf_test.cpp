/*
 * Checks how property editors turn published properties into text and back, and how registered
 * bindings decide which editor and palette page apply. Static declarations publish three small
 * component classes, and the fixture builds a form that owns two gadgets and a plain component,
 * then gives that form to a counting designer as its root. Tests get editors through
 * GetComponentProperties, or through CreatePropertyEditor for the lookup rules, and compare the
 * editor's text, the field behind it and the designer's modification count. Registrations outlive
 * a single test, so the lookup tests clear them before registering and again on teardown.
 */
#include "vcl/designintf.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "fixtures.h"
#include "rtl/exceptions.h"
#include "sample/params.h"
#include "vcl/published.h"
#include "vcl/types.h"

namespace {

using editors_test::CountingDesigner;

// A component with one property of every kind the inspector edits.
class TGadget : public TComponent {
public:
    explicit TGadget(TComponent* AOwner)
        : TComponent(AOwner), Inner(std::make_unique<TAudioLineParameters>()) {}
    int Size = 3;
    bool Shown = false;
    TAlign Align = alNone;
    TFontStyles Style;
    TColor Tint = clBlack;
    std::string Label;
    // Refers to another gadget without owning it; in the fixture the form owns both.
    TGadget* Peer = nullptr;
    TNotifyEvent OnPing;
    std::unique_ptr<TAudioLineParameters> Inner;
};

// Adds no properties of its own, so it serves as the class that does not fit Peer and as the
// unlike partner in a mixed selection.
class TPlainComponent : public TComponent {
public:
    using TComponent::TComponent;
};

// The designed form: publishes a method that OnPing can be bound to.
class TGadgetForm : public TComponent {
public:
    using TComponent::TComponent;
    // The body stays empty because the tests compare only which object and method OnPing is bound
    // to.
    void PingHandler(TObject*) {}
    void Other(TObject*) {}
};

// Built during static initialisation, before any test runs. Where a last argument is given, it
// equals the field's initial value in TGadget, so change the two together.
const vcl::Published<TGadget, TComponent> gadgetDecl("TGadget", [](vcl::ClassDecl<TGadget>& c) {
    c.Property("Size", &TGadget::Size, &TGadget::Size, 3);
    c.Property("Shown", &TGadget::Shown, &TGadget::Shown, false);
    c.Property("Align", &TGadget::Align, &TGadget::Align, alNone);
    c.Property("Style", &TGadget::Style, &TGadget::Style, TFontStyles{});
    c.Property("Tint", &TGadget::Tint, &TGadget::Tint, clBlack);
    c.Property("Label", &TGadget::Label, &TGadget::Label);
    c.Property("Peer", &TGadget::Peer, &TGadget::Peer);
    c.Property("OnPing", &TGadget::OnPing, &TGadget::OnPing);
    // There is a getter but no setter: the nested object cannot be replaced through the property,
    // only edited through the pointer, while the gadget keeps ownership.
    c.Property("Inner", [](const TGadget& g) { return g.Inner.get(); });
});
const vcl::Published<TPlainComponent, TComponent> plainDecl("TPlainComponent");
const vcl::Published<TGadgetForm, TComponent> formDecl("TGadgetForm",
                                                       [](vcl::ClassDecl<TGadgetForm>& c) {
                                                           // The order of these calls is visible to the tests:
                                                           // the value list of OnPing is expected as
                                                           // PingHandler, then Other.
                                                           c.Method("PingHandler",
                                                                    &TGadgetForm::PingHandler);
                                                           c.Method("Other", &TGadgetForm::Other);
                                                       });

struct Fixture : ::testing::Test {
    Fixture() {
        form.SetName("Form1");
        a->SetName("GadgetA");
        b->SetName("GadgetB");
        plain->SetName("Plain1");
        // Names typed into Peer and OnPing are resolved against this root, so it must be set
        // before an editor is used.
        designer.root = &form;
    }
    // The top-level editors of the selection, by name.
    std::vector<std::unique_ptr<TPropertyEditor>> Editors(const TDesignerSelections& selection) {
        std::vector<std::unique_ptr<TPropertyEditor>> out;
        GetComponentProperties(selection, &designer, [&](std::unique_ptr<TPropertyEditor> e) {
            out.push_back(std::move(e));
        });
        return out;
    }
    // An empty selection stands for gadget a, because a default argument cannot name a non-static
    // member. The name must match exactly, and the result is null when no editor has it.
    std::unique_ptr<TPropertyEditor> Editor(const char* name, TDesignerSelections selection = {}) {
        if (selection.empty()) selection = {a};
        // The vector lives until the loop ends, so the match is moved out to the caller and the
        // other editors are destroyed with the vector.
        for (auto& e : Editors(selection))
            if (e->GetName() == name) return std::move(e);
        return nullptr;
    }
    static std::vector<std::string> Values(TPropertyEditor& e) {
        std::vector<std::string> out;
        e.GetValues([&](const std::string& s) { out.push_back(s); });
        return out;
    }

    // Members are built in this order, so form must stay above the components that receive it as
    // their owner.
    CountingDesigner designer;
    TGadgetForm form{nullptr};
    TGadget* a = new TGadget(&form);
    TGadget* b = new TGadget(&form);
    TPlainComponent* plain = new TPlainComponent(&form);
};

using StandardEditors = Fixture;

// Each row takes a different property, so every "before" text is the value of an untouched gadget.
// Typed text is normalised by kind: " -7" becomes "-7" and "ALCLIENT" becomes "alClient", but the
// string property keeps its surrounding spaces.
TEST_F(StandardEditors, ShowAndSetEveryKindAsText) {
    struct Case {
        const char* property;
        std::type_index editor;
        const char* before;
        const char* typed;
        const char* after;
    };
    const Case cases[] = {
        {"Size", typeid(TIntegerProperty), "3", " -7", "-7"},
        {"Shown", typeid(TBoolProperty), "False", "true", "True"},
        {"Align", typeid(TEnumProperty), "alNone", "ALCLIENT", "alClient"},
        {"Tint", typeid(TColorProperty), "clBlack", "255", "clRed"},
        {"Label", typeid(TStringProperty), "", " spaced ", " spaced "},
        {"Peer", typeid(TComponentProperty), "", "gadgetb", "GadgetB"},
        {"OnPing", typeid(TMethodProperty), "", "PingHandler", "PingHandler"},
    };
    for (const auto& c : cases) {
        auto editor = Editor(c.property);
        ASSERT_NE(editor, nullptr) << c.property;
        EXPECT_EQ(std::type_index(typeid(*editor)), c.editor) << c.property;
        EXPECT_EQ(editor->GetValue(), c.before) << c.property;
        // Reset for each row, so that the count of 1 below belongs to this SetValue alone.
        designer.modified = 0;
        editor->SetValue(c.typed);
        EXPECT_EQ(editor->GetValue(), c.after) << c.property;
        EXPECT_EQ(designer.modified, 1) << c.property;
    }
    // Matching text does not prove the right target, so the reference and the bound method are
    // also checked in the fields themselves.
    EXPECT_EQ(a->Peer, b);
    EXPECT_TRUE(a->OnPing == TNotifyEvent(&form, &TGadgetForm::PingHandler));
}

TEST_F(StandardEditors, RefuseTextThatDoesNotFitAndKeepTheValue) {
    // Gives the refused Peer names a non-empty value to leave in place.
    a->Peer = b;
    struct Case {
        const char* property;
        const char* typed;
        const char* kept;
    };
    // 99999999999 is all digits but exceeds a 32-bit int, whose largest value is 2147483647.
    // Plain1 does exist under the root, so that row is refused for its class and not for its name.
    const Case cases[] = {
        {"Size", "3x", "3"},
        {"Size", "99999999999", "3"},
        {"Shown", "yes", "False"},
        {"Align", "alMiddle", "alNone"},
        {"Tint", "clNoSuch", "clBlack"},
        {"Peer", "Nobody", "GadgetB"},
        {"Peer", "Plain1", "GadgetB"},  // not a TGadget
        {"OnPing", "Missing", ""},
    };
    for (const auto& c : cases) {
        auto editor = Editor(c.property);
        designer.modified = 0;
        EXPECT_THROW(editor->SetValue(c.typed), EPropertyError) << c.property << " " << c.typed;
        EXPECT_EQ(editor->GetValue(), c.kept) << c.property;
        // A refused text must not count as a change, so conversion has to succeed before the
        // designer is notified.
        EXPECT_EQ(designer.modified, 0) << c.property;
    }
}

TEST_F(StandardEditors, OfferValueListsThatFitTheProperty) {
    EXPECT_EQ(Values(*Editor("Shown")), (std::vector<std::string>{"False", "True"}));
    EXPECT_EQ(Values(*Editor("Align")).size(), 6u);
    // Components of the root whose class fits, the edited one included.
    EXPECT_EQ(Values(*Editor("Peer")), (std::vector<std::string>{"GadgetA", "GadgetB"}));
    EXPECT_EQ(Values(*Editor("OnPing")), (std::vector<std::string>{"PingHandler", "Other"}));
    EXPECT_TRUE(Values(*Editor("Size")).empty());
    EXPECT_TRUE(Editor("Tint")->GetAttributes().Contains(paValueList));
    EXPECT_FALSE(Editor("Size")->GetAttributes().Contains(paValueList));

    // Edit moves to the next value, from the last back to the first.
    auto align = Editor("Align");
    // Starts on the last alignment, so the first Edit wraps round to alNone and the second steps
    // on to alTop.
    align->SetValue("alClient");
    align->Edit();
    EXPECT_EQ(align->GetValue(), "alNone");
    align->Edit();
    EXPECT_EQ(align->GetValue(), "alTop");
}

// The set's own text is read-only; each element has a Boolean editor that writes back into the
// same set, and the style editor shows the result at once.
TEST_F(StandardEditors, SetsAreEditedElementByElement) {
    auto style = Editor("Style");
    EXPECT_EQ(style->GetValue(), "[]");
    EXPECT_TRUE(style->GetAttributes().Contains(paReadOnly));
    std::vector<std::unique_ptr<TPropertyEditor>> elements;
    style->GetProperties(
        [&](std::unique_ptr<TPropertyEditor> e) { elements.push_back(std::move(e)); });
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[1]->GetName(), "fsItalic");
    elements[1]->SetValue("True");
    elements[3]->SetValue("True");
    // Trace: [] gains fsItalic, then element 3 is added and removed again, leaving [fsItalic].
    // That makes three modifications, and the refused "maybe" below adds none.
    elements[3]->SetValue("false");
    EXPECT_EQ(style->GetValue(), "[fsItalic]");
    EXPECT_EQ(elements[1]->GetValue(), "True");
    EXPECT_THROW(elements[0]->SetValue("maybe"), EPropertyError);
    EXPECT_EQ(designer.modified, 3);
}

TEST_F(StandardEditors, NestedObjectsShowTheirClassAndPropertiesBelow) {
    auto inner = Editor("Inner");
    EXPECT_EQ(std::type_index(typeid(*inner)), std::type_index(typeid(TClassProperty)));
    EXPECT_EQ(inner->GetValue(), "(TAudioLineParameters)");
    std::vector<std::string> names;
    inner->GetProperties([&](std::unique_ptr<TPropertyEditor> e) {
        names.push_back(e->GetName());
        // The editor exists only inside this callback, so it is used here; the write lands in
        // a->Inner and still reaches the designer as one modification.
        if (e->GetName() == "Channels") e->SetValue("2");
    });
    EXPECT_EQ(names,
              (std::vector<std::string>{"Channels", "Frequency", "BitsPerSample", "OnChange"}));
    EXPECT_EQ(a->Inner->Channels(), 2);
    EXPECT_EQ(designer.modified, 1);
}

TEST_F(StandardEditors, SeveralSelectedObjectsAreEditedTogether) {
    a->Size = 5;
    // The values are 5 and the initial 3, so AllEqual is false until one SetValue writes 8 to
    // both. That single edit counts once, not once per object.
    auto size = Editor("Size", {a, b});
    EXPECT_FALSE(size->AllEqual());
    size->SetValue("8");
    EXPECT_EQ(a->Size, 8);
    EXPECT_EQ(b->Size, 8);
    EXPECT_TRUE(size->AllEqual());
    EXPECT_EQ(designer.modified, 1);

    // Objects of different classes share only what a common ancestor declares.
    std::vector<std::string> shared;
    for (auto& e : Editors({a, plain})) shared.push_back(e->GetName());
    EXPECT_EQ(shared, (std::vector<std::string>{"Name", "Tag"}));
}

// Editors that only tell which binding the lookup chose.
struct ByType : TPropertyEditor {
    using TPropertyEditor::TPropertyEditor;
};
struct ByClass : TPropertyEditor {
    using TPropertyEditor::TPropertyEditor;
};
struct ByName : TPropertyEditor {
    using TPropertyEditor::TPropertyEditor;
};
// Bound to the same type as ForPersistent but registered after it, so seeing this one for Peer
// shows that order breaks the tie.
struct Later : TPropertyEditor {
    using TPropertyEditor::TPropertyEditor;
};
struct ForPersistent : TPropertyEditor {
    using TPropertyEditor::TPropertyEditor;
};

struct Lookup : Fixture {
    // Runs even when an ASSERT ends the test early, so no binding or page is left for the tests
    // that follow.
    ~Lookup() override { vcl::design::Packages().Clear(); }
    // Finds the property through the instance's class, builds an editor for a selection of that
    // one object and returns the editor's dynamic type. The property must be published by that
    // class, as the lookup result is dereferenced directly.
    std::type_index Chosen(TPersistent* instance, const char* property) {
        const vcl::PropertyInfo* p = vcl::ClassOf(instance)->FindProperty(property);
        auto editor = CreatePropertyEditor(&designer, {instance}, *p);
        return typeid(*editor);
    }
};

TEST_F(Lookup, PrefersANamedPropertyThenAClassThenANearerTypeThenTheLaterBinding) {
    vcl::design::Packages().Clear();
    RegisterPropertyEditor(TypeInfoOf<int>(), ComponentClassOf<TGadget>(), "",
                           PropertyEditorClassOf<ByClass>());
    // Sits between the class binding and the plain type binding, so its win for Size cannot come
    // from being first or last. The lower-case "size" also shows that case is ignored in the name.
    RegisterPropertyEditor(TypeInfoOf<int>(), nullptr, "size", PropertyEditorClassOf<ByName>());
    RegisterPropertyEditor(TypeInfoOf<int>(), nullptr, "", PropertyEditorClassOf<ByType>());
    RegisterPropertyEditor(TypeInfoOf<TPersistent>(), nullptr, "",
                           PropertyEditorClassOf<ForPersistent>());
    RegisterPropertyEditor(TypeInfoOf<TAudioLineParameters>(), nullptr, "",
                           PropertyEditorClassOf<ByType>());
    RegisterPropertyEditor(TypeInfoOf<TPersistent>(), nullptr, "", PropertyEditorClassOf<Later>());

    EXPECT_EQ(Chosen(a, "Size"), std::type_index(typeid(ByName)));
    // Channels belongs to TAudioLineParameters, not TGadget: only the type binding fits.
    EXPECT_EQ(Chosen(a->Inner.get(), "Channels"), std::type_index(typeid(ByType)));
    // The exact class beats its ancestor, even one bound later.
    EXPECT_EQ(Chosen(a, "Inner"), std::type_index(typeid(ByType)));
    // A component reference is a TGadget, a TPersistent: of two equal
    // bindings the later one wins.
    EXPECT_EQ(Chosen(a, "Peer"), std::type_index(typeid(Later)));
    // Other types keep their standard editors.
    EXPECT_EQ(Chosen(a, "Align"), std::type_index(typeid(TEnumProperty)));
}

// The last argument is the index of the final array element, not a count: 0 for one class, 1 for
// two.
TEST_F(Lookup, RegistrationRefusesUndeclaredClassesAndKeepsPagesTogether) {
    vcl::design::Packages().Clear();
    const TComponentClass first[] = {ComponentClassOf<TGadget>()};
    const TComponentClass second[] = {ComponentClassOf<TPlainComponent>(),
                                      ComponentClassOf<TGadget>()};
    // The null entry makes the whole call fail: the valid class before it is not registered
    // either, and no page "Other" appears.
    const TComponentClass missing[] = {ComponentClassOf<TGadget>(), nullptr};
    RegisterComponents("Tools", first, 0);
    // Joins the existing page despite the different case, and the first spelling stays. TGadget is
    // already there, so only TPlainComponent is appended.
    RegisterComponents("tools", second, 1);
    EXPECT_THROW(RegisterComponents("Other", missing, 1), EComponentError);
    const auto& pages = vcl::design::Packages().Pages();
    // Must stop the test on failure, because pages[0] is read next.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].Name, "Tools");
    EXPECT_EQ(pages[0].Classes, (std::vector<TComponentClass>{first[0], second[0]}));
}

}  // namespace
