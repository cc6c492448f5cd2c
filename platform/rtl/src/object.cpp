/*
 * Turns an object's runtime type into its bare class name by demangling it and dropping the scope.
 */
#include "rtl/object.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

std::string UnqualifiedTypeName(const std::type_info& Type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status), std::free);
    // When demangling fails, the mangled name goes through the same cut.
    std::string name = (status == 0 && demangled) ? demangled.get() : Type.name();
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string TObject::ClassName() const { return UnqualifiedTypeName(typeid(*this)); }
