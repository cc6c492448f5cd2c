// The sound-file device: a file read through libsndfile stands in for a
// microphone, so that a recording can be analysed like live sound.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <QTimer>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "win/filesystem.h"
#include "win/replacefile.h"
#include "winmm/driver.h"
#include "winmm/pcm.h"

namespace winmm {

namespace {

// An open sound file, read through the layer's file system (virtual I/O), so
// that a test's file system sees its reads and nothing opens the path twice.
class SoundFile {
public:
    // The object's address is handed to libsndfile as the callbacks' user data, and it owns the
    // descriptor, hence no copies.
    SoundFile() = default;
    ~SoundFile() { Close(); }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // Closes a file opened before. On failure error holds a message for the user and the object is
    // closed again.
    bool Open(const std::string& path, std::string& error) {
        Close();
        if (std::string why = win::CheckInputFile(path); !why.empty()) {
            error = why;
            return false;
        }
        // O_NONBLOCK keeps the open from waiting on a pipe without a writer; O_NOCTTY keeps a
        // terminal from becoming the controlling one.
        fd_ = win::Files().Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        struct stat st {};
        // The type is taken from the open handle, so it is that of the very file the reads will
        // use.
        if (fd_ < 0 || win::Files().StatHandle(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "File " + path + " cannot be read";
            Close();
            return false;
        }
        // Fixed at the open: Length and seeks from the end go by this size even if the file grows
        // later.
        size_ = st.st_size;
        offset_ = 0;
        SF_VIRTUAL_IO io{&Length, &Seek, &Read, &Write, &Tell};
        file_ = sf_open_virtual(&io, SFM_READ, &info_, this);
        if (file_ == nullptr) {
            // No handle came back, so the reason is asked for with a null one. Its full stop goes,
            // as the text ends up inside parentheses.
            std::string why = sf_strerror(nullptr);
            if (!why.empty() && why.back() == '.') why.pop_back();
            error = "File " + path + " is no sound file that can be read (" + why + ")";
            Close();
            return false;
        }
        return true;
    }

    void Close() {
        // Before the descriptor is closed, as libsndfile may still call back into this object.
        // Both members are reset, so a second Close does nothing.
        if (file_ != nullptr) sf_close(file_);
        file_ = nullptr;
        if (fd_ >= 0) win::Files().Close(fd_);
        fd_ = -1;
    }

    SNDFILE* Handle() const { return file_; }
    const SF_INFO& Info() const { return info_; }

private:
    static sf_count_t Length(void* self) { return static_cast<SoundFile*>(self)->size_; }
    // SEEK_SET uses the offset as it is; with a size of 1000, -128 from SEEK_END gives 872. A
    // target before the start is refused and leaves the position alone.
    static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
        auto* f = static_cast<SoundFile*>(self);
        sf_count_t to = offset;
        if (whence == SEEK_CUR) to += f->offset_;
        if (whence == SEEK_END) to += f->size_;
        if (to < 0) return -1;
        f->offset_ = to;
        return to;
    }
    // Reads at offset_, which this class keeps itself, and moves it by what was really read. An
    // error and the end of the file both give 0.
    static sf_count_t Read(void* ptr, sf_count_t count, void* self) {
        auto* f = static_cast<SoundFile*>(self);
        if (count <= 0) return 0;
        const ssize_t n = win::Files().ReadAt(f->fd_, ptr, static_cast<std::size_t>(count),
                                              static_cast<off_t>(f->offset_));
        if (n <= 0) return 0;
        f->offset_ += n;
        return n;
    }
    // Needed to fill the callback table; the file is opened for reading, so it takes nothing.
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* self) { return static_cast<SoundFile*>(self)->offset_; }

    int fd_ = -1;
    sf_count_t size_ = 0;
    sf_count_t offset_ = 0;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};

// Joins libsndfile's names for the container and for the sample encoding. The two masks leave out
// the byte-order bits, and a part it cannot name becomes "unknown".
std::string FormatName(int format) {
    auto name = [](int f) -> std::string {
        SF_FORMAT_INFO info{};
        info.format = f;
        if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 ||
            info.name == nullptr)
            return "unknown";
        return info.name;
    };
    return name(format & SF_FORMAT_TYPEMASK) + ", " + name(format & SF_FORMAT_SUBMASK);
}

