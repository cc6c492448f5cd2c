/*
 * Supplies the property editors of a form designer and the registry that picks them.
 * GetComponentProperties walks the published properties that all selected objects share and has
 * CreatePropertyEditor make an editor for each, from a binding in PackageRegistry if one fits and
 * otherwise by the kind of property. An editor shows the value of the first selected object,
 * writes to all of them and then tells the designer through Modified. Values travel as text
 * through GetValue and SetValue. Set and class editors hand out further editors for their parts.
 */
#include "vcl/designintf.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "rtl/sysutils.h"

namespace {

bool IsOrdinal(vcl::PropKind k) {
    using vcl::PropKind;
    return k == PropKind::Integer || k == PropKind::Boolean || k == PropKind::Color ||
           k == PropKind::Enumeration || k == PropKind::Set;
}

bool HoldsObjects(vcl::PropKind k) {
    return k == vcl::PropKind::Component || k == vcl::PropKind::Object;
}

// Marked noreturn so that a caller can leave a variable unset on the failing branch, as
// TSetElementProperty::SetValue does.
[[noreturn]] void InvalidValue() { throw EPropertyError("Invalid property value"); }

// The value lists of the editors below, collected for Edit's cycling.
std::vector<std::string> ValuesOf(TPropertyEditor& editor) {
    std::vector<std::string> values;
    editor.GetValues([&](const std::string& s) { values.push_back(s); });
    return values;
}

}  // namespace

// ---- TPropertyEditor --------------------------------------------------------------

TPropertyEditor::TPropertyEditor(IDesigner* ADesigner, TDesignerSelections Selection,
                                 const vcl::PropertyInfo& Prop)
    : designer_(ADesigner), selection_(std::move(Selection)), prop_(&Prop) {
    // From here on every editor has at least one object, so index 0 can be read without a check.
    // Only a pointer to Prop is kept, so the property description must outlive the editor.
    if (selection_.empty()) throw EPropertyError("Property " + Prop.Name() + ": nothing selected");
}

TPropertyEditor::~TPropertyEditor() = default;

void TPropertyEditor::Activate() {}

// Values are not compared at this level, so only a single selection counts as equal; derived
// editors override this with a real comparison.
bool TPropertyEditor::AllEqual() { return PropCount() == 1; }

void TPropertyEditor::Edit() {
    if (!GetAttributes().Contains(paValueList)) return;
    const std::vector<std::string> values = ValuesOf(*this);
    if (values.empty()) return;
    const std::string current = GetValue();
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const std::string& v) { return SameText(v, current); });
    // Moves to the next value, wrapping from the last to the first and starting with the first if
    // the current text is not in the list. With False and True, a current True gives False.
    SetValue(it == values.end() || it + 1 == values.end() ? values.front() : *(it + 1));
}

TPropertyAttributes TPropertyEditor::GetAttributes() { return {paMultiSelect, paRevertable}; }

int TPropertyEditor::GetEditLimit() { return 255; }

std::string TPropertyEditor::GetName() { return prop_->Name(); }

void TPropertyEditor::GetProperties(const TGetPropEditProc&) {}

std::string TPropertyEditor::GetValue() { return "(unknown)"; }

void TPropertyEditor::GetValues(const TGetStrProc&) {}

void TPropertyEditor::Initialize() {}

void TPropertyEditor::SetValue(const std::string&) {}

TPersistent* TPropertyEditor::GetComponent(int Index) const {
    if (Index < 0 || Index >= PropCount())
        throw EListError("Selection index out of bounds (" + IntToStr(Index) + ")");
    return selection_[static_cast<std::size_t>(Index)];
}

std::int64_t TPropertyEditor::GetOrdValue() const { return GetOrdValueAt(0); }

// For object kinds the number is the address held, so equal numbers mean the same object. Kinds
// that are neither ordinal nor object, such as strings, throw.
std::int64_t TPropertyEditor::GetOrdValueAt(int Index) const {
    TPersistent* instance = GetComponent(Index);
    if (IsOrdinal(prop_->Kind())) return prop_->GetOrd(instance);
    if (HoldsObjects(prop_->Kind()))
        return static_cast<std::int64_t>(
            reinterpret_cast<std::intptr_t>(prop_->GetObject(instance)));
    throw EPropertyError("Property " + prop_->Name() + " has no ordinal value");
}

