/*
 * Keeps the process-wide table of declared classes and gives access at run time to their
 * properties, fields and methods. Declarations enter through RegisterClassInfo; lookups by name or
 * type hand out ClassInfo pointers, whose searches climb the Parent() chain. A PropertyInfo reads
 * and writes one property of a given instance through stored accessors, and turns ordinal and
 * string values into text and back. One non-recursive mutex guards the table, so code holding it
 * must not call FindClass, Parent or InheritsFrom. Designer positions and the form tree hooks live
 * here too, outside that table.
 */
#include "vcl/published.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "valuetext.h"

namespace vcl {

std::string KindName(PropKind kind) {
    switch (kind) {
        case PropKind::Integer:
            return "integer";
        case PropKind::Boolean:
            return "boolean";
        case PropKind::Color:
            return "colour";
        case PropKind::Enumeration:
            return "enumeration";
        case PropKind::Set:
            return "set";
        case PropKind::String:
            return "string";
        case PropKind::Strings:
            return "string list";
        case PropKind::Component:
            return "component reference";
        case PropKind::Object:
            return "object";
        case PropKind::Event:
            return "event";
    }
    // Reached only by a value outside the cases above, so messages still get a usable word.
    return "value";
}

namespace {

// The mutex guards all three containers. ClassInfo objects are held by unique_ptr, so the pointers
// in the two maps and those handed to callers stay valid when the vector grows.
struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<ClassInfo>> classes;
    std::unordered_map<std::type_index, ClassInfo*> byType;
    // Undeclared dynamic types resolved to their nearest declared ancestor.
    std::unordered_map<std::type_index, const ClassInfo*> resolved;
};

// Never destroyed: classes are looked up until the very end of the program,
// including from destructors of static objects.
Registry& TheRegistry() {
    static Registry* registry = new Registry();
    return *registry;
}

// The kinds whose values travel as a 64-bit integer through GetOrd and SetOrd; a set travels as a
// bit mask.
bool IsOrdinal(PropKind k) {
    return k == PropKind::Integer || k == PropKind::Boolean || k == PropKind::Color ||
           k == PropKind::Enumeration || k == PropKind::Set;
}

}  // namespace

// ---- PropertyInfo -----------------------------------------------------------

void PropertyInfo::Refuse(const std::string& why) const {
    // The exception gets the full message and also the bare reason, so a handler can use the
    // reason without the property's name. Callers rely on this throwing: they go on to call the
    // accessor they have just found empty.
    throw EPropertyValueError("Property " + owner_->Name() + "." + name_ + ": " + why, why);
}

const ClassInfo* PropertyInfo::ValueClass() const {
    // Null for the other kinds, and also when the value's type has not been registered.
    if (kind_ != PropKind::Component && kind_ != PropKind::Object) return nullptr;
    return FindClass(valueType_);
}

std::int64_t PropertyInfo::GetOrd(TObject* instance) const {
    // Getters test only for the accessor, which is absent when the property is of another kind.
    // Setters test the kind first, because there a missing accessor on the right kind means that
    // the property is read-only.
    if (!getOrd_) Refuse("not an ordinal property");
    return getOrd_(instance);
}

void PropertyInfo::SetOrd(TObject* instance, std::int64_t value) const {
    if (!IsOrdinal(kind_)) Refuse("not an ordinal property");
    if (!setOrd_) Refuse("read-only");
    setOrd_(instance, value);
}

std::string PropertyInfo::GetString(TObject* instance) const {
    if (!getStr_) Refuse("not a string property");
    return getStr_(instance);
}

void PropertyInfo::SetString(TObject* instance, const std::string& value) const {
    if (kind_ != PropKind::String) Refuse("not a string property");
    if (!setStr_) Refuse("read-only");
    setStr_(instance, value);
}

std::vector<std::string> PropertyInfo::GetStrings(TObject* instance) const {
    if (!getStrings_) Refuse("not a string list property");
    return getStrings_(instance);
}

