// A recorder on the scripted wave-in device, fed block by block: the real
// source of the analyser and the views, without a sound card.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdint>
#include <memory>
#include <vector>

#include "sample/recorder.h"
#include "winmm/scripted.h"

class BlockFeeder {
public:
    // A recorder (owned by Owner, or by the feeder when Owner is nullptr) with
    // the given format and block size, not yet started.
    explicit BlockFeeder(int Channels = 1, int Bits = 16, int BufSize = 256,
                         TComponent* Owner = nullptr)
        : device_(std::make_shared<winmm::ScriptedDevice>()), owned_(Owner == nullptr) {
        UseScriptedDevice();
        rec = new TRecorder(Owner);
        rec->Quality()->SetChannels(Channels);
        rec->Quality()->SetBitsPerSample(Bits);
        rec->SetBufSize(BufSize);
    }
    // Feeds a recorder that another owner made (a form read with one, say).
    // REQUIRES: the recorder has not opened its device yet.
    explicit BlockFeeder(TRecorder* Existing)
        : device_(std::make_shared<winmm::ScriptedDevice>()), owned_(false) {
        UseScriptedDevice();
        rec = Existing;
    }
    ~BlockFeeder() {
        if (owned_ && rec != nullptr) rec->Free();
        Pump();
        winmm::UseDefaultDrivers();
    }
    BlockFeeder(const BlockFeeder&) = delete;
    BlockFeeder& operator=(const BlockFeeder&) = delete;

    static void Pump() {
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    }

    // Opens and starts the device; the listeners hear seOpened.
    void Start() {
        rec->Start();
        Pump();
    }
    // Completes the next buffer with exactly these bytes; the listeners hear seData.
    void PushBytes(const std::vector<BYTE>& bytes) {
        ASSERT_TRUE(device_->Complete(bytes));
        Pump();
    }
    // One block of 16-bit mono samples.
    void Push(const std::vector<int>& samples) {
        std::vector<BYTE> bytes;
        for (int s : samples) {
            const auto w = static_cast<std::uint16_t>(static_cast<std::int16_t>(s));
            bytes.push_back(static_cast<BYTE>(w & 0xFF));
            bytes.push_back(static_cast<BYTE>(w >> 8));
        }
        PushBytes(bytes);
    }
    // Frees the recorder now (its owner, if any, is told).
    void DestroyRecorder() {
        rec->Free();
        rec = nullptr;
        Pump();
    }
    // Forgets a recorder that its owner has freed.
    void Forget() { rec = nullptr; }

    TRecorder* rec = nullptr;

private:
    void UseScriptedDevice() {
        std::vector<std::unique_ptr<winmm::Driver>> drivers;
        drivers.push_back(winmm::MakeScriptedDriver(device_));
        EXPECT_TRUE(winmm::SetDrivers(std::move(drivers)));
    }

    std::shared_ptr<winmm::ScriptedDevice> device_;
    bool owned_;
};
