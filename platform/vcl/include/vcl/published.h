// Published properties, published fields and methods, and the class registry.
//
// Every streamable class declares, once, in its .cpp, the properties it adds to
// those of its base class; the form file reader and writer, the defaults check
// and the designer's inspector all work from that one declaration:
//
//   const vcl::Published<TWaveView, TGraphicControl> TWaveView::published_(
//       "TWaveView", [](vcl::ClassDecl<TWaveView>& c) {
//           c.Property("Align", &TWaveView::GetAlign, &TWaveView::SetAlign, alNone);
//           c.Property("Source", &TWaveView::GetSource, &TWaveView::SetSource);
//           c.Property("Line", &TWaveView::FLine, &TWaveView::SetLine, TColor(0x00FF00));
//       });
//
// Defining the registrar as a static data member of the class (as above) lets
// the declaration name private getters and setters; a registrar at namespace
// scope works as well when they are public. The getter is a const or non-const
// member function without arguments, a data member, or a callable taking a
// `const T&`; the setter a member function with one argument, a data member,
// or a callable taking a `T&` and the value. The property's kind follows
// from the getter's value type:
//
//   bool                            Boolean        True / False
//   integral types                  Integer        decimal number
//   enum with IntIdentsOf(E)        Integer        name when it has one (DEFAULT_CHARSET)
//   TColor                          Color          name when it has one (clRed), else number
//   enum with EnumNamesOf(E)        Enumeration    identifier (alClient)
//   TSet<E>, E with EnumNamesOf     Set            [fsBold, fsItalic]
//   std::string                     String         'quoted text'
//   std::vector<std::string>,
//     TStringList*                  Strings        Lines.Strings = ('a' 'b')
//   P*, P derived from TComponent   Component      a reference by name (Source = Recorder1)
//   P*, P derived from TPersistent  Object         a nested object (Quality.Frequency = 22050)
//   TMethod<Sig>                    Event          a published method of the root (OnClick =
//   bCancelClick)
//
// A property without a default is always written; one with a default is written
// only when its value differs. Component references are written when set, events
// when bound, string lists when not empty, nested objects through their own
// properties. Lookups walk from the object's class to its ancestors; a subclass
// that declares a name again (republishing) replaces the ancestor's accessors
// but keeps the ancestor's place in the order of properties.
//
// Registration is explicit: each unit declares its classes in a function
// (RegisterClasses, or a class's RegisterClass) that the program, or the unit
// that builds on it, calls before forms are read or written. Calling it is also
// what links the unit's declarations into the program. TPersistent and
// TComponent are always registered.
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/method.h"
#include "rtl/set.h"
#include "rtl/stringlist.h"
#include "vcl/component.h"
#include "vcl/types.h"

namespace vcl {

namespace valuetext {
struct Value;
}

// A value that a property refuses; Reason() is the message without the
// property's name, for callers that name the property their own way.
class EPropertyValueError : public EPropertyError {
public:
    EPropertyValueError(const std::string& message, std::string reason)
        : EPropertyError(message), reason_(std::move(reason)) {}
    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

enum class PropKind {
    Integer,
    Boolean,
    Color,
    Enumeration,
    Set,
    String,
    Strings,
    Component,
    Object,
    Event
};

// The name of a kind, for messages ("integer", "set", ...).
std::string KindName(PropKind kind);

class ClassInfo;
template <class T>
class ClassDecl;

// One published property of one class. Accessors take the instance as a
// TObject*; REQUIRES: the instance belongs to the declaring class (or a
// descendant). Writers throw EPropertyValueError (an EPropertyError) for a
// read-only property, a value outside the type's range, or a value of the
// wrong class; a setter's own exceptions pass through.
class PropertyInfo {
public:
    const std::string& Name() const { return name_; }
    PropKind Kind() const { return kind_; }
    // The class whose declaration holds this property.
    const ClassInfo& Owner() const { return *owner_; }
    // The C++ type of the value: the pointee class for Component and Object
    // properties, TMethod<Sig> for events, the value type otherwise.
    std::type_index ValueType() const { return valueType_; }
    // Declared class of a Component or Object property; nullptr when the
    // class has no declaration or the property is of another kind.
    const ClassInfo* ValueClass() const;

