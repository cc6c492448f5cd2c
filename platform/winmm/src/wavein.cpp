// The wave-in functions over the driver set: device numbering, handles, and
// the buffer protocol shared by every driver.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "winmm/driver.h"

namespace winmm {
namespace {

struct OpenDevice {
    std::unique_ptr<Capture> capture;
    std::unique_ptr<Stream> stream;  // destroyed first: it feeds capture
    ~OpenDevice() { stream.reset(); }
};

// One mutex guards all the fields. Handles count up from 1 and are not reused, so a null or closed
// handle finds no entry in the map.
struct Layer {
    std::mutex mutex;
    bool loaded = false;
    std::vector<std::unique_ptr<Driver>> drivers;
    std::uintptr_t nextHandle = 1;
    // Declared after the drivers so that, at exit, open devices go first.
    std::map<std::uintptr_t, std::unique_ptr<OpenDevice>> open;
};

Layer& layer() {
    static Layer l;
    return l;
}

// The order of the names decides the device numbers. Names must match exactly, without spaces
// around them; unknown ones are skipped, and a list with no known name leaves no devices.
std::vector<std::unique_ptr<Driver>> DriversFromEnvironment() {
    const char* env = std::getenv("WAVEIN_DRIVERS");
    std::string list = env != nullptr ? env : "portaudio,testsignal";
    std::vector<std::unique_ptr<Driver>> result;
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        if (name == "portaudio")
            result.push_back(MakePortAudioDriver());
        else if (name == "testsignal")
            result.push_back(MakeTestSignalDriver());
    }
    return result;
}

// REQUIRES: l.mutex held.
void Load(Layer& l) {
    // Also keeps a set installed by SetDrivers, which marks itself as loaded.
    if (l.loaded) return;
    l.drivers = DriversFromEnvironment();
    l.loaded = true;
}

struct Target {
    Driver* driver = nullptr;
    int device = -1;
};

// REQUIRES: l.mutex held, drivers loaded.
Target Resolve(Layer& l, UINT id) {
    if (id == WAVE_MAPPER) {
        for (auto& d : l.drivers) {
            int def = d->DefaultDevice();
            if (def >= 0) return {d.get(), def};
        }
        return {};
    }
    UINT first = 0;
    for (auto& d : l.drivers) {
        UINT count = static_cast<UINT>(d->DeviceCount());
        // The unsigned subtraction cannot wrap, because each failed test proves id >= first +
        // count. With drivers of 2 and 1 devices, id 2 fails 2 < 2, then 2 - 2 = 0 gives device 0
        // of the second driver.
        if (id - first < count) return {d.get(), static_cast<int>(id - first)};
        first += count;
    }
    return {};
}

// REQUIRES: l.mutex held.
OpenDevice* Find(Layer& l, HWAVEIN h) {
    auto it = l.open.find(reinterpret_cast<std::uintptr_t>(h));
    return it == l.open.end() ? nullptr : it->second.get();
}

}  // namespace

bool SetDrivers(std::vector<std::unique_ptr<Driver>> Drivers) {
    Layer& l = layer();
    std::vector<std::unique_ptr<Driver>> old;
    {
        std::lock_guard lock(l.mutex);
        // Open streams were made by the present drivers, so the set cannot change under them.
        if (!l.open.empty()) return false;
        old = std::move(l.drivers);
        l.drivers = std::move(Drivers);
        l.loaded = true;
    }
    return true;  // old drivers are released here, outside the lock
}

// Walks the drivers in the same order as Resolve does for WAVE_MAPPER, so both name the same
// device; here the answer is its global number, or -1 when no driver has a default.
int MapperDevice() {
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    Load(l);
    int first = 0;
    for (auto& d : l.drivers) {
        if (int def = d->DefaultDevice(); def >= 0) return first + def;
        first += d->DeviceCount();
    }
    return -1;
}

bool IsSyntheticDevice(UINT Id) {
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    Load(l);
    const Target t = Resolve(l, Id);
    return t.driver != nullptr && t.driver->Synthetic();
}