void PropertyInfo::SetStrings(TObject* instance, const std::vector<std::string>& value) const {
    if (kind_ != PropKind::Strings) Refuse("not a string list property");
    if (!setStrings_) Refuse("read-only");
    setStrings_(instance, value);
}

TObject* PropertyInfo::GetObject(TObject* instance) const {
    if (!getObj_) Refuse("not an object property");
    return getObj_(instance);
}

void PropertyInfo::SetObject(TObject* instance, TObject* value) const {
    // References to components and owned objects share this accessor. The value is not tested
    // here; Accepts answers separately whether it fits.
    if (kind_ != PropKind::Component && kind_ != PropKind::Object) Refuse("not an object property");
    if (!setObj_) Refuse("read-only");
    setObj_(instance, value);
}

// Without a stored test the answer is false, whatever the value.
bool PropertyInfo::Accepts(const TObject* value) const { return accepts_ && accepts_(value); }

std::any PropertyInfo::GetMethod(TObject* instance) const {
    if (!getMethod_) Refuse("not an event");
    return getMethod_(instance);
}

void PropertyInfo::SetMethod(TObject* instance, const std::any& method) const {
    if (kind_ != PropKind::Event) Refuse("not an event");
    if (!setMethod_) Refuse("read-only");
    setMethod_(instance, method);
}

bool PropertyInfo::MethodAssigned(TObject* instance) const {
    if (!methodAssigned_) Refuse("not an event");
    return methodAssigned_(instance);
}

// Compares inside the stored accessor, since two std::any values have no equality of their own.
bool PropertyInfo::HoldsMethod(TObject* instance, const std::any& method) const {
    if (!holdsMethod_) Refuse("not an event");
    return holdsMethod_(instance, method);
}

// Component references, events and string lists count as default when empty, with no declared
// default needed. Strings and ordinals need a declared one: without it the answer is false even
// for 0 or an empty string. An object property is never default as a whole.
bool PropertyInfo::IsDefault(TObject* instance) const {
    switch (kind_) {
        case PropKind::Component:
            return GetObject(instance) == nullptr;
        case PropKind::Event:
            return !MethodAssigned(instance);
        case PropKind::Strings:
            return GetStrings(instance).empty();
        case PropKind::Object:
            return false;
        case PropKind::String:
            return hasDefault_ && GetString(instance) == strDefault_;
        default:
            return hasDefault_ && GetOrd(instance) == ordDefault_;
    }
}

std::string PropertyInfo::GetText(TObject* instance) const {
    switch (kind_) {
        case PropKind::Boolean:
            return GetOrd(instance) ? "True" : "False";
        case PropKind::Integer:
        case PropKind::Color: {
            // A value with a known name is written as that name, any other as a plain number;
            // OrdinalOf reads both forms back.
            const std::int64_t v = GetOrd(instance);
            if (idents_)
                if (auto name = idents_->NameOf(v)) return *name;
            return IntToStr(v);
        }
        case PropKind::Enumeration:
            return names_->NameOf(static_cast<int>(GetOrd(instance)));
        case PropKind::Set: {
            const auto bits = static_cast<std::uint64_t>(GetOrd(instance));
            std::string text = "[";
            // Elements come out in ordinal order: bits 5 (binary 101) gives elements 0 and 2. The
            // bound of 64 keeps the shift within the width of the mask.
            for (int i = 0; i < names_->Count() && i < 64; ++i) {
                if (((bits >> i) & 1u) == 0) continue;
                // The text starts as "[", so a length above 1 means that an element has already
                // been written and a separator is due.
                if (text.size() > 1) text += ", ";
                text += names_->NameOf(i);
            }
            return text + "]";
        }
        case PropKind::String:
            return GetString(instance);
        default:
            // Refuse throws, so this branch needs no return value.
            Refuse("has no text form");
    }
}

namespace {

// The text as the form reader reads a value: one value and nothing after it.
// Throws EReadError on bad syntax.
valuetext::Value ReadWholeValue(const std::string& text, const std::string& prop) {
    static const std::string source = "value";
    valuetext::Lexer lex(text, source);
    valuetext::Value v = valuetext::ReadValue(lex, prop);
    // Without this test, anything following a complete value would be dropped silently and the
    // property set from the first part alone.
    if (lex.Peek().kind != valuetext::Tok::End)
        valuetext::Fail(source, lex.Line(), "text after the value");
    return v;
}

}  // namespace

