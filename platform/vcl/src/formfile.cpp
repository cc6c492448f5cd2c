/*
 * Turns the text of a form into live components and live components back into text. Reading has
 * two stages: Parser builds a tree of ObjectNode from the whole text, then Reader walks that tree,
 * creates or reuses components under the root and sets their published properties. References to
 * components wait until the tree is done, since a name may appear before its object does. If
 * reading fails, Reader takes back the components, fields and loading flags it set. Writer goes
 * the other way and leaves out values that need no line, such as defaults.
 */
#include "vcl/formfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "valuetext.h"
#include "vcl/published.h"
#include "win/replacefile.h"

namespace vcl {

namespace {

// ---- Syntax -------------------------------------------------------------------

using namespace valuetext;

// One "name = value" line. The name keeps its dots, so Font.Size stays a single string until
// ReadProperty splits it.
struct PropLine {
    std::string name;
    Value value;
    int line = 1;
};

// Properties and children sit in separate lists, so their relative order in the text is not kept.
// An empty name means the object was written without one.
struct ObjectNode {
    std::string name;
    std::string className;
    int line = 1;
    std::vector<PropLine> props;
    std::vector<ObjectNode> children;
};

// Recursive descent with one token of lookahead. The source name is held by reference and must
// outlive the parser.
class Parser {
public:
    Parser(std::string_view text, const std::string& source)
        : lex_(text, source), source_(source) {}

    ObjectNode ParseForm() {
        ObjectNode root = ParseObject(0);
        if (lex_.Peek().kind != Tok::End) Fail(source_, lex_.Line(), "text after the final 'end'");
        return root;
    }

private:
    // The root has depth 0 and the test is "greater than", so depth 64 is accepted and 65 fails.
    // This bounds the recursion here and in Reader, which follows the same tree.
    static constexpr int kMaxDepth = 64;

    // Reads from 'object' through the matching 'end'. "object Button1: TButton" gives name Button1
    // and class TButton; "object TButton" gives the class alone. The colon after the first
    // identifier decides which of the two it was.
    ObjectNode ParseObject(int depth) {
        if (depth > kMaxDepth) Fail(source_, lex_.Line(), "objects nested too deeply");
        Token head = lex_.Next();
        if (head.kind != Tok::Ident || !SameText(head.text, "object"))
            Fail(source_, head.line, "'object' expected" + Found(head));
        ObjectNode node;
        node.line = head.line;
        Token first = lex_.Next();
        if (first.kind != Tok::Ident || first.text.find('.') != std::string::npos)
            Fail(source_, first.line, "object name expected" + Found(first));
        if (IsSymbol(lex_.Peek(), ":")) {
            lex_.Next();
            Token cls = lex_.Next();
            if (cls.kind != Tok::Ident || cls.text.find('.') != std::string::npos)
                Fail(source_, cls.line, "class name expected" + Found(cls));
            node.name = first.text;
            node.className = cls.text;
        } else {
            node.className = first.text;
        }
        while (true) {
            const Token& t = lex_.Peek();
            if (t.kind == Tok::End)
                Fail(source_, t.line, "'end' expected for object " + Label(node));
            if (t.kind != Tok::Ident) Fail(source_, t.line, "property name expected" + Found(t));
            // Keywords are compared without regard to case and tested before the property branch,
            // so a property cannot be called End or Object.
            if (SameText(t.text, "end")) {
                lex_.Next();
                return node;
            }
            if (SameText(t.text, "object")) {
                node.children.push_back(ParseObject(depth + 1));
                continue;
            }
            if (SameText(t.text, "inherited") || SameText(t.text, "inline"))
                Fail(source_, t.line, QuotedExcerpt(t.text) + " objects are not supported");
            PropLine p;
            Token name = lex_.Next();
            p.name = name.text;
            p.line = name.line;
            Token eq = lex_.Next();
            if (!IsSymbol(eq, "="))
                Fail(source_, eq.line, "'=' expected after " + p.name + Found(eq));
            // A value starts on the line of its name; what follows on the next
            // line belongs to the next property (or is the 'end').
            if (lex_.Peek().kind == Tok::End || lex_.Peek().line != eq.line)
                Fail(source_, eq.line, "property " + p.name + ": value expected");
            p.value = ReadValue(lex_, p.name);
            node.props.push_back(std::move(p));
        }
    }