void TPropertyEditor::SetOrdValue(std::int64_t Value) {
    // One Modified follows all the writes, so the designer hears of one change however many
    // objects are selected.
    for (TPersistent* instance : selection_) prop_->SetOrd(instance, Value);
    Modified();
}

TObject* TPropertyEditor::GetObjValueAt(int Index) const {
    TPersistent* instance = GetComponent(Index);
    return HoldsObjects(prop_->Kind()) ? prop_->GetObject(instance) : nullptr;
}

void TPropertyEditor::SetObjValue(TObject* Value) {
    // Writing a nested object would hand it to the setter, which may adopt it.
    if (prop_->Kind() != vcl::PropKind::Component)
        throw EPropertyError("Property " + prop_->Name() + " is not a component reference");
    for (TPersistent* instance : selection_) prop_->SetObject(instance, Value);
    Modified();
}

std::string TPropertyEditor::GetStrValue() const { return GetStrValueAt(0); }

std::string TPropertyEditor::GetStrValueAt(int Index) const {
    return prop_->GetString(GetComponent(Index));
}

void TPropertyEditor::SetStrValue(const std::string& Value) {
    for (TPersistent* instance : selection_) prop_->SetString(instance, Value);
    Modified();
}

void TPropertyEditor::Modified() {
    if (designer_) designer_->Modified();
}

std::string TPropertyEditor::GetText() const { return prop_->GetText(GetComponent(0)); }

void TPropertyEditor::SetText(const std::string& Value) {
    for (TPersistent* instance : selection_) prop_->SetText(instance, Value);
    Modified();
}

// ---- Ordinal editors ------------------------------------------------------------

bool TOrdinalProperty::AllEqual() {
    const std::int64_t first = GetOrdValueAt(0);
    for (int i = 1; i < PropCount(); ++i)
        if (GetOrdValueAt(i) != first) return false;
    return true;
}

int TOrdinalProperty::GetEditLimit() { return 63; }

TPropertyAttributes TIntegerProperty::GetAttributes() {
    TPropertyAttributes a = TOrdinalProperty::GetAttributes();
    // A list is of use only where the integer type has named values, which are what GetValues
    // offers.
    if (GetPropInfo().Idents()) a.Include(paValueList);
    return a;
}

std::string TIntegerProperty::GetValue() { return GetText(); }

void TIntegerProperty::GetValues(const TGetStrProc& Proc) {
    if (const vcl::IntIdents* idents = GetPropInfo().Idents())
        for (const auto& e : idents->Entries()) Proc(e.name);
}

void TIntegerProperty::SetValue(const std::string& Value) { SetText(Value); }

TPropertyAttributes TColorProperty::GetAttributes() {
    return {paMultiSelect, paValueList, paRevertable};
}

TPropertyAttributes TEnumProperty::GetAttributes() {
    return {paMultiSelect, paValueList, paSortList, paRevertable};
}

std::string TEnumProperty::GetValue() { return GetText(); }

void TEnumProperty::GetValues(const TGetStrProc& Proc) {
    if (const vcl::EnumNames* names = GetPropInfo().Names())
        for (const std::string& n : names->Names()) Proc(n);
}

void TEnumProperty::SetValue(const std::string& Value) { SetText(Value); }

TPropertyAttributes TBoolProperty::GetAttributes() {
    return {paMultiSelect, paValueList, paRevertable};
}

void TBoolProperty::GetValues(const TGetStrProc& Proc) {
    Proc("False");
    Proc("True");
}

TPropertyAttributes TSetProperty::GetAttributes() {
    return {paMultiSelect, paSubProperties, paReadOnly, paRevertable};
}

std::string TSetProperty::GetValue() { return GetText(); }

void TSetProperty::GetProperties(const TGetPropEditProc& Proc) {
    const vcl::EnumNames* names = GetPropInfo().Names();
    if (!names) return;
    // One editor for each element, up to the 64 bits an ordinal value has. They are made here
    // directly and not by CreatePropertyEditor, so Initialize has to be called by hand.
    for (int i = 0; i < names->Count() && i < 64; ++i) {
        auto editor =
            std::make_unique<TSetElementProperty>(Designer(), Selection(), GetPropInfo(), i);
        editor->Initialize();
        Proc(std::move(editor));
    }
}

