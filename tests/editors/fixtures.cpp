/*
 * Publishes THolder's two properties and implements Machine, which swaps the wave-in layer's
 * drivers for its lifetime. A device list becomes one scripted driver each, whose accept test maps
 * a format to its bit and compares that with the device's mask.
 */
#include "fixtures.h"

namespace editors_test {

// Prop looks properties up by these names and dereferences the result unchecked, so they must
// match the names the tests pass.
const vcl::Published<THolder, TComponent> THolder::published_(
    "TEditorsHolder", [](vcl::ClassDecl<THolder>& c) {
        c.Property("Device", &THolder::Device);
        c.Property("Quality", &THolder::Quality);
    });

namespace {

// The WAVE_FORMAT_* bit of a standard format; 0 for any other.
DWORD StandardBit(const WAVEFORMATEX& f) {
    int rate;
    switch (f.nSamplesPerSec) {
        case 11025:
            rate = 0;
            break;
        case 22050:
            rate = 1;
            break;
        case 44100:
            rate = 2;
            break;
        default:
            return 0;
    }
    if ((f.nChannels != 1 && f.nChannels != 2) || (f.wBitsPerSample != 8 && f.wBitsPerSample != 16))
        return 0;
    // Per rate: 1M08, 1S08, 1M16, 1S16 as bits 0..3.
    const int within = (f.nChannels == 2 ? 1 : 0) + (f.wBitsPerSample == 16 ? 2 : 0);
    // 22050 Hz, stereo, 16 bits gives rate 1 and within 3, hence bit 7, which is WAVE_FORMAT_2S16.
    return DWORD{1} << (rate * 4 + within);
}

std::vector<std::unique_ptr<winmm::Driver>> Scripted(const std::vector<Machine::Device>& devices) {
    std::vector<std::unique_ptr<winmm::Driver>> drivers;
    for (const auto& d : devices) {
        auto device = std::make_shared<winmm::ScriptedDevice>();
        device->name = d.name;
        const DWORD mask = d.formats;
        // The mask is captured by value because the driver outlives the list.
        device->accepts = [mask](const WAVEFORMATEX& f) { return (StandardBit(f) & mask) != 0; };
        drivers.push_back(winmm::MakeScriptedDriver(device));
    }
    return drivers;
}

}  // namespace

Machine::Machine(const std::vector<Device>& Devices) : Machine(Scripted(Devices)) {}

Machine::Machine(std::vector<std::unique_ptr<winmm::Driver>> Drivers) {
    // A throwing constructor means the destructor never runs.
    if (!winmm::SetDrivers(std::move(Drivers))) throw Exception("a wave-in device is still open");
}

Machine::~Machine() { winmm::UseDefaultDrivers(); }

}  // namespace editors_test