// 8 for 8-bit PCM and 16 for the rest, 24-bit and float included: PcmWriter writes no other
// widths.
int BitsOf(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 ? 8 : 16;
}

// How often a paced device reads.
constexpr int kTickMs = 10;

// Feeds a file to a Capture from a timer. Each tick reads frames, converts them to the target's
// format, collects the bytes in pending_ and passes them to Capture::Deliver. All of it runs on
// the event loop of the thread that made the stream, so no FrameQueue is needed.
class SoundFileStream : public Stream {
public:
    // Throws std::runtime_error when the converter cannot be made.
    SoundFileStream(Capture& target, std::unique_ptr<SoundFile> file, bool paced,
                    std::shared_ptr<SoundFileProgress> progress)
        : target_(target),
          file_(std::move(file)),
          paced_(paced),
          progress_(std::move(progress)),
          converter_(file_->Info().channels, file_->Info().samplerate, target.Format().nChannels,
                     target.Format().nSamplesPerSec),
          writer_(target.Format().nChannels, target.Format().wBitsPerSample) {
        // With an interval of 0 the timer fires whenever the event loop has nothing else to do, so
        // an unpaced file goes as fast as it can.
        timer_.setInterval(paced_ ? kTickMs : 0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }
    ~SoundFileStream() override { timer_.stop(); }

private:
    void Tick();
    // Reads up to Frames frames of the file and appends them, converted, to
    // pending_. False at the end of the file.
    bool ReadConverted(std::int64_t frames);
    // At the end of the file: what the resampler holds back, so that the
    // recording is as long as the file.
    void Flush();
    // Nothing starts the timer again: after this the stream delivers no more. The driver and its
    // caller learn of it through progress_, which may be null.
    void End(const std::string& error) {
        timer_.stop();
        if (progress_ != nullptr) {
            progress_->ended = true;
            progress_->error = error;
        }
    }

    Capture& target_;
    // Declared before converter_, whose construction reads the file's channels and rate.
    std::unique_ptr<SoundFile> file_;
    const bool paced_;
    std::shared_ptr<SoundFileProgress> progress_;
    FrameConverter converter_;
    PcmWriter writer_;
    QTimer timer_;
    std::vector<float> frames_, converted_;
    std::vector<BYTE> bytes_;
    // Converted bytes that no buffer has taken yet, from pendingStart_ on.
    std::vector<BYTE> pending_;
    std::size_t pendingStart_ = 0;
    // Frames read since the file was opened; a new recording does not reset it.
    std::int64_t read_ = 0;
    bool eof_ = false;
    // A read error is kept here until the sound read before it has been delivered.
    std::string error_;
    bool recording_ = false;
    std::chrono::steady_clock::time_point since_;
    // The base for pacing. Tick moves it back after a stall, while readAtRecording_ stays put so
    // that Flush still knows the true length.
    std::int64_t readAtStart_ = 0;
    // Frames read when the recording started, and bytes converted since.
    std::int64_t readAtRecording_ = 0;
    std::size_t convertedBytes_ = 0;
};

bool SoundFileStream::ReadConverted(std::int64_t frames) {
    const SF_INFO& info = file_->Info();
    frames_.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(info.channels));
    // Counts in frames, not samples. A short count means the end or an error; the frames that did
    // come are still converted below.
    const sf_count_t got = sf_readf_float(file_->Handle(), frames_.data(), frames);
    if (got > 0) {
        read_ += got;
        if (progress_ != nullptr) progress_->framesRead = read_;
        converted_.clear();
        converter_.Process(frames_.data(), static_cast<std::size_t>(got), converted_);
        writer_.Write(converted_.data(), converted_.size() / target_.Format().nChannels, bytes_);
        pending_.insert(pending_.end(), bytes_.begin(), bytes_.end());
        convertedBytes_ += bytes_.size();
    }
    if (got < frames) {
        const int code = sf_error(file_->Handle());
        if (code != SF_ERR_NO_ERROR) error_ = sf_error_number(code);
        return false;
    }
    return true;
}

