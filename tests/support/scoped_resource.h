// Test helper: other bytes under a resource name (ZIP, UNZIP, ...) for the
// length of a scope; the bytes it had before come back at its end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "win/resource.h"

namespace scratch {

class Resource {
public:
    Resource(std::string name, std::string bytes)
        : name_(std::move(name)), saved_(win::ResourceBytes(name_)), bytes_(std::move(bytes)) {
        win::RegisterResource(name_.c_str(), bytes_.data(), bytes_.size());
    }
    ~Resource() { win::RegisterResource(name_.c_str(), saved_.data(), saved_.size()); }
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

private:
    std::string name_;
    std::span<const std::uint8_t> saved_;
    std::string bytes_;
};

}  // namespace scratch