    // The class name stands in for a missing object name in error messages.
    static std::string Label(const ObjectNode& n) { return n.name.empty() ? n.className : n.name; }

    Lexer lex_;
    const std::string& source_;
};

// ---- Reading --------------------------------------------------------------------

struct PendingReference {
    // The object that holds the property. It can be a nested object rather than a component,
    // because ReadProperty may have walked down a dotted path.
    TObject* instance;
    const PropertyInfo* prop;
    std::string target;
    // The dotted name as written in the form, kept for error messages along with the line.
    std::string path;
    int line;
};

// Serves a single read: the vectors below record what was created, marked as loading or set, and
// Undo relies on them. Neither the root nor the source name is owned.
class Reader {
public:
    Reader(TComponent* root, const std::string& source) : root_(root), source_(source) {}

    // The class check comes before the try block, so a form for another class leaves the root
    // untouched. Inside it the order matters: the components must exist before references can be
    // resolved, and fields are filled last.
    void Read(const ObjectNode& form) {
        CheckRootClass(form);
        // The flag goes up before the first setter runs and stays up until Loaded, so that setters
        // can tell loading from ordinary changes.
        root_->SetLoading(true);
        try {
            if (!form.name.empty()) {
                try {
                    root_->SetName(form.name);
                } catch (const Exception& e) {
                    Fail(source_, form.line, e.what());
                }
            }
            ReadBody(root_, form);
            ResolveReferences();
            AssignFields();
        } catch (...) {
            // Values already assigned to the root, or to components that existed before the read,
            // are not put back by this.
            Undo();
            throw;
        }
        // Reached only when the whole form was read. Containers come before the components inside
        // them, in the order of the text, and the root is told last. An exception thrown from here
        // on no longer leads to Undo.
        for (TComponent* c : loaded_) c->Loaded();
        root_->Loaded();
    }

private:
    // With a registered class the root may also be of a derived class. An unregistered name has to
    // match the root's own class name, ignoring case.
    void CheckRootClass(const ObjectNode& form) {
        const ClassInfo* named = FindClass(form.className);
        const bool fits =
            named ? named->IsInstance(root_) : SameText(form.className, root_->ClassName());
        if (!fits)
            Fail(source_, form.line,
                 "the form holds a " + form.className + ", not a " + root_->ClassName());
    }

    // A component gets its own properties before its children are read, so children meet a
    // container that is already set up.
    void ReadBody(TComponent* component, const ObjectNode& node) {
        const ClassInfo* cls = ClassOf(component);
        for (const PropLine& p : node.props) ReadProperty(component, cls, p);
        for (const ObjectNode& child : node.children) ReadChild(component, child);
    }

    // A named component that the root already owns, for instance one made in its constructor, is
    // filled in place. Otherwise a new one is created.
    void ReadChild(TComponent* container, const ObjectNode& node) {
        const ClassInfo* cls = FindClass(node.className);
        if (!cls) Fail(source_, node.line, "class " + node.className + " not found");
        // Without this test a second Button1 would be found by FindComponent below and would
        // overwrite the first. Names are lowered first, so Button1 and BUTTON1 clash as well.
        if (!node.name.empty() && !names_.insert(AnsiLowerCase(node.name)).second)
            Fail(source_, node.line, "a component named " + node.name + " appears twice");

        TComponent* component = node.name.empty() ? nullptr : root_->FindComponent(node.name);
        if (component) {
            if (!cls->IsInstance(component))
                Fail(source_, node.line,
                     "component " + node.name + " exists already as a " + component->ClassName());
        } else {
            if (!cls->CanCreate())
                Fail(source_, node.line, "class " + node.className + " cannot be created");
            try {
                // The owner is the root at whatever depth the object stands, which is what lets
                // FindComponent on the root find it later. The visual container is set separately
                // by the hook.
                component = cls->Create(root_);
            } catch (const Exception& e) {
                Fail(source_, node.line, "creating " + node.className + ": " + e.what());
            }
            // Recorded before the name is set, so that a rejected name still gets the component
            // freed in Undo.
            created_.push_back(component);
            try {
                component->SetName(node.name);
            } catch (const Exception& e) {
                Fail(source_, node.line, e.what());
            }
        }
        component->SetLoading(true);
        loaded_.push_back(component);
        // The parent is set before the properties are read, so setters that depend on the parent
        // can see it. With no hook installed the component is simply not placed.
        if (const auto& hook = GetFormTreeHooks().setParent) {
            try {
                hook(component, container);
            } catch (const Exception& e) {
                Fail(source_, node.line, "placing " + node.name + ": " + e.what());
            }
        }
        ReadBody(component, node);
    }

