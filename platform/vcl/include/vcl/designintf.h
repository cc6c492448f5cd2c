// The design-time interface: property editors, palette registration, and the
// lookup by which a designer finds the editor of a property.
//
// A component unit's Register function calls RegisterComponents and
// RegisterPropertyEditor. Both reach the current registrar: by default the
// package registry that designers consult (vcl::design::Packages()); a host or
// a test may install its own (vcl::design::SetRegistrar).
//
// A designer shows the published properties of a selection through editors:
//
//   GetComponentProperties({component}, designer, [&](auto editor) { ... });
//
// Each editor edits one property of every selected object. The designer asks it
// for its attributes, its value text, its list of values and its
// sub-properties, and hands typed or chosen text to SetValue; the exceptions
// SetValue raises carry the message the designer shows. Editors report changes
// to the designer through the IDesigner hook (Modified).
//
// Thread: the GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/object.h"
#include "rtl/set.h"
#include "vcl/component.h"
#include "vcl/published.h"

// How a designer may present and change a property. The values are the bit
// positions of the attribute set.
enum TPropertyAttribute {
    paValueList,      // GetValues offers a list of values
    paSubProperties,  // GetProperties offers properties shown below this one
    paDialog,         // Edit opens a dialog of its own
    paMultiSelect,    // may be edited for several selected objects at once
    paAutoUpdate,     // SetValue after every keystroke, not only when done
    paSortList,       // the value list is to be shown sorted
    paReadOnly,       // the text cannot be typed in (a list may still offer values)
    paRevertable,     // may be reverted to an inherited value
};
using TPropertyAttributes = TSet<TPropertyAttribute>;

class TPropertyEditor;

// The value-text procedure of GetValues: called once per value, in order.
using TGetStrProc = std::function<void(const std::string& S)>;
// Receives the editors of GetProperties and GetComponentProperties, one per
// call, in the order of the properties; the procedure owns each editor.
using TGetPropEditProc = std::function<void(std::unique_ptr<TPropertyEditor> Prop)>;

// The objects that one editor edits (at least one).
using TDesignerSelections = std::vector<TPersistent*>;

// What editors need of the designer that hosts them.
class IDesigner {
public:
    virtual ~IDesigner() = default;
    // A property of the edited objects has changed through an editor.
    virtual void Modified() = 0;
    // The component being designed (the form): component references name its
    // components, events its published methods. May be nullptr.
    virtual TComponent* GetRoot() = 0;
};

// ---- Editors ------------------------------------------------------------------

// Edits the property Prop of every object in the selection. The selection's
// objects outlive the editor and all publish Prop (REQUIRES: not empty). The
// designer may be nullptr: Modified then reaches nobody.
class TPropertyEditor : public TObject {
public:
    TPropertyEditor(IDesigner* ADesigner, TDesignerSelections Selection,
                    const vcl::PropertyInfo& Prop);
    ~TPropertyEditor() override;

    // Called when the designer selects the property; nothing by default.
    virtual void Activate();
    // Whether every selected object holds the same value. By default true only
    // for a single object.
    virtual bool AllEqual();
    // The designer's default action (a double click): by default, with a value
    // list, the value that follows the current one (after the last, the first).
    virtual void Edit();
    // By default paRevertable, and paMultiSelect for properties that are
    // neither component references nor events.
    virtual TPropertyAttributes GetAttributes();
    // The longest text the designer lets the user type.
    virtual int GetEditLimit();
    // The property's name as the designer shows it.
    virtual std::string GetName();
    // Nothing by default.
    virtual void GetProperties(const TGetPropEditProc& Proc);
    // By default "(unknown)".
    virtual std::string GetValue();
    // Nothing by default.
    virtual void GetValues(const TGetStrProc& Proc);
    // Called once after construction, before any other operation; nothing by default.
    virtual void Initialize();
    // Sets the property from a text; nothing by default. Raises an Exception
    // whose message the designer shows when the text does not fit.
    virtual void SetValue(const std::string& Value);

    IDesigner* Designer() const { return designer_; }
    int PropCount() const { return static_cast<int>(selection_.size()); }
    // The Index-th edited object. REQUIRES: 0 <= Index < PropCount().
    TPersistent* GetComponent(int Index) const;
    const TDesignerSelections& Selection() const { return selection_; }
    const vcl::PropertyInfo& GetPropInfo() const { return *prop_; }

    // The property's value in the first selected object: the ordinal value of
    // an Integer, Boolean, Color, Enumeration or Set property; for a component
    // reference or a nested object, the object's address (0 for none).
    std::int64_t GetOrdValue() const;
    // The object that a component-reference or nested-object property of the
    // first selected object holds, as a T; nullptr when it holds none, one of
    // another class, or the property holds no object at all.
    template <class T>
    T* GetOrdValue() const {
        return dynamic_cast<T*>(GetObjValueAt(0));
    }
    std::int64_t GetOrdValueAt(int Index) const;
    // Writes an ordinal value to every selected object, then Modified.
    // Throws EPropertyError when the property refuses it.
    void SetOrdValue(std::int64_t Value);