// Reports failure by an empty result with the reason in why, rather than by throwing, so the
// caller decides how to raise it. On success why is left untouched.
std::optional<std::int64_t> PropertyInfo::OrdinalOf(const valuetext::Value& v,
                                                    std::string& why) const {
    using valuetext::Value;
    // Fills in why and yields the empty result, so that a branch can fail in a single return
    // statement.
    const auto expected = [&](const std::string& what) {
        why = what + " expected for a " + KindName(kind_) + " property";
        return std::nullopt;
    };
    switch (kind_) {
        case PropKind::Integer:
        case PropKind::Color: {
            // A number is taken as it stands; an identifier needs a name table that knows it, and
            // any other type of value is refused.
            if (v.type == Value::Integer) return v.number;
            if (v.type != Value::Ident) return expected("a number");
            if (idents_)
                if (auto named = idents_->ValueOf(v.text)) return named;
            why = QuotedExcerpt(v.text) + " is not a known value";
            return std::nullopt;
        }
        case PropKind::Boolean:
            if (v.type == Value::Ident && SameText(v.text, "True")) return 1;
            if (v.type == Value::Ident && SameText(v.text, "False")) return 0;
            return expected("True or False");
        case PropKind::Enumeration: {
            if (v.type != Value::Ident) return expected("an identifier");
            if (auto n = names_->ValueOf(v.text)) return n;
            why = QuotedExcerpt(v.text) + " is not a value of " + names_->TypeName();
            return std::nullopt;
        }
        case PropKind::Set: {
            if (v.type != Value::Set) return expected("a set");
            std::uint64_t bits = 0;
            for (const std::string& e : v.elements) {
                auto n = names_->ValueOf(e);
                // The mask has 64 bits, so an element numbered 64 or higher cannot be held and is
                // refused like an unknown name. One bad element rejects the whole set.
                if (!n || *n >= 64) {
                    why = QuotedExcerpt(e) + " is not an element of " + names_->TypeName();
                    return std::nullopt;
                }
                // Elements numbered 0 and 2 give 1 | 4 = 5. Naming an element twice changes
                // nothing, since its bit is merely set again.
                bits |= std::uint64_t{1} << *n;
            }
            return static_cast<std::int64_t>(bits);
        }
        default:
            why = "not an ordinal property";
            return std::nullopt;
    }
}

// Parses and checks the whole text before touching the instance, so text that is refused leaves
// the property as it was.
void PropertyInfo::SetText(TObject* instance, const std::string& text) const {
    const std::string t = Trim(text);
    switch (kind_) {
        case PropKind::Boolean:
        case PropKind::Integer:
        case PropKind::Color:
        case PropKind::Enumeration:
        case PropKind::Set: {
            std::string why;
            std::optional<std::int64_t> n;
            try {
                n = OrdinalOf(ReadWholeValue(t, name_), why);
            } catch (const EReadError&) {
                // A syntax error becomes a reason like those from OrdinalOf, so both end in the
                // same Refuse below. The message quotes the text as given, before trimming.
                why = QuotedExcerpt(text) + " is not a valid " + KindName(kind_) + " value";
            }
            if (!n) Refuse(why);
            // Called outside the try block, so an exception from the property's own setter reaches
            // the caller unchanged.
            return SetOrd(instance, *n);
        }
        case PropKind::String:
            // Strings take the original text, not the trimmed copy: blanks at either end are part
            // of the value.
            return SetString(instance, text);
        default:
            Refuse("has no text form");
    }
}

// ---- FieldInfo ----------------------------------------------------------------

void FieldInfo::Set(TObject* instance, TComponent* value) const {
    // The type test must come before the store, as set_ relies on a component that fits the field.
    if (!accepts_(value))
        throw EPropertyError("Field " + name_ + ": a " + value->ClassName() + " does not fit");
    set_(instance, value);
}