TSetElementProperty::TSetElementProperty(IDesigner* ADesigner, TDesignerSelections Selection,
                                         const vcl::PropertyInfo& Prop, int Element)
    : TPropertyEditor(ADesigner, std::move(Selection), Prop), element_(Element) {}

bool TSetElementProperty::Holds(int Index) const {
    // Element n is bit n of the ordinal value. For the value 6, binary 110, element 2 gives 6 >> 2
    // = 1 and is held, while element 0 gives 6 & 1 = 0 and is not.
    return ((static_cast<std::uint64_t>(GetOrdValueAt(Index)) >> element_) & 1u) != 0;
}

// Compares just this element: the values 5 and 4 differ in element 0 but agree on element 2.
bool TSetElementProperty::AllEqual() {
    for (int i = 1; i < PropCount(); ++i)
        if (Holds(i) != Holds(0)) return false;
    return true;
}

TPropertyAttributes TSetElementProperty::GetAttributes() { return {paMultiSelect, paValueList}; }

// Needs a property with element names; TSetProperty::GetProperties checks for them before it makes
// such an editor.
std::string TSetElementProperty::GetName() { return GetPropInfo().Names()->NameOf(element_); }

std::string TSetElementProperty::GetValue() { return Holds(0) ? "True" : "False"; }

void TSetElementProperty::GetValues(const TGetStrProc& Proc) {
    Proc("False");
    Proc("True");
}

void TSetElementProperty::SetValue(const std::string& Value) {
    const std::string t = Trim(Value);
    bool include;
    if (SameText(t, "True"))
        include = true;
    else if (SameText(t, "False"))
        include = false;
    else
        InvalidValue();
    const std::uint64_t bit = std::uint64_t{1} << element_;
    for (TPersistent* instance : Selection()) {
        // Each object's own bits are read and just one is changed, so objects whose sets differ
        // elsewhere keep those differences. For element 1, True turns 5 into 7 and False turns 7
        // into 5.
        const auto bits = static_cast<std::uint64_t>(GetPropInfo().GetOrd(instance));
        GetPropInfo().SetOrd(instance,
                             static_cast<std::int64_t>(include ? bits | bit : bits & ~bit));
    }
    Modified();
}

// ---- Strings ----------------------------------------------------------------------

bool TStringProperty::AllEqual() {
    const std::string first = GetStrValueAt(0);
    for (int i = 1; i < PropCount(); ++i)
        if (GetStrValueAt(i) != first) return false;
    return true;
}

std::string TStringProperty::GetValue() { return GetStrValue(); }

void TStringProperty::SetValue(const std::string& Value) { SetStrValue(Value); }

// Without paMultiSelect the editor is dropped by GetComponentProperties when more than one object
// is selected.
TPropertyAttributes TStringsProperty::GetAttributes() { return {paReadOnly, paRevertable}; }

std::string TStringsProperty::GetValue() { return "(TStrings)"; }

// ---- Component references ---------------------------------------------------------

TPropertyAttributes TComponentProperty::GetAttributes() {
    return {paMultiSelect, paValueList, paSortList, paRevertable};
}

// An empty text stands for no reference, and SetValue reads it the same way.
std::string TComponentProperty::GetValue() {
    auto* c = dynamic_cast<TComponent*>(GetObjValueAt(0));
    return c ? c->Name() : std::string();
}

void TComponentProperty::GetValues(const TGetStrProc& Proc) {
    TComponent* root = Designer() ? Designer()->GetRoot() : nullptr;
    if (!root) return;
    // The root is not among its own components, so it is offered apart from them. Unnamed
    // components are left out, since SetValue finds its target by name.
    if (!root->Name().empty() && GetPropInfo().Accepts(root)) Proc(root->Name());
    for (int i = 0; i < root->ComponentCount(); ++i) {
        TComponent* c = root->Components(i);
        if (!c->Name().empty() && GetPropInfo().Accepts(c)) Proc(c->Name());
    }
}

void TComponentProperty::SetValue(const std::string& Value) {
    const std::string name = Trim(Value);
    if (name.empty()) return SetObjValue(nullptr);
    TComponent* root = Designer() ? Designer()->GetRoot() : nullptr;
    if (!root) InvalidValue();
    // FindComponent looks only at what root owns, so root's own name is tested first. A name that
    // is unknown, or whose component the property does not accept, is refused before any object is
    // changed.
    TComponent* target = SameText(root->Name(), name) ? root : root->FindComponent(name);
    if (!target || !GetPropInfo().Accepts(target)) InvalidValue();
    SetObjValue(target);
}

