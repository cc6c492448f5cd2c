// The root of the class tree: every object can name its own class.
#pragma once

#include <string>

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    // The unqualified name of the object's dynamic class, e.g. "TRecorder".
    std::string ClassName() const;
};