    bool ReadOnly() const { return readOnly_; }
    // Whether the property is ever written to a form file.
    bool Stored() const { return stored_; }
    // Whether it is written for this instance (see ClassDecl::StoredWhen).
    bool StoredFor(TObject* instance) const {
        return stored_ && (!storedWhen_ || storedWhen_(instance));
    }
    // Whether a designer shows the property.
    bool Visible() const { return visible_; }
    bool HasDefault() const { return hasDefault_; }

    // Value names of an Enumeration property or element names of a Set one.
    const EnumNames* Names() const { return names_; }
    // Named values of an Integer or Color property, or nullptr.
    const IntIdents* Idents() const { return idents_; }

    // Integer, Boolean (0/1), Color, Enumeration (value index), Set (bit mask).
    std::int64_t GetOrd(TObject* instance) const;
    void SetOrd(TObject* instance, std::int64_t value) const;
    std::int64_t OrdDefault() const { return ordDefault_; }

    std::string GetString(TObject* instance) const;
    void SetString(TObject* instance, const std::string& value) const;
    const std::string& StringDefault() const { return strDefault_; }

    std::vector<std::string> GetStrings(TObject* instance) const;
    void SetStrings(TObject* instance, const std::vector<std::string>& value) const;

    // Component: the referenced component (or nullptr). Object: the nested
    // object; writing one copies it through the declared setter.
    TObject* GetObject(TObject* instance) const;
    void SetObject(TObject* instance, TObject* value) const;
    // Whether value could be stored in this Component or Object property.
    bool Accepts(const TObject* value) const;

    // Event: the bound method as a std::any holding the TMethod<Sig>.
    std::any GetMethod(TObject* instance) const;
    // Throws EPropertyError when the method's signature differs.
    void SetMethod(TObject* instance, const std::any& method) const;
    bool MethodAssigned(TObject* instance) const;
    // Whether the event holds exactly this bound method.
    bool HoldsMethod(TObject* instance, const std::any& method) const;

    // Whether a form file need not hold the value: equal to the default;
    // a nil reference; an unbound event; an empty string list. Always false
    // for Object properties (their own properties decide) and for properties
    // without a default.
    bool IsDefault(TObject* instance) const;

    // The value of an Integer, Boolean, Color, Enumeration, Set or String
    // property as a form file shows it (names where there are names; strings
    // unquoted) and the reverse; SetText accepts names or numbers where
    // GetText would give either, ignores ASCII letter case in names and throws
    // EPropertyError naming the property for text that does not fit.
    std::string GetText(TObject* instance) const;
    void SetText(TObject* instance, const std::string& text) const;
    // The ordinal that a value of the one value grammar (valuetext.h, inside the layer)
    // stands for in this ordinal property, or nullopt with why set to the
    // reason. Shared by SetText and the form reader.
    std::optional<std::int64_t> OrdinalOf(const valuetext::Value& v, std::string& why) const;

private:
    template <class T>
    friend class ClassDecl;
    friend class ClassInfo;
    PropertyInfo() : valueType_(typeid(void)) {}
    [[noreturn]] void Refuse(const std::string& why) const;

    std::string name_;
    PropKind kind_ = PropKind::Integer;
    const ClassInfo* owner_ = nullptr;
    std::type_index valueType_;
    bool readOnly_ = false;
    bool stored_ = true;
    bool visible_ = true;
    bool hasDefault_ = false;
    const EnumNames* names_ = nullptr;
    const IntIdents* idents_ = nullptr;
    std::int64_t ordDefault_ = 0;
    std::string strDefault_;

    std::function<bool(TObject*)> storedWhen_;
    std::function<std::int64_t(TObject*)> getOrd_;
    std::function<void(TObject*, std::int64_t)> setOrd_;
    std::function<std::string(TObject*)> getStr_;
    std::function<void(TObject*, const std::string&)> setStr_;
    std::function<std::vector<std::string>(TObject*)> getStrings_;
    std::function<void(TObject*, const std::vector<std::string>&)> setStrings_;
    std::function<TObject*(TObject*)> getObj_;
    std::function<void(TObject*, TObject*)> setObj_;
    std::function<bool(const TObject*)> accepts_;
    std::function<std::any(TObject*)> getMethod_;
    std::function<void(TObject*, const std::any&)> setMethod_;
    std::function<bool(TObject*)> methodAssigned_;
    std::function<bool(TObject*, const std::any&)> holdsMethod_;
};

// A published field: a pointer member of a form class that the form reader
// points at the owned component of the same name.
class FieldInfo {
public:
    const std::string& Name() const { return name_; }
    // The class the field points to.
    std::type_index ValueType() const { return valueType_; }
    bool Accepts(const TComponent* value) const { return accepts_(value); }
    TComponent* Get(TObject* instance) const { return get_(instance); }
    // Throws EPropertyError when value is not of the field's class.
    void Set(TObject* instance, TComponent* value) const;

private:
    template <class T>
    friend class ClassDecl;
    FieldInfo() : valueType_(typeid(void)) {}