// ---- ClassInfo ----------------------------------------------------------------

ClassInfo::ClassInfo(std::string name, std::type_index type, std::optional<std::type_index> parent,
                     std::function<bool(const TObject*)> isInstance)
    : name_(std::move(name)),
      type_(type),
      parentType_(parent),
      isInstance_(std::move(isInstance)) {}

// Calls FindClass, which locks the registry until it returns; calling this with that mutex already
// held would deadlock.
const ClassInfo* ClassInfo::Parent() const {
    if (!parentResolved_) {
        // Resolved on first use: the parent may register after the child.
        if (parentType_) parent_ = FindClass(*parentType_);
        // The answer is final only if the parent was found or there is none to find. A parent that
        // is still unregistered is looked up again on the next call.
        parentResolved_ = parent_ != nullptr || !parentType_;
    }
    return parent_;
}

bool ClassInfo::InheritsFrom(const ClassInfo& other) const {
    // Starts at this class itself, so a class inherits from itself. Comparing addresses is enough
    // because the registry keeps one ClassInfo per type.
    for (const ClassInfo* c = this; c; c = c->Parent())
        if (c == &other) return true;
    return false;
}

// The nearest class wins, and within one class the latest declaration does, hence the backward
// walk. Properties() settles repeated names the same way, so the two must change together.
const PropertyInfo* ClassInfo::FindProperty(std::string_view name) const {
    for (const ClassInfo* c = this; c; c = c->Parent())
        for (auto it = c->props_.rbegin(); it != c->props_.rend(); ++it)
            if (SameText((*it)->Name(), std::string(name))) return it->get();
    return nullptr;
}

// Searches from this class towards the root, so a field hides one of the same name in an ancestor.
// Within a class the first declaration wins, unlike in FindProperty.
const FieldInfo* ClassInfo::FindField(std::string_view name) const {
    for (const ClassInfo* c = this; c; c = c->Parent())
        for (const auto& f : c->fields_)
            if (SameText(f->Name(), std::string(name))) return f.get();
    return nullptr;
}

const MethodInfo* ClassInfo::FindMethod(std::string_view name) const {
    for (const ClassInfo* c = this; c; c = c->Parent())
        for (const auto& m : c->methods_)
            if (SameText(m->Name(), std::string(name))) return m.get();
    return nullptr;
}

// Lists ancestors' properties first. A redeclared property takes over the place of the inherited
// one: a parent with A, B and a child with B, C give A, the child's B, C.
std::vector<const PropertyInfo*> ClassInfo::Properties() const {
    std::vector<const ClassInfo*> chain;
    for (const ClassInfo* c = this; c; c = c->Parent()) chain.push_back(c);
    std::vector<const PropertyInfo*> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const auto& p : (*it)->props_) {
            auto same = std::find_if(out.begin(), out.end(), [&](const PropertyInfo* q) {
                return SameText(q->Name(), p->Name());
            });
            if (same != out.end())
                *same = p.get();
            else
                out.push_back(p.get());
        }
    }
    return out;
}

// Ancestors' fields come first. Repeated names are not merged here, so the list can hold a field
// that FindField would not return.
std::vector<const FieldInfo*> ClassInfo::Fields() const {
    std::vector<const ClassInfo*> chain;
    for (const ClassInfo* c = this; c; c = c->Parent()) chain.push_back(c);
    std::vector<const FieldInfo*> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const auto& f : (*it)->fields_) out.push_back(f.get());
    return out;
}

// Same order as Fields(): from the root down, with repeated names kept.
std::vector<const MethodInfo*> ClassInfo::Methods() const {
    std::vector<const ClassInfo*> chain;
    for (const ClassInfo* c = this; c; c = c->Parent()) chain.push_back(c);
    std::vector<const MethodInfo*> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const auto& m : (*it)->methods_) out.push_back(m.get());
    return out;
}

