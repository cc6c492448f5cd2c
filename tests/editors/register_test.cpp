/*
 * Checks what Register announces to the design-time environment, from two sides. The first test
 * swaps in a registrar that only records the calls and compares them in order; the second lets the
 * registration take effect and asks CreatePropertyEditor which editor it picks. Registrar and
 * package list are shared by the process, so each test restores or clears what it touched.
 */
#include "sample/register.h"

#include <gtest/gtest.h>

#include <string>
#include <typeindex>
#include <vector>

#include "fixtures.h"
#include "sample/editors.h"
#include "sample/params.h"
#include "sample/recorder.h"
#include "vcl/designintf.h"

namespace {

// Records every registration instead of performing it.
struct RecordingRegistrar : vcl::design::Registrar {
    struct Palette {
        std::string page;
        std::vector<std::string> classes;
    };
    std::vector<Palette> palettes;
    std::vector<vcl::design::EditorBinding> bindings;

    void RegisterComponents(const std::string& Page,
                            const std::vector<TComponentClass>& Classes) override {
        Palette p{Page, {}};
        // Keeps the names, which can be compared directly with the expected list in its order.
        for (TComponentClass c : Classes) p.classes.push_back(c->Name());
        palettes.push_back(p);
    }
    void RegisterPropertyEditor(const vcl::design::EditorBinding& Binding) override {
        bindings.push_back(Binding);
    }
};

// Installs a registrar for the life of the object.
struct Installed {
    // SetRegistrar returns the registrar it replaces; keeping it lets the destructor put it back
    // even when the scope is left by an exception.
    explicit Installed(vcl::design::Registrar* r) : previous(vcl::design::SetRegistrar(r)) {}
    ~Installed() { vcl::design::SetRegistrar(previous); }
    vcl::design::Registrar* previous;
};

TEST(Register, MakesOnePaletteCallAndTwoEditorBindingsDeviceFirst) {
    RecordingRegistrar recording;
    {
        // The inner scope ends before the checks, so a failing ASSERT, which returns from the
        // test, cannot leave the recorder installed.
        Installed installed(&recording);
        Register();
    }
    ASSERT_EQ(recording.palettes.size(), 1u);
    EXPECT_EQ(recording.palettes[0].page, "Varnex");
    EXPECT_EQ(recording.palettes[0].classes,
              (std::vector<std::string>{"TRecorder", "TFFT", "TWaveView", "TFingerprintView",
                                        "TSpectralView"}));

    ASSERT_EQ(recording.bindings.size(), 2u);
    const std::type_index types[] = {typeid(TWaveInDeviceID), typeid(TAudioLineParameters)};
    const std::type_index editors[] = {typeid(TWaveInDeviceIDProperty),
                                       typeid(TAudioLineParametersProperty)};
    const char* names[] = {"TWaveInDeviceIDProperty", "TAudioLineParametersProperty"};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& b = recording.bindings[i];
        EXPECT_EQ(b.PropertyType, types[i]) << i;
        // A null component class and an empty property name leave the binding open to every
        // component and property of the type.
        EXPECT_EQ(b.ComponentClass, nullptr) << i;
        EXPECT_EQ(b.PropertyName, "") << i;
        EXPECT_EQ(b.EditorClass.Type, editors[i]) << i;
        EXPECT_EQ(b.EditorClass.Name, names[i]) << i;
    }
}

// After Register the designer's lookup finds the editors for the recorder's
// properties, and for any other component's properties of those types.
TEST(Register, BindsTheEditorsForEveryComponentAndPropertyName) {
    // Removes earlier registrations, which would otherwise add to the single page expected below.
    vcl::design::Packages().Clear();
    Register();
    editors_test::CountingDesigner designer;
    TRecorder recorder(nullptr);
    editors_test::THolder holder(nullptr);
    struct Case {
        TPersistent* instance;
        const char* property;
        std::type_index editor;
    };
    // BufSize is the control case: its type has no binding from Register, so it must still get the
    // stock integer editor.
    const Case cases[] = {
        {&recorder, "Device", typeid(TWaveInDeviceIDProperty)},
        {&recorder, "Quality", typeid(TAudioLineParametersProperty)},
        {&holder, "Device", typeid(TWaveInDeviceIDProperty)},
        {&holder, "Quality", typeid(TAudioLineParametersProperty)},
        {&recorder, "BufSize", typeid(TIntegerProperty)},
    };
    for (const auto& c : cases) {
        const vcl::PropertyInfo* prop = vcl::ClassOf(c.instance)->FindProperty(c.property);
        ASSERT_NE(prop, nullptr) << c.property;
        auto editor = CreatePropertyEditor(&designer, {c.instance}, *prop);
        // Dereferencing inside typeid gives the class of the created editor, not the pointer's
        // declared base.
        EXPECT_EQ(std::type_index(typeid(*editor)), c.editor) << c.property;
    }
    const auto& pages = vcl::design::Packages().Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].Name, "Varnex");
    EXPECT_EQ(pages[0].Classes.size(), 5u);
    vcl::design::Packages().Clear();
}

}  // namespace