    // Marked noreturn because callers go on to use pointers and optionals that they tested just
    // before calling it.
    [[noreturn]] void FailProperty(int line, const std::string& path, const std::string& why) {
        Fail(source_, line, "property " + path + ": " + why);
    }

    // Splits the dotted name and walks down from object to object. For Font.Size it finds Font,
    // fetches that object, takes the class of what it got, then finds Size there and assigns it.
    void ReadProperty(TObject* object, const ClassInfo* cls, const PropLine& p) {
        std::vector<std::string> parts;
        for (std::size_t start = 0;;) {
            const std::size_t dot = p.name.find('.', start);
            parts.push_back(
                p.name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        TObject* target = object;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (!cls) FailProperty(p.line, p.name, "the object has no published properties");
            const PropertyInfo* prop = cls->FindProperty(parts[i]);
            if (!prop)
                FailProperty(p.line, p.name, "unknown property " + parts[i] + " of " + cls->Name());
            const bool last = i + 1 == parts.size();
            // A string list may be addressed as Lines or as Lines.Strings. The second form, which
            // Writer produces, stops here at Lines, so Strings is not looked up as a property.
            if (prop->Kind() == PropKind::Strings &&
                (last || (i + 2 == parts.size() && SameText(parts[i + 1], "Strings")))) {
                return Assign(target, *prop, p);
            }
            if (last) return Assign(target, *prop, p);
            if (prop->Kind() != PropKind::Object)
                FailProperty(p.line, p.name, parts[i] + " is not an object with properties");
            // The getter may throw too, hence the guard. A null result means there is nothing to
            // hold the remaining parts of the path.
            TObject* nested = Guard(p, [&] { return prop->GetObject(target); });
            if (!nested) FailProperty(p.line, p.name, parts[i] + " is not assigned");
            target = nested;
            cls = ClassOf(nested);
        }
    }

    // Runs a getter or setter and adds the line and property path to what it throws. The order of
    // the catch clauses counts: a value error contributes just its reason, and a read error passes
    // through unchanged instead of being wrapped twice.
    template <class F>
    auto Guard(const PropLine& p, F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (const EPropertyValueError& e) {
            FailProperty(p.line, p.name, e.Reason());
        } catch (const EReadError&) {
            throw;
        } catch (const Exception& e) {
            FailProperty(p.line, p.name, e.what());
        }
    }

    // Checks that the kind of value suits the kind of property before a setter is called.
    // Component references are merely queued here.
    void Assign(TObject* target, const PropertyInfo& prop, const PropLine& p) {
        const Value& v = p.value;
        if (prop.ReadOnly()) FailProperty(p.line, p.name, "the property is read-only");
        auto expected = [&](const std::string& what) {
            FailProperty(p.line, p.name,
                         what + " expected for a " + KindName(prop.Kind()) + " property");
        };
        switch (prop.Kind()) {
            case PropKind::Integer:
            case PropKind::Color:
            case PropKind::Boolean:
            case PropKind::Enumeration:
            case PropKind::Set: {
                std::string why;
                const std::optional<std::int64_t> n = prop.OrdinalOf(v, why);
                // OrdinalOf reports a value it cannot convert by an empty result and puts the
                // explanation in why.
                if (!n) FailProperty(p.line, p.name, why);
                return Guard(p, [&] { prop.SetOrd(target, *n); });
            }
            case PropKind::String:
                if (v.type != Value::String) expected("a string");
                return Guard(p, [&] { prop.SetString(target, v.text); });
            case PropKind::Strings: {
                if (v.type != Value::List) expected("a list of strings");
                std::vector<std::string> lines;
                for (const Value& item : v.items) {
                    if (item.type != Value::String)
                        FailProperty(item.line, p.name,
                                     "the list holds something other than strings");
                    lines.push_back(item.text);
                }
                return Guard(p, [&] { prop.SetStrings(target, lines); });
            }
            case PropKind::Component:
                if (v.type != Value::Ident) expected("a component name");
                // Needs no lookup, so it is set at once, whereas other names may belong to objects
                // further down in the text.
                if (SameText(v.text, "nil"))
                    return Guard(p, [&] { prop.SetObject(target, nullptr); });
                refs_.push_back({target, &prop, v.text, p.name, p.line});
                return;
            case PropKind::Event: {
                if (v.type != Value::Ident) expected("a method name");
                // Handlers are methods of the root, whichever component fires the event. The
                // method is therefore looked up in the root's class and bound to the root, not to
                // target.
                const ClassInfo* rootClass = ClassOf(root_);
                const MethodInfo* m = rootClass ? rootClass->FindMethod(v.text) : nullptr;
                if (!m)
                    FailProperty(p.line, p.name,
                                 "method " + v.text + " is not published by " + root_->ClassName());
                // The binding is made by name, so the signatures are compared here before a method
                // of another shape can be stored in the event.
                if (m->Signature() != prop.ValueType())
                    FailProperty(p.line, p.name, "method " + v.text + " does not fit the event");
                return Guard(p, [&] { prop.SetMethod(target, m->Bind(root_)); });
            }
            case PropKind::Object:
                FailProperty(p.line, p.name,
                             "an object takes its values through its own properties");
        }
    }

    // The root is not among its own components, so its name is compared separately. That lets a
    // child refer to the form itself.
    TComponent* FindByName(const std::string& name) const {
        if (SameText(name, root_->Name())) return root_;
        return root_->FindComponent(name);
    }

    void ResolveReferences() {
        // All names are checked before any reference is set, so that a bad
        // reference leaves no component pointing at one that is freed again.
        std::vector<TComponent*> targets;
        for (const PendingReference& r : refs_) {
            TComponent* c = FindByName(r.target);
            if (!c) FailProperty(r.line, r.path, "component " + r.target + " not found");
            if (!r.prop->Accepts(c))
                FailProperty(r.line, r.path,
                             r.target + " is a " + c->ClassName() + ", which does not fit");
            targets.push_back(c);
        }
        for (std::size_t i = 0; i < refs_.size(); ++i) {
            const PendingReference& r = refs_[i];
            // Guard reads just the path and the line from this temporary; the value is left empty.
            Guard(PropLine{r.path, {}, r.line}, [&] { r.prop->SetObject(r.instance, targets[i]); });
        }
    }

    // Stores components in the published fields of the root that bear the same name. A field
    // without a matching component keeps its value, and a root without class information has no
    // fields to fill.
    void AssignFields() {
        const ClassInfo* cls = ClassOf(root_);
        if (!cls) return;
        for (const FieldInfo* f : cls->Fields()) {
            TComponent* c = root_->FindComponent(f->Name());
            if (!c) continue;
            if (!f->Accepts(c))
                throw EReadError(source_ + ": component " + c->Name() + " is a " + c->ClassName() +
                                 ", but field " + f->Name() + " of " + cls->Name() +
                                 " holds another class");
            f->Set(root_, c);
            // Noted after the assignment, so Undo clears just the fields that this read has set.
            fieldsSet_.push_back(f);
        }
    }

    // Fields are cleared first so that none is left pointing at a freed component. Components are
    // freed newest first, which puts contents before their containers.
    void Undo() {
        for (const FieldInfo* f : fieldsSet_) f->Set(root_, nullptr);
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) (*it)->Free();
        for (TComponent* c : loaded_) {
            bool freed = false;
            // loaded_ also holds pointers that were freed just above. They are compared by address
            // and not followed; a component that existed before the read is still there and gets
            // its flag lowered.
            for (TComponent* d : created_) freed = freed || d == c;
            if (!freed) c->SetLoading(false);
        }
        root_->SetLoading(false);
    }