int FirstSyntheticDevice() {
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    Load(l);
    int first = 0;
    for (auto& d : l.drivers) {
        const int count = d->DeviceCount();
        // Without the count test, a synthetic driver with no devices would yield the number of the
        // next driver's first device.
        if (d->Synthetic() && count > 0) return first;
        first += count;
    }
    return -1;
}

bool UseDefaultDrivers() {
    Layer& l = layer();
    std::vector<std::unique_ptr<Driver>> old;
    {
        std::lock_guard lock(l.mutex);
        if (!l.open.empty()) return false;
        old = std::move(l.drivers);
        l.drivers.clear();
        // The next call that needs drivers reads the environment again.
        l.loaded = false;
    }
    return true;
}

}  // namespace winmm

using namespace winmm;

UINT waveInGetNumDevs() {
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    Load(l);
    UINT n = 0;
    for (auto& d : l.drivers) n += static_cast<UINT>(d->DeviceCount());
    return n;
}

MMRESULT waveInGetDevCapsA(UINT uDeviceID, LPWAVEINCAPSA pwic, UINT cbwic) {
    if (pwic == nullptr) return MMSYSERR_INVALPARAM;
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    Load(l);
    Target t = Resolve(l, uDeviceID);
    if (t.driver == nullptr) return MMSYSERR_BADDEVICEID;
    DeviceCaps caps = t.driver->Caps(t.device);
    WAVEINCAPSA c{};
    c.wMid = 0xFF;  // "unknown manufacturer"
    c.wPid = 0xFF;
    c.vDriverVersion = 0x0100;
    // strncpy adds no terminator when the name fills the field, hence the explicit one below.
    std::strncpy(c.szPname, caps.name.c_str(), kMaxProductName);
    c.szPname[kMaxProductName] = '\0';
    c.dwFormats = caps.formats;
    c.wChannels = caps.channels;
    // A caller with a smaller structure gets only the leading part that fits.
    std::memcpy(pwic, &c, std::min<std::size_t>(cbwic, sizeof c));
    return MMSYSERR_NOERROR;
}

MMRESULT waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                    DWORD_PTR /*dwInstance*/, DWORD fdwOpen) {
    if (pwfx == nullptr) return MMSYSERR_INVALPARAM;
    const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
    const DWORD callbackType = fdwOpen & CALLBACK_TYPEMASK;
    // A query opens nothing, so it needs neither a place for the handle nor a valid callback type.
    if (!query) {
        if (phwi == nullptr) return MMSYSERR_INVALPARAM;
        if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_WINDOW)
            return MMSYSERR_INVALFLAG;
    }
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    Load(l);
    Target t = Resolve(l, uDeviceID);
    if (t.driver == nullptr) return MMSYSERR_BADDEVICEID;
    if (!ValidPcm(*pwfx)) return WAVERR_BADFORMAT;
    if (MMRESULT r = t.driver->Query(t.device, *pwfx); r != MMSYSERR_NOERROR) return r;
    // A query ends here, with the device and format checked but no handle used up.
    if (query) return MMSYSERR_NOERROR;

    const std::uintptr_t id = l.nextHandle++;
    const auto handle = reinterpret_cast<HWAVEIN>(id);
    const HWND window =
        callbackType == CALLBACK_WINDOW ? reinterpret_cast<HWND>(dwCallback) : nullptr;
    auto dev = std::make_unique<OpenDevice>();
    dev->capture = std::make_unique<Capture>(handle, *pwfx, window);
    // On failure dev is destroyed on return, the stream before the capture, and the handle number
    // is simply skipped.
    if (MMRESULT r = t.driver->Open(t.device, *dev->capture, dev->stream); r != MMSYSERR_NOERROR)
        return r;
    // Posted with the lock still held, so a receiver on another thread that calls back in with
    // this handle waits until the device is registered.
    dev->capture->Post(MM_WIM_OPEN, 0);
    l.open.emplace(id, std::move(dev));
    *phwi = handle;
    return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    OpenDevice* d = Find(l, hwi);
    if (d == nullptr) return MMSYSERR_INVALHANDLE;
    // A queued buffer still belongs to the capture, so its header must not change until it has
    // been handed back.
    if (d->capture->Queued(pwh)) return WAVERR_STILLPLAYING;
    pwh->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    OpenDevice* d = Find(l, hwi);
    if (d == nullptr) return MMSYSERR_INVALHANDLE;
    if (d->capture->Queued(pwh)) return WAVERR_STILLPLAYING;
    pwh->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    OpenDevice* d = Find(l, hwi);
    if (d == nullptr) return MMSYSERR_INVALHANDLE;
    return d->capture->Add(pwh);
}