    TObject* GetObjValueAt(int Index) const;
    // Writes a component reference to every selected object, then Modified.
    void SetObjValue(TObject* Value);

    std::string GetStrValue() const;
    std::string GetStrValueAt(int Index) const;
    // Writes a string to every selected object, then Modified.
    void SetStrValue(const std::string& Value);

    // Tells the designer that the property's value has changed.
    void Modified();

protected:
    // The property's text as a form file shows it, in the first object.
    std::string GetText() const;
    // Sets the property of every selected object from form-file text, then Modified.
    void SetText(const std::string& Value);

private:
    IDesigner* designer_;
    TDesignerSelections selection_;
    const vcl::PropertyInfo* prop_;
};

// Integer, Boolean, Color, Enumeration and Set properties; also the base of
// editors that read an object through GetOrdValue.
class TOrdinalProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    // Compares GetOrdValueAt of every selected object with the first.
    bool AllEqual() override;
    int GetEditLimit() override;
};

// Integers as decimal numbers (or their names where the type names values,
// e.g. DEFAULT_CHARSET; then those names are offered as a list).
class TIntegerProperty : public TOrdinalProperty {
public:
    using TOrdinalProperty::TOrdinalProperty;
    TPropertyAttributes GetAttributes() override;
    std::string GetValue() override;
    void GetValues(const TGetStrProc& Proc) override;
    void SetValue(const std::string& Value) override;
};

// Colours: a name (clRed) or a number, with the named colours as a list.
class TColorProperty : public TIntegerProperty {
public:
    using TIntegerProperty::TIntegerProperty;
    TPropertyAttributes GetAttributes() override;
};

// Enumerations: one of the type's value names, chosen from a sorted list.
class TEnumProperty : public TOrdinalProperty {
public:
    using TOrdinalProperty::TOrdinalProperty;
    TPropertyAttributes GetAttributes() override;
    std::string GetValue() override;
    void GetValues(const TGetStrProc& Proc) override;
    void SetValue(const std::string& Value) override;
};

// Booleans: False or True, in that order.
class TBoolProperty : public TEnumProperty {
public:
    using TEnumProperty::TEnumProperty;
    TPropertyAttributes GetAttributes() override;
    void GetValues(const TGetStrProc& Proc) override;
};

// Sets: the value reads [fsBold, fsItalic]; each element is a Boolean
// sub-property. The text itself cannot be typed.
class TSetProperty : public TOrdinalProperty {
public:
    using TOrdinalProperty::TOrdinalProperty;
    TPropertyAttributes GetAttributes() override;
    std::string GetValue() override;
    void GetProperties(const TGetPropEditProc& Proc) override;
};

// One element of a set property, as False or True.
class TSetElementProperty : public TPropertyEditor {
public:
    // REQUIRES: Prop is a Set property and 0 <= Element < its element count.
    TSetElementProperty(IDesigner* ADesigner, TDesignerSelections Selection,
                        const vcl::PropertyInfo& Prop, int Element);
    bool AllEqual() override;
    TPropertyAttributes GetAttributes() override;
    std::string GetName() override;
    std::string GetValue() override;
    void GetValues(const TGetStrProc& Proc) override;
    void SetValue(const std::string& Value) override;

private:
    bool Holds(int Index) const;
    int element_;
};

class TStringProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    bool AllEqual() override;
    std::string GetValue() override;
    void SetValue(const std::string& Value) override;
};

// String lists: shown as "(TStrings)"; not edited in a line.
class TStringsProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    TPropertyAttributes GetAttributes() override;
    std::string GetValue() override;
};

// Component references: the name of a component of the designer's root that
// fits the property's class, chosen from a sorted list; empty text clears it.
class TComponentProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    TPropertyAttributes GetAttributes() override;
    std::string GetValue() override;
    void GetValues(const TGetStrProc& Proc) override;
    // Throws EPropertyError "Invalid property value" for a name that the
    // root's components do not hold or whose class does not fit.
    void SetValue(const std::string& Value) override;
};

// Nested persistent objects: the value reads "(TClassName)"; the object's
// published properties are the sub-properties.
class TClassProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    // paMultiSelect and paSubProperties.
    TPropertyAttributes GetAttributes() override;
    // An editor per visible property that all held objects publish (see
    // GetComponentProperties); none when a selected object holds no object.
    void GetProperties(const TGetPropEditProc& Proc) override;
    std::string GetValue() override;
};

// Events: the name of a published method of the designer's root that fits the
// event, chosen from a sorted list; empty text unbinds it.
class TMethodProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    bool AllEqual() override;
    TPropertyAttributes GetAttributes() override;
    std::string GetValue() override;
    void GetValues(const TGetStrProc& Proc) override;
    // Throws EPropertyError "Invalid property value" for a name the root does
    // not publish with a fitting signature.
    void SetValue(const std::string& Value) override;
};

// ---- Registration -------------------------------------------------------------