    std::string name_;
    std::type_index valueType_;
    std::function<bool(const TComponent*)> accepts_;
    std::function<TComponent*(TObject*)> get_;
    std::function<void(TObject*, TComponent*)> set_;
};

// A published method: a member function that events can be bound to by name.
class MethodInfo {
public:
    const std::string& Name() const { return name_; }
    // typeid(TMethod<Sig>) of the event type the method fits.
    std::type_index Signature() const { return signature_; }
    // The method bound to instance, as a std::any holding TMethod<Sig>.
    // REQUIRES: instance belongs to the declaring class (or a descendant).
    std::any Bind(TObject* instance) const { return bind_(instance); }

private:
    template <class T>
    friend class ClassDecl;
    MethodInfo() : signature_(typeid(void)) {}

    std::string name_;
    std::type_index signature_;
    std::function<std::any(TObject*)> bind_;
};

using ComponentFactory = std::function<TComponent*(TComponent* Owner)>;

// Everything published about one class. Lives as long as the program.
class ClassInfo {
public:
    ClassInfo(std::string name, std::type_index type, std::optional<std::type_index> parent,
              std::function<bool(const TObject*)> isInstance);
    ClassInfo(const ClassInfo&) = delete;
    ClassInfo& operator=(const ClassInfo&) = delete;

    const std::string& Name() const { return name_; }
    std::type_index Type() const { return type_; }
    // The nearest declared ancestor, or nullptr for a root.
    const ClassInfo* Parent() const;
    bool InheritsFrom(const ClassInfo& other) const;
    bool IsInstance(const TObject* object) const { return isInstance_(object); }

    // The property, field or method of that name (ASCII case ignored) declared
    // here or by the nearest ancestor that declares it; nullptr when none.
    const PropertyInfo* FindProperty(std::string_view name) const;
    const FieldInfo* FindField(std::string_view name) const;
    const MethodInfo* FindMethod(std::string_view name) const;
    // All properties, ancestors' first, each name once (see republishing).
    std::vector<const PropertyInfo*> Properties() const;
    std::vector<const FieldInfo*> Fields() const;
    std::vector<const MethodInfo*> Methods() const;
    // Only this class's own declarations, in declaration order.
    const std::vector<std::unique_ptr<PropertyInfo>>& OwnProperties() const { return props_; }

    // The published method of this class (or an ancestor) that the event
    // property of object currently holds bound to instance; nullptr when none.
    const MethodInfo* MethodHeldBy(TObject* instance, const PropertyInfo& event,
                                   TObject* object) const;

    // Whether Create works: a TComponent class constructible from its owner,
    // or one given a factory.
    bool CanCreate() const { return static_cast<bool>(factory_); }
    // A new instance owned by Owner (the caller owns it when Owner is nullptr).
    // Throws EComponentError when the class cannot be created.
    TComponent* Create(TComponent* Owner) const;

private:
    template <class T>
    friend class ClassDecl;

