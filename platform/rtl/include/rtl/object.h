// The root of the class tree: every object can name its own class.
#pragma once

#include <string>
#include <typeinfo>

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    // The unqualified name of the object's dynamic class, e.g. "TRecorder".
    std::string ClassName() const;
};

// The unqualified, demangled name of a type, e.g. "TRecorder" for
// ::TRecorder or "TFFT" for a class in a namespace; the raw name when it
// cannot be demangled.
std::string UnqualifiedTypeName(const std::type_info& Type);