// A component class, as the class registry declares it.
using TComponentClass = const vcl::ClassInfo*;
// The declaration of T (nullptr when T has none).
template <class T>
TComponentClass ComponentClassOf() {
    return vcl::FindClass(std::type_index(typeid(T)));
}

// The type of a property: the value type as vcl::PropertyInfo::ValueType gives
// it (the class for nested objects and component references).
using PTypeInfo = std::type_index;
template <class T>
PTypeInfo TypeInfoOf() {
    return std::type_index(typeid(T));
}

namespace vcl::design {
// The unqualified name of a C++ class ("TIntegerProperty").
std::string TypeName(const std::type_info& Type);
}  // namespace vcl::design

// An editor class: its name, its C++ type and how to make one.
struct TPropertyEditorClass {
    using Factory = std::function<std::unique_ptr<TPropertyEditor>(
        IDesigner* ADesigner, TDesignerSelections Selection, const vcl::PropertyInfo& Prop)>;
    std::string Name;
    std::type_index Type = typeid(void);
    Factory Create;
};
// The editor class E, named after its C++ class. E is constructible as
// TPropertyEditor is.
template <class E>
TPropertyEditorClass PropertyEditorClassOf() {
    static_assert(std::is_base_of_v<TPropertyEditor, E>);
    return TPropertyEditorClass{vcl::design::TypeName(typeid(E)), typeid(E),
                                [](IDesigner* d, TDesignerSelections s,
                                   const vcl::PropertyInfo& p) -> std::unique_ptr<TPropertyEditor> {
                                    return std::make_unique<E>(d, std::move(s), p);
                                }};
}

// Puts the classes ComponentClasses[0..ComponentClasses_High] on the palette
// page Page, in that order. Throws EComponentError for a nullptr class.
void RegisterComponents(const std::string& Page, const TComponentClass ComponentClasses[],
                        int ComponentClasses_High);
// Binds an editor to the properties of type PropertyType; ComponentClass
// (nullptr: any) and PropertyName (empty: any; ASCII case ignored) narrow the
// binding. A nested-object or component-reference binding applies to
// properties of that class and of its descendants.
void RegisterPropertyEditor(PTypeInfo PropertyType, TComponentClass ComponentClass,
                            const std::string& PropertyName,
                            const TPropertyEditorClass& EditorClass);

namespace vcl::design {

struct PalettePage {
    std::string Name;
    std::vector<TComponentClass> Classes;  // in registration order
};

struct EditorBinding {
    PTypeInfo PropertyType = typeid(void);
    TComponentClass ComponentClass = nullptr;
    std::string PropertyName;
    TPropertyEditorClass EditorClass;
};

// Where RegisterComponents and RegisterPropertyEditor go.
class Registrar {
public:
    virtual ~Registrar() = default;
    // Classes holds no nullptr.
    virtual void RegisterComponents(const std::string& Page,
                                    const std::vector<TComponentClass>& Classes) = 0;
    virtual void RegisterPropertyEditor(const EditorBinding& Binding) = 0;
};

// The registrations that designers use: palette pages and editor bindings.
class PackageRegistry : public Registrar {
public:
    // A page named again (ASCII case ignored) gets the new classes appended;
    // a class already on the page is not added twice.
    void RegisterComponents(const std::string& Page,
                            const std::vector<TComponentClass>& Classes) override;
    void RegisterPropertyEditor(const EditorBinding& Binding) override;

    // Pages in the order of their first registration.
    const std::vector<PalettePage>& Pages() const { return pages_; }
    const std::vector<EditorBinding>& Bindings() const { return bindings_; }

    // The editor class bound to Prop of Instance, or nullptr when no binding
    // applies. Of the bindings that apply, one naming the property wins over
    // one that does not, then one naming a component class, then one whose
    // type is nearer the property's class, then the one registered last.
    const TPropertyEditorClass* FindEditorClass(const vcl::PropertyInfo& Prop,
                                                const TObject* Instance) const;

    void Clear();

private:
    std::vector<PalettePage> pages_;
    std::vector<EditorBinding> bindings_;
};

// The registry of this program (lives until the program ends).
PackageRegistry& Packages();

// Installs the registrar that registrations reach (nullptr: Packages()) and
// returns the one installed before. The caller keeps Target alive while it
// is installed.
Registrar* SetRegistrar(Registrar* Target);

}  // namespace vcl::design

// ---- Lookup -------------------------------------------------------------------

// The editor for Prop of the selection: the registered one that applies to the
// first selected object (see PackageRegistry::FindEditorClass), else the
// standard editor of the property's kind. Initialize has been called.
std::unique_ptr<TPropertyEditor> CreatePropertyEditor(IDesigner* ADesigner,
                                                      TDesignerSelections Selection,
                                                      const vcl::PropertyInfo& Prop);

// Calls Proc with an editor for every visible property that all selected
// objects publish, in the first object's order of properties. Nothing for an
// empty selection.
void GetComponentProperties(const TDesignerSelections& Selection, IDesigner* ADesigner,
                            const TGetPropEditProc& Proc);