void SoundFileStream::Tick() {
    // The timer keeps running while stopped, so the next tick after a Start notices it. Nothing is
    // read meanwhile.
    if (!target_.Recording()) {
        recording_ = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!recording_) {
        // A new recording: what the converter held of the old one is not part of it.
        recording_ = true;
        converter_.Clear();
        pending_.clear();
        pendingStart_ = 0;
        since_ = now;
        // The file is not rewound: a second recording goes on where the first left off.
        readAtStart_ = read_;
        readAtRecording_ = read_;
        convertedBytes_ = 0;
    }
    const double inRate = file_->Info().samplerate;
    std::size_t deliver = 0;
    if (paced_) {
        const double elapsed = std::chrono::duration<double>(now - since_).count();
        // Measured from the start of the recording, not from the last tick, so late ticks and
        // rounding do not add up. At 44100 Hz, 0.5 s after the start 22050 frames are due; with
        // 21609 read, 441 are wanted.
        std::int64_t want = readAtStart_ + static_cast<std::int64_t>(elapsed * inRate) - read_;
        // After a stall, go on from where the file was rather than flood the buffers.
        const auto cap = static_cast<std::int64_t>(inRate / 4) + 1;
        // The cap is a quarter of a second. At 44100 Hz it is 11026 frames: if 44100 are due after
        // a stall, the base moves back by 33074 and that backlog is never asked for again.
        if (want > cap) {
            readAtStart_ -= want - cap;
            want = cap;
        }
        if (want > 0 && !eof_ && !ReadConverted(want)) {
            eof_ = true;
            // Must come after the last read, as it compares the converted bytes with the frames
            // read.
            Flush();
        }
        // As a device does: what finds no buffer is lost.
        deliver = pending_.size() - pendingStart_;
    } else {
        // Only what the queued buffers can hold: nothing is lost, and the
        // file goes as fast as the buffers come back.
        const std::size_t room = target_.QueuedRoom();
        // Without queued buffers the room is 0 and nothing is read. A block may bring more than
        // fits; the rest waits in pending_ for a later tick.
        while (!eof_ && pending_.size() - pendingStart_ < room) {
            if (!ReadConverted(4096)) {
                eof_ = true;
                Flush();
            }
        }
        deliver = std::min(room, pending_.size() - pendingStart_);
    }
    if (deliver > 0) {
        target_.Deliver(pending_.data() + pendingStart_, deliver);
        // Moves past all the bytes offered, including those a paced stream found no buffer for.
        pendingStart_ += deliver;
    }
    if (pendingStart_ == pending_.size()) {
        pending_.clear();
        pendingStart_ = 0;
    } else if (pendingStart_ > 65536) {
        // Delivered bytes are cut off only once more than 65536 have gathered, which saves moving
        // the remainder on each tick.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pendingStart_));
        pendingStart_ = 0;
    }
    // In unpaced mode the last bytes may have to wait for more buffers, so the end is reported
    // only when they are gone.
    if (eof_ && pending_.empty()) End(error_);
}