// ---- Nested objects ---------------------------------------------------------------

TPropertyAttributes TClassProperty::GetAttributes() { return {paMultiSelect, paSubProperties}; }

// The objects held by the selected ones become a selection of their own. If one of them is
// missing, no sub-properties are offered at all, because a shared editor needs an object from
// each.
void TClassProperty::GetProperties(const TGetPropEditProc& Proc) {
    TDesignerSelections held;
    for (int i = 0; i < PropCount(); ++i) {
        auto* object = dynamic_cast<TPersistent*>(GetObjValueAt(i));
        if (!object) return;
        held.push_back(object);
    }
    GetComponentProperties(held, Designer(), Proc);
}

std::string TClassProperty::GetValue() {
    TObject* object = GetObjValueAt(0);
    if (!object) return "";
    // Looks up the actual class of the object, not the declared type of the property; an
    // unregistered class falls back to ClassName.
    const vcl::ClassInfo* cls = vcl::FindClass(std::type_index(typeid(*object)));
    return "(" + (cls ? cls->Name() : object->ClassName()) + ")";
}

// ---- Events -------------------------------------------------------------------------

namespace {

// The published method of root that the event of instance holds, or nullptr.
const vcl::MethodInfo* HeldMethod(IDesigner* designer, const vcl::PropertyInfo& event,
                                  TObject* instance) {
    TComponent* root = designer ? designer->GetRoot() : nullptr;
    const vcl::ClassInfo* rootClass = root ? vcl::ClassOf(root) : nullptr;
    return rootClass ? rootClass->MethodHeldBy(root, event, instance) : nullptr;
}

}  // namespace

// Compares method descriptions by address. Objects for which HeldMethod finds none all give
// nullptr and so count as equal.
bool TMethodProperty::AllEqual() {
    const vcl::MethodInfo* first = HeldMethod(Designer(), GetPropInfo(), GetComponent(0));
    for (int i = 1; i < PropCount(); ++i)
        if (HeldMethod(Designer(), GetPropInfo(), GetComponent(i)) != first) return false;
    return true;
}

TPropertyAttributes TMethodProperty::GetAttributes() {
    return {paMultiSelect, paValueList, paSortList, paRevertable};
}

std::string TMethodProperty::GetValue() {
    const vcl::MethodInfo* m = HeldMethod(Designer(), GetPropInfo(), GetComponent(0));
    return m ? m->Name() : std::string();
}

void TMethodProperty::GetValues(const TGetStrProc& Proc) {
    TComponent* root = Designer() ? Designer()->GetRoot() : nullptr;
    const vcl::ClassInfo* rootClass = root ? vcl::ClassOf(root) : nullptr;
    if (!rootClass) return;
    // Only methods whose signature is the event's own type are offered; SetValue makes the same
    // test on a name that was typed in.
    for (const vcl::MethodInfo* m : rootClass->Methods())
        if (m->Signature() == GetPropInfo().ValueType()) Proc(m->Name());
}

void TMethodProperty::SetValue(const std::string& Value) {
    // An empty name leaves method without a value, and that empty std::any is what SetMethod
    // receives. Otherwise the method is bound to root, where it was found, and not to the object
    // whose event it serves.
    const std::string name = Trim(Value);
    std::any method;
    if (!name.empty()) {
        TComponent* root = Designer() ? Designer()->GetRoot() : nullptr;
        const vcl::ClassInfo* rootClass = root ? vcl::ClassOf(root) : nullptr;
        const vcl::MethodInfo* m = rootClass ? rootClass->FindMethod(name) : nullptr;
        if (!m || m->Signature() != GetPropInfo().ValueType()) InvalidValue();
        method = m->Bind(root);
    }
    for (TPersistent* instance : Selection()) GetPropInfo().SetMethod(instance, method);
    Modified();
}

// ---- Registration -----------------------------------------------------------------