    std::string name_;
    std::type_index type_;
    std::optional<std::type_index> parentType_;
    std::function<bool(const TObject*)> isInstance_;
    ComponentFactory factory_;
    std::vector<std::unique_ptr<PropertyInfo>> props_;
    std::vector<std::unique_ptr<FieldInfo>> fields_;
    std::vector<std::unique_ptr<MethodInfo>> methods_;
    mutable const ClassInfo* parent_ = nullptr;
    mutable bool parentResolved_ = false;
};

// The class registered under that name (ASCII case ignored), or nullptr.
const ClassInfo* FindClass(std::string_view name);
// As FindClass; throws EComponentError "Class TX not found" instead of nullptr.
const ClassInfo& GetClass(std::string_view name);
// The declaration of exactly that C++ type, or nullptr.
const ClassInfo* FindClass(std::type_index type);
// The declaration of the object's class, or of its nearest declared ancestor
// when its own class has none; nullptr when no ancestor is declared either.
const ClassInfo* ClassOf(const TObject* object);
// Every registered class, in registration order.
std::vector<const ClassInfo*> RegisteredClasses();

// Registers (or finds) the declaration of a C++ type. Throws EComponentError
// when another type already holds the name. Used by Published<>; call it
// directly only for classes declared without that registrar.
ClassInfo& RegisterClassInfo(const std::string& name, std::type_index type,
                             std::optional<std::type_index> parent,
                             std::function<bool(const TObject*)> isInstance);

// Where a non-visual component sits on its form in a designer, streamed as its
// Left and Top. Controls publish their own Left and Top, which take precedence.
int DesignLeft(const TComponent* component);
int DesignTop(const TComponent* component);
void SetDesignLeft(TComponent* component, int value);
void SetDesignTop(TComponent* component, int value);

// How components nest in a form file. The widget layer installs these (with
// its control classes, vcl::controls::RegisterClasses) so that the form reader
// and writer, which know no widgets, place controls on their parents. Without
// hooks, every component nests directly in the root.
struct FormTreeHooks {
    // Called by the reader after creating `child` inside the object `container`
    // (the root for top-level objects), before the child's properties are read.
    std::function<void(TComponent* child, TComponent* container)> setParent;
    // The components of root's form that the writer nests inside container, in
    // order. Without the hook: root's owned components for the root, none else.
    std::function<std::vector<TComponent*>(TComponent* container, TComponent* root)> children;
};
// Replaces the hooks; install them once, before forms are read or written.
void SetFormTreeHooks(FormTreeHooks hooks);
const FormTreeHooks& GetFormTreeHooks();

// ---- Declaration ------------------------------------------------------------

namespace detail {

template <class V>
struct IsTSet : std::false_type {};
template <class E>
struct IsTSet<TSet<E>> : std::true_type {
    using Element = E;
};

template <class V>
struct IsTMethod : std::false_type {};
template <class Sig>
struct IsTMethod<TMethod<Sig>> : std::true_type {};

template <class E>
concept HasEnumNames = std::is_enum_v<E> && requires(E e) {
    { EnumNamesOf(e) } -> std::convertible_to<const EnumNames&>;
};
template <class E>
concept HasIntIdents = std::is_enum_v<E> && requires(E e) {
    { IntIdentsOf(e) } -> std::convertible_to<const IntIdents&>;
};

template <class V>
constexpr bool IsComponentPtr = std::is_pointer_v<V>&&
    std::is_base_of_v<TComponent, std::remove_cv_t<std::remove_pointer_t<V>>>;
template <class V>
constexpr bool IsPersistentPtr =
    std::is_pointer_v<V>&&
        std::is_base_of_v<TPersistent, std::remove_cv_t<std::remove_pointer_t<V>>> &&
    !IsComponentPtr<V>;

template <class V>
constexpr PropKind KindOf() {
    if constexpr (std::is_same_v<V, bool>)
        return PropKind::Boolean;
    else if constexpr (std::is_same_v<V, TColor>)
        return PropKind::Color;
    else if constexpr (HasEnumNames<V>)
        return PropKind::Enumeration;
    else if constexpr (HasIntIdents<V>)
        return PropKind::Integer;
    else if constexpr (std::is_integral_v<V>)
        return PropKind::Integer;
    else if constexpr (IsTSet<V>::value)
        return PropKind::Set;
    else if constexpr (std::is_same_v<V, std::string>)
        return PropKind::String;
    else if constexpr (std::is_same_v<V, std::vector<std::string>> ||
                       std::is_same_v<V, TStringList*>)
        return PropKind::Strings;
    else if constexpr (IsComponentPtr<V>)
        return PropKind::Component;
    else if constexpr (IsPersistentPtr<V>)
        return PropKind::Object;
    else if constexpr (IsTMethod<V>::value)
        return PropKind::Event;
    else
        static_assert(sizeof(V) == 0, "this type cannot be published");
}

// Reads through a member function, a data member or a callable taking the object.
template <class T, class G>
decltype(auto) Get(T* object, G getter) {
    return std::invoke(getter, *object);
}

// Writes through a member function, a data member or a callable taking the
// object and the value.
template <class T, class S, class V>
void Put(T* object, S setter, V&& value) {
    if constexpr (std::is_member_object_pointer_v<S>)
        object->*setter = std::forward<V>(value);
    else
        std::invoke(setter, *object, std::forward<V>(value));
}

template <class P>
std::string TypeNameOf() {
    const ClassInfo* info = FindClass(std::type_index(typeid(P)));
    return info ? info->Name() : std::string(typeid(P).name());
}

}  // namespace detail

// Adds declarations to the ClassInfo of T. Obtained from Published<T, Base>.
template <class T>
class ClassDecl {
public:
    explicit ClassDecl(ClassInfo& info) : info_(info) {}