void SoundFileStream::Flush() {
    const WAVEFORMATEX& f = target_.Format();
    const double ratio = static_cast<double>(f.nSamplesPerSec) / file_->Info().samplerate;
    // The bytes due for the frames read in this recording: 44100 frames at 44100 Hz, converted to
    // 11025 Hz mono with 16 bits, make 11025 frames or 22050 bytes.
    const auto expected = static_cast<std::size_t>(
        std::llround(static_cast<double>(read_ - readAtRecording_) * ratio) * f.nBlockAlign);
    // Silence pushes out what the resampler still holds, up to a second.
    const std::size_t chunk = 1024;
    std::vector<float> silence(chunk * static_cast<std::size_t>(file_->Info().channels), 0.0f);
    // At equal rates there is no resampler, the length already matches and the loop does not run.
    // At 44100 Hz it feeds at most 44 chunks, which keeps it finite if the resampler never gives
    // enough.
    for (int i = 0; convertedBytes_ < expected &&
                    i * chunk < static_cast<std::size_t>(file_->Info().samplerate);
         ++i) {
        converted_.clear();
        converter_.Process(silence.data(), chunk, converted_);
        writer_.Write(converted_.data(), converted_.size() / f.nChannels, bytes_);
        pending_.insert(pending_.end(), bytes_.begin(), bytes_.end());
        convertedBytes_ += bytes_.size();
    }
    // Exactly as long as the file, no longer.
    if (convertedBytes_ > expected) {
        // The surplus is cut from the tail, and only from bytes not yet delivered.
        const std::size_t extra =
            std::min(convertedBytes_ - expected, pending_.size() - pendingStart_);
        pending_.resize(pending_.size() - extra);
        convertedBytes_ -= extra;
    }
}

class SoundFileDriver : public Driver {
public:
    SoundFileDriver(std::string path, bool paced, std::shared_ptr<SoundFileProgress> progress)
        : path_(std::move(path)), paced_(paced), progress_(std::move(progress)) {}

    int DeviceCount() override { return 1; }
    // The same for all files, as the stream converts whatever the file holds.
    DeviceCaps Caps(int) override {
        return {std::filesystem::path(path_).filename().string(), 0x0FFF, 2};
    }
    int DefaultDevice() override { return 0; }
    // The file is not looked at here; one that cannot be opened or converted makes Open fail.
    MMRESULT Query(int, const WAVEFORMATEX&) override { return MMSYSERR_NOERROR; }
    MMRESULT Open(int, Capture& target, std::unique_ptr<Stream>& result) override {
        auto file = std::make_unique<SoundFile>();
        std::string error;
        // Opened anew for each stream, so each one starts at the beginning of the file. A failure
        // also goes to progress_, since the result code cannot carry the text.
        if (!file->Open(path_, error)) {
            if (progress_ != nullptr) {
                progress_->ended = true;
                progress_->error = error;
            }
            return MMSYSERR_ERROR;
        }
        // Clears the count, end and error left by an earlier stream, before the new one can
        // report.
        if (progress_ != nullptr) *progress_ = SoundFileProgress{};
        try {
            // The constructor throws when the resampler cannot be made; result is then left as it
            // was.
            result = std::make_unique<SoundFileStream>(target, std::move(file), paced_, progress_);
        } catch (const std::exception&) {
            return MMSYSERR_NOMEM;
        }
        return MMSYSERR_NOERROR;
    }

private:
    const std::string path_;
    const bool paced_;
    std::shared_ptr<SoundFileProgress> progress_;
};

}  // namespace

// Opens the file just long enough to describe it; it is closed on return. Info is written only on
// success, Error only on failure.
bool ProbeSoundFile(const std::string& Path, SoundFileInfo& Info, std::string& Error) {
    SoundFile file;
    if (!file.Open(Path, Error)) return false;
    const SF_INFO& info = file.Info();
    // Stops a rate of 0 here, which the conversion would divide by.
    if (info.samplerate <= 0 || info.channels <= 0) {
        Error = "File " + Path + " holds no sound";
        return false;
    }
    Info.rate = info.samplerate;
    Info.channels = info.channels;
    Info.bits = BitsOf(info.format);
    Info.frames = info.frames;
    Info.format = FormatName(info.format);
    return true;
}

// Does not open Path yet, so a bad file shows up when the device is opened. Progress may be null
// if nobody wants to follow the reading.
std::unique_ptr<Driver> MakeSoundFileDriver(std::string Path, bool Paced,
                                            std::shared_ptr<SoundFileProgress> Progress) {
    return std::make_unique<SoundFileDriver>(std::move(Path), Paced, std::move(Progress));
}

}  // namespace winmm