namespace vcl::design {

std::string TypeName(const std::type_info& Type) { return UnqualifiedTypeName(Type); }

// Page names are matched without regard to case, and the first spelling stays. A class already on
// the page is not added twice.
void PackageRegistry::RegisterComponents(const std::string& Page,
                                         const std::vector<TComponentClass>& Classes) {
    auto page = std::find_if(pages_.begin(), pages_.end(),
                             [&](const PalettePage& p) { return SameText(p.Name, Page); });
    if (page == pages_.end()) {
        pages_.push_back(PalettePage{Page, {}});
        // The push_back may move the vector's elements, so the iterator is taken again.
        page = pages_.end() - 1;
    }
    for (TComponentClass c : Classes)
        if (std::find(page->Classes.begin(), page->Classes.end(), c) == page->Classes.end())
            page->Classes.push_back(c);
}

void PackageRegistry::RegisterPropertyEditor(const EditorBinding& Binding) {
    // Bindings are appended and not merged, as FindEditorClass lets the later of two equal ones
    // win.
    bindings_.push_back(Binding);
}

namespace {

// How many steps from cls up to ancestor; -1 when ancestor is not one.
int Distance(const ClassInfo* cls, const ClassInfo* ancestor) {
    int steps = 0;
    for (const ClassInfo* c = cls; c; c = c->Parent(), ++steps)
        if (c == ancestor) return steps;
    return -1;
}

}  // namespace

const TPropertyEditorClass* PackageRegistry::FindEditorClass(const PropertyInfo& Prop,
                                                             const TObject* Instance) const {
    const ClassInfo* instanceClass = Instance ? ClassOf(Instance) : nullptr;
    const EditorBinding* best = nullptr;
    std::tuple<bool, bool, int, std::size_t> bestRank{};
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        const EditorBinding& b = bindings_[i];
        int distance = 0;
        // The same type fits at distance 0. Otherwise only object properties can match, through a
        // binding for an ancestor of the property's class.
        if (b.PropertyType != Prop.ValueType()) {
            if (!HoldsObjects(Prop.Kind())) continue;
            // A direct parent is at distance 1, its parent at 2. A type without a registered class
            // gives -1 and so does not match.
            distance = Distance(Prop.ValueClass(), FindClass(b.PropertyType));
            if (distance < 0) continue;
        }
        if (b.ComponentClass && (!instanceClass || !instanceClass->InheritsFrom(*b.ComponentClass)))
            continue;
        if (!b.PropertyName.empty() && !SameText(b.PropertyName, Prop.Name())) continue;
        // Tuples compare from left to right: a binding for a property name beats one without, then
        // one for a component class, then the nearest type, then the latest registration. The
        // distance is negated so that nearer is greater, as 0 > -1 > -2. A named binding at
        // distance 3 still beats an unnamed one at 0.
        const std::tuple<bool, bool, int, std::size_t> rank{
            !b.PropertyName.empty(), b.ComponentClass != nullptr, -distance, i};
        if (!best || rank > bestRank) {
            best = &b;
            bestRank = rank;
        }
    }
    // Points into bindings_, so the result is valid only until the next registration or Clear.
    return best ? &best->EditorClass : nullptr;
}

void PackageRegistry::Clear() {
    pages_.clear();
    bindings_.clear();
}

// Never destroyed: editor factories may live in a loaded library's code, which
// must not be called after that library's own teardown.
PackageRegistry& Packages() {
    static PackageRegistry* registry = new PackageRegistry();
    return *registry;
}

namespace {
Registrar* installed = nullptr;
}

Registrar* SetRegistrar(Registrar* Target) {
    // The result is not null even if nothing was installed, so a caller can pass it back later to
    // restore the earlier target. Passing nullptr goes back to Packages(). The target is not owned
    // and must stay alive while it is installed.
    Registrar* previous = installed ? installed : &Packages();
    installed = Target;
    return previous;
}

static Registrar& Current() { return installed ? *installed : Packages(); }

}  // namespace vcl::design

void RegisterComponents(const std::string& Page, const TComponentClass ComponentClasses[],
                        int ComponentClasses_High) {
    std::vector<TComponentClass> classes;
    // ComponentClasses_High is the last index, not the count: 1 means two classes and -1 none. All
    // are checked before the registrar is called, so a bad entry registers nothing.
    for (int i = 0; i <= ComponentClasses_High; ++i) {
        if (!ComponentClasses[i])
            throw EComponentError("RegisterComponents: class " + IntToStr(i) + " of page " + Page +
                                  " is not declared");
        classes.push_back(ComponentClasses[i]);
    }
    vcl::design::Current().RegisterComponents(Page, classes);
}