    // A read-only property: shown by a designer; streamed only when it is an
    // Object property (its own properties are written and read in place).
    template <class G>
    ClassDecl& Property(std::string name, G getter) {
        return Add<G, std::nullptr_t>(std::move(name), getter, nullptr, std::nullopt);
    }
    // A property without a default: always written.
    template <class G, class S>
    ClassDecl& Property(std::string name, G getter, S setter) {
        return Add<G, S>(std::move(name), getter, setter, std::nullopt);
    }
    // A property with a default: written only when its value differs.
    template <class G, class S, class D>
    ClassDecl& Property(std::string name, G getter, S setter, D defaultValue) {
        return Add<G, S>(std::move(name), getter, setter,
                         std::optional<Value<G>>(Value<G>(defaultValue)));
    }

    // Options for the property declared last.
    ClassDecl& NotStored() {
        Last().stored_ = false;
        return *this;
    }
    // Written to a form file only while the object meets the condition (a
    // control's Font only while it does not follow its parent's).
    template <class P>
    ClassDecl& StoredWhen(P condition) {
        Last().storedWhen_ = [condition](TObject* o) {
            return static_cast<bool>(condition(*Self(o)));
        };
        return *this;
    }
    ClassDecl& Hidden() {
        Last().visible_ = false;
        return *this;
    }

    // A published field: `Recorder1` of a form class.
    template <class C, class P>
    ClassDecl& Field(std::string name, P* C::*field) {
        static_assert(std::is_base_of_v<C, T> && std::is_base_of_v<TComponent, P>);
        auto f = std::unique_ptr<FieldInfo>(new FieldInfo());
        f->name_ = std::move(name);
        f->valueType_ = typeid(P);
        f->accepts_ = [](const TComponent* v) {
            return v == nullptr || dynamic_cast<const P*>(v) != nullptr;
        };
        f->get_ = [field](TObject* o) -> TComponent* { return Self(o)->*field; };
        f->set_ = [field](TObject* o, TComponent* v) { Self(o)->*field = dynamic_cast<P*>(v); };
        info_.fields_.push_back(std::move(f));
        return *this;
    }

    // A published method that events of the same signature can be bound to.
    template <class C, class R, class... A>
    ClassDecl& Method(std::string name, R (C::*method)(A...)) {
        static_assert(std::is_base_of_v<C, T>);
        auto m = std::unique_ptr<MethodInfo>(new MethodInfo());
        m->name_ = std::move(name);
        m->signature_ = typeid(TMethod<R(A...)>);
        m->bind_ = [method](TObject* o) -> std::any {
            return TMethod<R(A...)>(static_cast<C*>(Self(o)), method);
        };
        info_.methods_.push_back(std::move(m));
        return *this;
    }

    // How the registry creates the class (replaces the constructor default).
    ClassDecl& Factory(ComponentFactory factory) {
        info_.factory_ = std::move(factory);
        return *this;
    }

    ClassInfo& Info() { return info_; }

private:
    template <class G>
    using Value = std::remove_cvref_t<std::invoke_result_t<G, T&>>;

    static T* Self(TObject* o) { return static_cast<T*>(o); }
    static const T* Self(const TObject* o) { return static_cast<const T*>(o); }

    PropertyInfo& Last() {
        if (info_.props_.empty()) throw EComponentError("No property declared yet");
        return *info_.props_.back();
    }

    template <class G, class S>
    ClassDecl& Add(std::string name, G getter, S setter, std::optional<Value<G>> def);