// Finds which declared method, bound to instance, the event of object currently holds. The two may
// be different objects, such as a form and a control on it. Null means that the event is empty,
// that it holds something else, or that the property is not an event.
const MethodInfo* ClassInfo::MethodHeldBy(TObject* instance, const PropertyInfo& event,
                                          TObject* object) const {
    if (event.Kind() != PropKind::Event || !event.MethodAssigned(object)) return nullptr;
    for (const MethodInfo* m : Methods()) {
        // Only methods of the event's own signature are bound and compared; the others could not
        // have been assigned to it.
        if (m->Signature() != event.ValueType()) continue;
        if (event.HoldsMethod(object, m->Bind(instance))) return m;
    }
    return nullptr;
}

TComponent* ClassInfo::Create(TComponent* Owner) const {
    // Classes declared without a factory can still be looked up and inspected, but not created
    // here.
    if (!factory_) throw EComponentError("Class " + name_ + " cannot be created by name");
    return factory_(Owner);
}

// ---- Registry -------------------------------------------------------------------

ClassInfo& RegisterClassInfo(const std::string& name, std::type_index type,
                             std::optional<std::type_index> parent,
                             std::function<bool(const TObject*)> isInstance) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // Registering a type again under the same name is harmless: the existing entry is returned,
    // and the parent and instance test passed this time are ignored. A different name for the same
    // type is an error.
    if (auto it = r.byType.find(type); it != r.byType.end()) {
        if (!SameText(it->second->Name(), name))
            throw EComponentError("Class " + name + " is already registered as " +
                                  it->second->Name());
        return *it->second;
    }
    // Names must be unique under SameText, because FindClass returns the first match and would
    // hide a second one.
    for (const auto& c : r.classes)
        if (SameText(c->Name(), name))
            throw EComponentError("Class " + name + " is registered twice");
    r.classes.push_back(std::make_unique<ClassInfo>(name, type, parent, std::move(isInstance)));
    r.byType[type] = r.classes.back().get();
    // The new class may be a nearer ancestor of a type resolved earlier, or the first one for a
    // type resolved to null, so cached answers are dropped and worked out afresh.
    r.resolved.clear();
    return *r.classes.back();
}

const ClassInfo* FindClass(std::string_view name) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    for (const auto& c : r.classes)
        if (SameText(c->Name(), std::string(name))) return c.get();
    return nullptr;
}

// The throwing form of FindClass, for callers that cannot go on without the class.
const ClassInfo& GetClass(std::string_view name) {
    const ClassInfo* c = FindClass(name);
    if (!c) throw EComponentError("Class " + std::string(name) + " not found");
    return *c;
}

// Matches the exact type only; ClassOf is the one that falls back to an ancestor.
const ClassInfo* FindClass(std::type_index type) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.byType.find(type);
    return it == r.byType.end() ? nullptr : it->second;
}

const ClassInfo* ClassOf(const TObject* object) {
    if (object == nullptr) return nullptr;
    // The dynamic type of the object, not the static TObject, so that a descendant is found as
    // itself.
    const std::type_index type(typeid(*object));
    if (const ClassInfo* exact = FindClass(type)) return exact;
    // The pointers are copied under the lock and examined after it is released, because
    // InheritsFrom below can reach FindClass, which takes the same mutex.
    std::vector<ClassInfo*> candidates;
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        if (auto it = r.resolved.find(type); it != r.resolved.end()) return it->second;
        for (const auto& c : r.classes) candidates.push_back(c.get());
    }
    // The most derived declared class the object belongs to.
    const ClassInfo* best = nullptr;
    for (const ClassInfo* c : candidates) {
        if (!c->IsInstance(object)) continue;
        // Only a descendant replaces the current best, so registration order does not matter. For
        // an undeclared descendant of TComponent, TPersistent gives way to TComponent if seen
        // first, and does not displace it if seen later.
        if (best == nullptr || c->InheritsFrom(*best)) best = c;
    }
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // A null result is stored too, so a type with no declared ancestor is not searched for again
    // until the next registration clears the cache.
    r.resolved[type] = best;
    return best;
}

