// Shared fixtures of the editor tests: a designer that counts Modified, a
// component whose device and format properties may hold no object, and
// wave-in machines made of scripted devices.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sample/params.h"
#include "vcl/component.h"
#include "vcl/designintf.h"
#include "vcl/published.h"
#include "winmm/driver.h"
#include "winmm/scripted.h"

namespace editors_test {

struct CountingDesigner : IDesigner {
    int modified = 0;
    TComponent* root = nullptr;
    void Modified() override { ++modified; }
    TComponent* GetRoot() override { return root; }
};

// Publishes a device and a format as the recorder does, but either may be
// dropped to leave its property holding no object.
class THolder : public TComponent {
public:
    explicit THolder(TComponent* AOwner)
        : TComponent(AOwner),
          FDevice(std::make_unique<TWaveInDeviceID>()),
          FQuality(std::make_unique<TAudioLineParameters>()) {}

    TWaveInDeviceID* Device() const { return FDevice.get(); }
    TAudioLineParameters* Quality() const { return FQuality.get(); }
    void DropObjects() {
        FDevice.reset();
        FQuality.reset();
    }

    static const vcl::PropertyInfo& Prop(const char* Name) {
        return *vcl::FindClass(std::type_index(typeid(THolder)))->FindProperty(Name);
    }

private:
    std::unique_ptr<TWaveInDeviceID> FDevice;
    std::unique_ptr<TAudioLineParameters> FQuality;
    static const vcl::Published<THolder, TComponent> published_;
};

// The layer's devices for the life of the object: scripted devices named and
// accepting formats as given, the first the default; back to the
// environment's drivers afterwards.
class Machine {
public:
    struct Device {
        std::string name;
        DWORD formats;  // WAVE_FORMAT_* bits the device accepts
    };
    explicit Machine(const std::vector<Device>& Devices);
    // Any drivers, for machines that scripted devices cannot make.
    explicit Machine(std::vector<std::unique_ptr<winmm::Driver>> Drivers);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
};

}  // namespace editors_test