    ClassInfo& info_;
};

// Registers T (a descendant of Base; Base void for a root) under a class name
// and runs the declaration function on it. Construct one per class, as a
// static local of the function that registers the unit's classes
// (RegisterClasses), so that a program registers what it calls for and
// registering twice does nothing. A TComponent class constructible from its
// owner gets a factory of its own.
template <class T, class Base>
class Published {
public:
    template <class F = std::nullptr_t>
    explicit Published(std::string className, F declare = nullptr) {
        static_assert(std::is_base_of_v<TObject, T>);
        std::optional<std::type_index> parent;
        if constexpr (!std::is_void_v<Base>) {
            static_assert(std::is_base_of_v<Base, T>, "Base must be a base class of T");
            parent = std::type_index(typeid(Base));
        }
        ClassInfo& info = RegisterClassInfo(className, typeid(T), parent, [](const TObject* o) {
            return dynamic_cast<const T*>(o) != nullptr;
        });
        ClassDecl<T> decl(info);
        if constexpr (std::is_base_of_v<TComponent, T> && !std::is_abstract_v<T> &&
                      std::is_constructible_v<T, TComponent*>) {
            // The owner frees what it owns; with no owner the caller does.
            decl.Factory([](TComponent* owner) -> TComponent* {
                T* made = new T(owner);
                if constexpr (TComponent::KeepsPlainNotification<T>())
                    made->MarkPlainNotification();
                return made;
            });
        }
        if constexpr (!std::is_null_pointer_v<F>) declare(decl);
        info_ = &info;
    }