    TComponent* root_;
    const std::string& source_;
    std::vector<TComponent*> created_;
    std::vector<TComponent*> loaded_;
    std::unordered_set<std::string> names_;  // in lower case
    std::vector<PendingReference> refs_;
    std::vector<const FieldInfo*> fieldsSet_;
};

// ---- Writing --------------------------------------------------------------------

class Writer {
public:
    explicit Writer(TComponent* root) : root_(root) {}

    std::string Write() {
        WriteObject(root_, 0);
        return out_.str();
    }

private:
    static std::string Indent(int depth) {
        return std::string(static_cast<std::size_t>(depth) * 2, ' ');
    }

    // Looks up the dynamic type first, so a registered class is written under its registered name,
    // the one FindClass is asked for on reading. The object must not be null.
    static std::string ClassNameOf(const TObject* o) {
        if (const ClassInfo* exact = FindClass(std::type_index(typeid(*o)))) return exact->Name();
        return o->ClassName();
    }

    // Writes one object and recurses into its children, two spaces deeper per level. Properties
    // come first, in line with the order in which Reader applies them.
    void WriteObject(TComponent* c, int depth) {
        out_ << Indent(depth) << "object ";
        if (!c->Name().empty()) out_ << c->Name() << ": ";
        out_ << ClassNameOf(c) << "\n";
        WriteProperties(c, ClassOf(c), "", depth + 1, 0);
        for (TComponent* child : Children(c)) WriteObject(child, depth + 1);
        out_ << Indent(depth) << "end\n";
    }