// Returns a copy in registration order; classes registered later do not appear in it.
std::vector<const ClassInfo*> RegisteredClasses() {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    std::vector<const ClassInfo*> out;
    for (const auto& c : r.classes) out.push_back(c.get());
    return out;
}

// ---- Designer positions -----------------------------------------------------------

namespace {

// Holds the designer positions of non-visual components and forgets a
// component's entry when the component is destroyed.
class DesignPositions : public TComponent {
public:
    DesignPositions() : TComponent(nullptr) {}

    std::pair<int, int> Get(const TComponent* c) const {
        // A component without an entry reads as 0, 0, and asking does not create an entry.
        auto it = positions_.find(c);
        return it == positions_.end() ? std::pair{0, 0} : it->second;
    }
    void Set(TComponent* c, std::optional<int> left, std::optional<int> top) {
        auto it = positions_.find(c);
        if (it == positions_.end()) {
            // 0, 0 is what Get reports anyway, so such a component needs neither an entry nor a
            // notification request.
            if (left.value_or(0) == 0 && top.value_or(0) == 0) return;
            // Asks for the call to Notification when the component is destroyed. Without it the
            // entry would outlive its key, and a new component at the same address would take over
            // the old position.
            FreeNotification(c);
            it = positions_.emplace(c, std::pair{0, 0}).first;
        }
        // Only the coordinate that was passed changes. Setting left to 40 on a component without
        // an entry first makes 0, 0 and then 40, 0.
        if (left) it->second.first = *left;
        if (top) it->second.second = *top;
    }

protected:
    void Notification(TComponent* c, TOperation op) override {
        TComponent::Notification(c, op);
        // Other operations, such as insertion, leave the stored position alone.
        if (op == opRemove) positions_.erase(c);
    }

private:
    std::unordered_map<const TComponent*, std::pair<int, int>> positions_;
};

// Never destroyed: components may outlive every static object.
DesignPositions& Positions() {
    static DesignPositions* positions = new DesignPositions();
    return *positions;
}

}  // namespace

int DesignLeft(const TComponent* component) { return Positions().Get(component).first; }
int DesignTop(const TComponent* component) { return Positions().Get(component).second; }
void SetDesignLeft(TComponent* component, int value) {
    Positions().Set(component, value, std::nullopt);
}
void SetDesignTop(TComponent* component, int value) {
    Positions().Set(component, std::nullopt, value);
}

// ---- Form tree hooks ----------------------------------------------------------------

namespace {

FormTreeHooks& Hooks() {
    // Built on first use, so the hooks can be set from static initialisers in other files whatever
    // order those run in.
    static FormTreeHooks hooks;
    return hooks;
}

}  // namespace

// Replaces the whole set of hooks at once. A reference obtained earlier from GetFormTreeHooks
// refers to the same object and so sees the new ones.
void SetFormTreeHooks(FormTreeHooks hooks) { Hooks() = std::move(hooks); }
const FormTreeHooks& GetFormTreeHooks() { return Hooks(); }

// ---- The roots of the tree --------------------------------------------------------

namespace {

const Published<TPersistent, void> persistentClass("TPersistent");

// The header of an object in a form file carries its name; Left and Top are the
// designer position of a component that is not a control.
const Published<TComponent, TPersistent> componentClass("TComponent", [](ClassDecl<TComponent>& c) {
    c.Property("Name", &TComponent::Name, &TComponent::SetName).NotStored();
    c.Property("Tag", &TComponent::Tag, &TComponent::SetTag, 0);
    // The position is not a member of TComponent, so small functions pass it on to the
    // DesignPositions store. The default of 0 matches what that store reports for a component
    // without an entry. A descendant that declares its own Left or Top replaces these in
    // FindProperty and Properties.
    c.Property(
         "Left", [](const TComponent& x) { return DesignLeft(&x); },
         [](TComponent& x, int v) { SetDesignLeft(&x, v); }, 0)
        .Hidden();
    c.Property(
         "Top", [](const TComponent& x) { return DesignTop(&x); },
         [](TComponent& x, int v) { SetDesignTop(&x, v); }, 0)
        .Hidden();
});

}  // namespace

}  // namespace vcl