void RegisterPropertyEditor(PTypeInfo PropertyType, TComponentClass ComponentClass,
                            const std::string& PropertyName,
                            const TPropertyEditorClass& EditorClass) {
    // CreatePropertyEditor calls Create without testing it, so an empty one is refused here.
    if (!EditorClass.Create)
        throw EComponentError("RegisterPropertyEditor: " + EditorClass.Name + " cannot be created");
    vcl::design::Current().RegisterPropertyEditor(
        vcl::design::EditorBinding{PropertyType, ComponentClass, PropertyName, EditorClass});
}

// ---- Lookup -------------------------------------------------------------------------

std::unique_ptr<TPropertyEditor> CreatePropertyEditor(IDesigner* ADesigner,
                                                      TDesignerSelections Selection,
                                                      const vcl::PropertyInfo& Prop) {
    using vcl::PropKind;
    if (Selection.empty()) throw EPropertyError("Property " + Prop.Name() + ": nothing selected");
    std::unique_ptr<TPropertyEditor> editor;
    // Only the first selected object decides the choice, and the search is made in Packages(),
    // whichever registrar is installed at the time.
    if (const TPropertyEditorClass* cls =
            vcl::design::Packages().FindEditorClass(Prop, Selection.front())) {
        editor = cls->Create(ADesigner, std::move(Selection), Prop);
    } else {
        switch (Prop.Kind()) {
            case PropKind::Integer:
                editor = std::make_unique<TIntegerProperty>(ADesigner, std::move(Selection), Prop);
                break;
            case PropKind::Boolean:
                editor = std::make_unique<TBoolProperty>(ADesigner, std::move(Selection), Prop);
                break;
            case PropKind::Color:
                editor = std::make_unique<TColorProperty>(ADesigner, std::move(Selection), Prop);
                break;
            case PropKind::Enumeration:
                editor = std::make_unique<TEnumProperty>(ADesigner, std::move(Selection), Prop);
                break;
            case PropKind::Set:
                editor = std::make_unique<TSetProperty>(ADesigner, std::move(Selection), Prop);
                break;
            case PropKind::String:
                editor = std::make_unique<TStringProperty>(ADesigner, std::move(Selection), Prop);
                break;
            case PropKind::Strings:
                editor = std::make_unique<TStringsProperty>(ADesigner, std::move(Selection), Prop);
                break;
            case PropKind::Component:
                editor =
                    std::make_unique<TComponentProperty>(ADesigner, std::move(Selection), Prop);
                break;
            case PropKind::Object:
                editor = std::make_unique<TClassProperty>(ADesigner, std::move(Selection), Prop);
                break;
            case PropKind::Event:
                editor = std::make_unique<TMethodProperty>(ADesigner, std::move(Selection), Prop);
                break;
        }
    }
    // Runs for registered and built-in editors alike, once the object is complete and before the
    // caller sees it.
    editor->Initialize();
    return editor;
}

void GetComponentProperties(const TDesignerSelections& Selection, IDesigner* ADesigner,
                            const TGetPropEditProc& Proc) {
    if (Selection.empty() || !Selection.front()) return;
    const vcl::ClassInfo* cls = vcl::ClassOf(Selection.front());
    if (!cls) return;
    for (const vcl::PropertyInfo* p : cls->Properties()) {
        if (!p->Visible()) continue;
        // Accessors are shared only where one declaration serves every object.
        const bool shared =
            std::all_of(Selection.begin() + 1, Selection.end(), [&](TPersistent* o) {
                const vcl::ClassInfo* c = o ? vcl::ClassOf(o) : nullptr;
                // The same name is not enough: both classes must reach the same declaration. Two
                // classes that inherit a property from a common base share it, while two that each
                // declare their own under one name do not. With one object selected there is
                // nothing to compare, so each visible property passes.
                return c && c->FindProperty(p->Name()) == p;
            });
        if (!shared) continue;
        auto editor = CreatePropertyEditor(ADesigner, Selection, *p);
        // The attributes can only be asked of a finished editor, so one that cannot handle several
        // objects is made and then thrown away.
        if (Selection.size() > 1 && !editor->GetAttributes().Contains(paMultiSelect)) continue;
        Proc(std::move(editor));
    }
}