    // Without a hook the result is flat: the root lists the components it owns and the others list
    // none, so a component is not written twice.
    std::vector<TComponent*> Children(TComponent* c) const {
        if (const auto& hook = GetFormTreeHooks().children) return hook(c, root_);
        std::vector<TComponent*> out;
        if (c == root_)
            for (int i = 0; i < root_->ComponentCount(); ++i) out.push_back(root_->Components(i));
        return out;
    }

    // Nested objects are written as dotted names on lines of their own, such as "Font.Size = 8".
    // That is why prefix grows on the way down while depth, which sets the indentation, stays the
    // same.
    void WriteProperties(TObject* o, const ClassInfo* cls, const std::string& prefix, int depth,
                         int nesting) {
        // The limit ends the descent if objects refer to each other in a circle.
        if (!cls || nesting > 16) return;
        for (const PropertyInfo* p : cls->Properties()) {
            if (!p->StoredFor(o)) continue;
            const std::string name = prefix + p->Name();
            switch (p->Kind()) {
                // There is no read-only test here, because the nested object is not replaced; its
                // own properties are set one by one when the form is read.
                case PropKind::Object:
                    if (TObject* nested = p->GetObject(o))
                        WriteProperties(nested, ClassOf(nested), name + ".", depth, nesting + 1);
                    break;
                case PropKind::Strings: {
                    if (p->ReadOnly()) break;
                    const auto lines = p->GetStrings(o);
                    // An empty list gets no line, so reading the text leaves the list of the
                    // component as it finds it.
                    if (lines.empty()) break;
                    out_ << Indent(depth) << name << ".Strings = (";
                    for (const std::string& line : lines)
                        out_ << "\n" << Indent(depth + 1) << QuoteFormString(line);
                    out_ << ")\n";
                    break;
                }
                case PropKind::Component: {
                    if (p->ReadOnly()) break;
                    auto* ref = dynamic_cast<TComponent*>(p->GetObject(o));
                    // Only components of this form can be named in it.
                    if (!ref || ref->Name().empty() || (ref != root_ && ref->Owner() != root_))
                        break;
                    out_ << Indent(depth) << name << " = " << ref->Name() << "\n";
                    break;
                }
                case PropKind::Event: {
                    if (p->ReadOnly()) break;
                    const ClassInfo* rootClass = ClassOf(root_);
                    // Gives the name of the root's method that the event holds. A handler that is
                    // no published method of the root has no name to write, so the line is left
                    // out.
                    const MethodInfo* m =
                        rootClass ? rootClass->MethodHeldBy(root_, *p, o) : nullptr;
                    if (m) out_ << Indent(depth) << name << " = " << m->Name() << "\n";
                    break;
                }
                case PropKind::String:
                    if (p->ReadOnly() || p->IsDefault(o)) break;
                    out_ << Indent(depth) << name << " = " << QuoteFormString(p->GetString(o))
                         << "\n";
                    break;
                default:
                    // A property without a line keeps whatever the component's constructor gave it
                    // when the form is read again.
                    if (p->ReadOnly() || p->IsDefault(o)) break;
                    out_ << Indent(depth) << name << " = " << p->GetText(o) << "\n";
                    break;
            }
        }
    }