namespace {
// Runs f under the layer's lock. The mutex is not recursive, so f must not call any wave-in
// function that takes it.
template <typename F>
MMRESULT OnDevice(HWAVEIN hwi, F f) {
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    OpenDevice* d = Find(l, hwi);
    if (d == nullptr) return MMSYSERR_INVALHANDLE;
    return f(*d);
}
}  // namespace

MMRESULT waveInStart(HWAVEIN hwi) {
    return OnDevice(hwi, [](OpenDevice& d) {
        d.capture->Start();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveInStop(HWAVEIN hwi) {
    return OnDevice(hwi, [](OpenDevice& d) {
        d.capture->Stop();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveInReset(HWAVEIN hwi) {
    return OnDevice(hwi, [](OpenDevice& d) {
        d.capture->Reset();
        return MMSYSERR_NOERROR;
    });
}

// Works in two steps: the device leaves the map under the lock, so a second close gets
// MMSYSERR_INVALHANDLE, and is then torn down outside it, so that joining threads does not hold up
// calls for other devices.
MMRESULT waveInClose(HWAVEIN hwi) {
    Layer& l = layer();
    std::unique_ptr<OpenDevice> dev;
    {
        std::lock_guard lock(l.mutex);
        auto it = l.open.find(reinterpret_cast<std::uintptr_t>(hwi));
        if (it == l.open.end()) return MMSYSERR_INVALHANDLE;
        // waveInAddBuffer takes the same lock, so no buffer can slip in between this test and the
        // erase. Callers normally get their buffers back with waveInReset first.
        if (!it->second->capture->Empty()) return WAVERR_STILLPLAYING;
        dev = std::move(it->second);
        l.open.erase(it);
    }
    dev->stream.reset();  // joins the driver's threads
    // Posted after the join, so the driver's threads can deliver nothing after the close message.
    dev->capture->Post(MM_WIM_CLOSE, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInGetPosition(HWAVEIN hwi, LPMMTIME pmmt, UINT cbmmt) {
    if (pmmt == nullptr || cbmmt < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    return OnDevice(hwi, [pmmt](OpenDevice& d) {
        const WAVEFORMATEX& f = d.capture->Format();
        const std::uint64_t bytes = d.capture->PositionBytes();
        // Relies on the format check at open for a non-zero block size. At 4 bytes a frame and
        // 44100 Hz, 176400 bytes are 44100 frames, or 1000 ms.
        const std::uint64_t frames = bytes / f.nBlockAlign;
        switch (pmmt->wType) {
            case TIME_BYTES:
                // Keeps the low 32 bits: at 192000 bytes a second the count wraps after about 6.2
                // hours.
                pmmt->u.cb = static_cast<DWORD>(bytes);
                break;
            case TIME_MS:
                pmmt->u.ms = static_cast<DWORD>(frames * 1000 / f.nSamplesPerSec);
                break;
            default:  // anything else is answered in samples
                // Writes back the unit really used, so the caller can tell that its request was
                // replaced.
                pmmt->wType = TIME_SAMPLES;
                pmmt->u.sample = static_cast<DWORD>(frames);
                break;
        }
        return MMSYSERR_NOERROR;
    });
}