    const ClassInfo& Info() const { return *info_; }

private:
    const ClassInfo* info_ = nullptr;
};

template <class T>
template <class G, class S>
ClassDecl<T>& ClassDecl<T>::Add(std::string name, G getter, S setter, std::optional<Value<G>> def) {
    using V = Value<G>;
    constexpr PropKind kind = detail::KindOf<V>();
    constexpr bool hasSetter = !std::is_null_pointer_v<S>;

    auto p = std::unique_ptr<PropertyInfo>(new PropertyInfo());
    PropertyInfo& pi = *p;
    pi.name_ = std::move(name);
    pi.kind_ = kind;
    pi.owner_ = &info_;
    pi.readOnly_ = !hasSetter;
    pi.hasDefault_ = def.has_value();

    if constexpr (kind == PropKind::Integer || kind == PropKind::Boolean ||
                  kind == PropKind::Color || kind == PropKind::Enumeration ||
                  kind == PropKind::Set) {
        pi.valueType_ = typeid(V);
        // Ordinal values travel as int64: a set as its bit mask, an enum as its index.
        auto toOrd = [](const V& v) -> std::int64_t {
            if constexpr (kind == PropKind::Set)
                return static_cast<std::int64_t>(v.Bits());
            else if constexpr (std::is_enum_v<V>)
                return static_cast<std::int64_t>(static_cast<std::underlying_type_t<V>>(v));
            else
                return static_cast<std::int64_t>(v);
        };
        if constexpr (kind == PropKind::Enumeration) pi.names_ = &EnumNamesOf(V{});
        if constexpr (kind == PropKind::Set)
            pi.names_ = &EnumNamesOf(typename detail::IsTSet<V>::Element{});
        if constexpr (kind == PropKind::Color || detail::HasIntIdents<V>)
            pi.idents_ = &IntIdentsOf(V{});
        if (def) pi.ordDefault_ = toOrd(*def);
        pi.getOrd_ = [getter, toOrd](TObject* o) { return toOrd(detail::Get(Self(o), getter)); };
        if constexpr (hasSetter) {
            pi.setOrd_ = [setter, &pi](TObject* o, std::int64_t x) {
                if constexpr (kind == PropKind::Set) {
                    const int count = pi.names_->Count();
                    if (count < 64 && (static_cast<std::uint64_t>(x) >> count) != 0)
                        pi.Refuse("set element out of range");
                    detail::Put(Self(o), setter, V::FromBits(static_cast<std::uint64_t>(x)));
                } else if constexpr (kind == PropKind::Boolean) {
                    if (x != 0 && x != 1) pi.Refuse("not a boolean");
                    detail::Put(Self(o), setter, x != 0);
                } else if constexpr (kind == PropKind::Enumeration) {
                    if (x < 0 || x >= pi.names_->Count()) pi.Refuse("value out of range");
                    detail::Put(Self(o), setter, static_cast<V>(x));
                } else if constexpr (std::is_enum_v<V>) {
                    using U = std::underlying_type_t<V>;
                    // A colour is any 32-bit pattern, written signed or unsigned.
                    if constexpr (kind == PropKind::Color) {
                        if (x < INT32_MIN || x > static_cast<std::int64_t>(UINT32_MAX))
                            pi.Refuse("value out of range");
                        detail::Put(Self(o), setter,
                                    static_cast<V>(
                                        static_cast<std::int32_t>(static_cast<std::uint32_t>(x))));
                    } else {
                        if (!std::in_range<U>(x)) pi.Refuse("value out of range");
                        detail::Put(Self(o), setter, static_cast<V>(static_cast<U>(x)));
                    }
                } else {
                    if (!std::in_range<V>(x)) pi.Refuse("value out of range");
                    detail::Put(Self(o), setter, static_cast<V>(x));
                }
            };
        }
    } else if constexpr (kind == PropKind::String) {
        pi.valueType_ = typeid(V);
        if (def) pi.strDefault_ = *def;
        pi.getStr_ = [getter](TObject* o) { return std::string(detail::Get(Self(o), getter)); };
        if constexpr (hasSetter)
            pi.setStr_ = [setter](TObject* o, const std::string& s) {
                detail::Put(Self(o), setter, s);
            };
    } else if constexpr (kind == PropKind::Strings) {
        pi.valueType_ = typeid(std::vector<std::string>);
        pi.hasDefault_ = false;
        if constexpr (std::is_same_v<V, TStringList*>) {
            pi.getStrings_ = [getter](TObject* o) {
                TStringList* list = detail::Get(Self(o), getter);
                return list ? list->Items() : std::vector<std::string>{};
            };
            // The list is changed in place; a setter, when given, is not needed.
            pi.readOnly_ = false;
            pi.setStrings_ = [getter](TObject* o, const std::vector<std::string>& lines) {
                TStringList* list = detail::Get(Self(o), getter);
                if (list == nullptr) return;
                list->Clear();
                for (const auto& s : lines) list->Add(s);
            };
        } else {
            pi.getStrings_ = [getter](TObject* o) {
                return std::vector<std::string>(detail::Get(Self(o), getter));
            };
            if constexpr (hasSetter)
                pi.setStrings_ = [setter](TObject* o, const std::vector<std::string>& v) {
                    detail::Put(Self(o), setter, v);
                };
        }
    } else if constexpr (kind == PropKind::Component || kind == PropKind::Object) {
        using P = std::remove_cv_t<std::remove_pointer_t<V>>;
        pi.valueType_ = typeid(P);
        pi.hasDefault_ = false;
        pi.accepts_ = [](const TObject* v) {
            return v == nullptr || dynamic_cast<const P*>(v) != nullptr;
        };
        pi.getObj_ = [getter](TObject* o) -> TObject* {
            return const_cast<P*>(static_cast<const P*>(detail::Get(Self(o), getter)));
        };
        if constexpr (hasSetter) {
            pi.setObj_ = [setter, &pi](TObject* o, TObject* v) {
                P* typed = dynamic_cast<P*>(v);
                if (v != nullptr && typed == nullptr)
                    pi.Refuse("a " + v->ClassName() + " is not a " + detail::TypeNameOf<P>());
                detail::Put(Self(o), setter, typed);
            };
        }
    } else if constexpr (kind == PropKind::Event) {
        pi.valueType_ = typeid(V);
        pi.hasDefault_ = false;
        pi.getMethod_ = [getter](TObject* o) -> std::any {
            return V(detail::Get(Self(o), getter));
        };
        pi.methodAssigned_ = [getter](TObject* o) {
            return V(detail::Get(Self(o), getter)).Assigned();
        };
        pi.holdsMethod_ = [getter](TObject* o, const std::any& m) {
            const V* held = std::any_cast<V>(&m);
            return held != nullptr && *held == V(detail::Get(Self(o), getter));
        };
        if constexpr (hasSetter) {
            pi.setMethod_ = [setter, &pi](TObject* o, const std::any& m) {
                if (!m.has_value()) return detail::Put(Self(o), setter, V());
                const V* typed = std::any_cast<V>(&m);
                if (typed == nullptr) pi.Refuse("the method does not fit the event");
                detail::Put(Self(o), setter, *typed);
            };
        }
    }
    info_.props_.push_back(std::move(p));
    return *this;
}

}  // namespace vcl