    TComponent* root_;
    std::ostringstream out_;
};

std::string ReadWholeFile(const std::string& fileName) {
    std::string text;
    std::string error;
    if (!win::ReadInputFile(fileName, text, error))
        throw EInOutError("Cannot read form file: " + error);
    return text;
}

}  // namespace

// Quotes printable runs, doubles apostrophes and writes control characters as # and their code.
// The text It's, a line feed and ok become 'It''s'#10'ok'. Bytes from 128 up pass unchanged, so
// UTF-8 text survives.
std::string QuoteFormString(const std::string& s) {
    std::string out;
    bool open = false;
    for (char ch : s) {
        // Where char is signed, a byte from 128 up would be negative and would pass for a control
        // character.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127) {
            if (open) out += '\'';
            open = false;
            out += '#' + std::to_string(c);
        } else {
            if (!open) out += '\'';
            open = true;
            out += ch;
            if (ch == '\'') out += '\'';
        }
    }
    if (open) out += '\'';
    if (out.empty()) out = "''";
    return out;
}

// The whole text is parsed before the root is touched, so a syntax error leaves the root as it
// was.
void ReadForm(TComponent* root, std::string_view text, const std::string& sourceName) {
    if (root == nullptr) throw EReadError(sourceName + ": no component to read into");
    Parser parser(text, sourceName);
    const ObjectNode form = parser.ParseForm();
    Reader(root, sourceName).Read(form);
}

// Takes the class of the root from the text, which is why that class must be registered and
// creatable. The caller gets a root that belongs to Owner.
TComponent* ReadNewForm(std::string_view text, TComponent* Owner, const std::string& sourceName) {
    Parser parser(text, sourceName);
    const ObjectNode form = parser.ParseForm();
    const ClassInfo* cls = FindClass(form.className);
    if (!cls) Fail(sourceName, form.line, "class " + form.className + " not found");
    if (!cls->CanCreate())
        Fail(sourceName, form.line, "class " + form.className + " cannot be created");
    TComponent* root = cls->Create(Owner);
    try {
        Reader(root, sourceName).Read(form);
    } catch (...) {
        // Reader has already freed the components it created, so the root goes last.
        root->Free();
        throw;
    }
    return root;
}

std::string WriteForm(TComponent* root) { return Writer(root).Write(); }

void ReadFormFile(TComponent* root, const std::string& fileName) {
    ReadForm(root, ReadWholeFile(fileName), fileName);
}

// The text is complete before the file is touched; an exception while writing the form leaves the
// old file in place.
void WriteFormFile(TComponent* root, const std::string& fileName) {
    const std::string text = WriteForm(root);
    std::string error;
    if (!win::ReplaceFileContents(fileName, text.data(), text.size(), error))
        throw EInOutError("Cannot write form file " + fileName + ": " + error);
}

}  // namespace vcl
