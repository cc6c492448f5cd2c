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

namespace winmm {

namespace {

// An open sound file, read through the layer's file system (virtual I/O), so
// that a test's file system sees its reads and nothing opens the path twice.
class SoundFile {
public:
    SoundFile() = default;
    ~SoundFile() { Close(); }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    bool Open(const std::string& path, std::string& error) {
        Close();
        if (std::string why = win::CheckInputFile(path); !why.empty()) {
            error = why;
            return false;
        }
        fd_ = win::Files().Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        struct stat st {};
        if (fd_ < 0 || win::Files().StatHandle(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "File " + path + " cannot be read";
            Close();
            return false;
        }
        size_ = st.st_size;
        offset_ = 0;
        SF_VIRTUAL_IO io{&Length, &Seek, &Read, &Write, &Tell};
        file_ = sf_open_virtual(&io, SFM_READ, &info_, this);
        if (file_ == nullptr) {
            error = "File " + path + " is no sound file that can be read (" + sf_strerror(nullptr) +
                    ")";
            Close();
            return false;
        }
        return true;
    }

    void Close() {
        if (file_ != nullptr) sf_close(file_);
        file_ = nullptr;
        if (fd_ >= 0) win::Files().Close(fd_);
        fd_ = -1;
    }

    SNDFILE* Handle() const { return file_; }
    const SF_INFO& Info() const { return info_; }

private:
    static sf_count_t Length(void* self) { return static_cast<SoundFile*>(self)->size_; }
    static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
        auto* f = static_cast<SoundFile*>(self);
        sf_count_t to = offset;
        if (whence == SEEK_CUR) to += f->offset_;
        if (whence == SEEK_END) to += f->size_;
        if (to < 0) return -1;
        f->offset_ = to;
        return to;
    }
    static sf_count_t Read(void* ptr, sf_count_t count, void* self) {
        auto* f = static_cast<SoundFile*>(self);
        if (count <= 0) return 0;
        const ssize_t n = win::Files().ReadAt(f->fd_, ptr, static_cast<std::size_t>(count),
                                              static_cast<off_t>(f->offset_));
        if (n <= 0) return 0;
        f->offset_ += n;
        return n;
    }
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* self) { return static_cast<SoundFile*>(self)->offset_; }

    int fd_ = -1;
    sf_count_t size_ = 0;
    sf_count_t offset_ = 0;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};

std::string FormatName(int format) {
    auto name = [](int f, int command) -> std::string {
        SF_FORMAT_INFO info{};
        info.format = f;
        if (sf_command(nullptr, command, &info, sizeof info) != 0 || info.name == nullptr)
            return "unknown";
        return info.name;
    };
    return name(format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_MAJOR) + ", " +
           name(format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_SUBTYPE);
}

int BitsOf(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 ? 8 : 16;
}

// Frames read per tick at most when paced; about a second at the file's rate
// fits the capture's queue.
constexpr int kTickMs = 10;

class SoundFileStream : public Stream {
public:
    SoundFileStream(Capture& target, FrameQueue& input, std::unique_ptr<SoundFile> file, bool paced,
                    std::shared_ptr<SoundFileProgress> progress)
        : target_(target),
          input_(input),
          file_(std::move(file)),
          paced_(paced),
          progress_(std::move(progress)) {
        timer_.setInterval(paced_ ? kTickMs : 0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }
    ~SoundFileStream() override { timer_.stop(); }

private:
    void Tick();
    void End(const std::string& error) {
        timer_.stop();
        if (progress_ != nullptr) {
            progress_->ended = true;
            progress_->error = error;
        }
    }

    Capture& target_;
    FrameQueue& input_;
    std::unique_ptr<SoundFile> file_;
    const bool paced_;
    std::shared_ptr<SoundFileProgress> progress_;
    QTimer timer_;
    std::vector<float> frames_;
    std::int64_t read_ = 0;
    bool running_ = false;
    std::chrono::steady_clock::time_point since_;
    std::int64_t readAtStart_ = 0;
};

void SoundFileStream::Tick() {
    if (!target_.Recording()) {
        running_ = false;
        return;
    }
    const SF_INFO& info = file_->Info();
    const double inRate = info.samplerate;
    std::int64_t want = 0;
    if (paced_) {
        const auto now = std::chrono::steady_clock::now();
        if (!running_) {
            running_ = true;
            since_ = now;
            readAtStart_ = read_;
        }
        const double elapsed = std::chrono::duration<double>(now - since_).count();
        want = readAtStart_ + static_cast<std::int64_t>(elapsed * inRate) - read_;
        // After a stall, go on from where the file was rather than flood the buffers.
        const auto cap = static_cast<std::int64_t>(inRate / 4);
        if (want > cap) {
            readAtStart_ -= want - cap;
            want = cap;
        }
    } else {
        // Only what the queued buffers can hold, a little less for the
        // resampler's rounding: a frame without a buffer would be lost.
        const WAVEFORMATEX& f = target_.Format();
        const auto room = static_cast<double>(target_.QueuedRoom() / f.nBlockAlign);
        want = static_cast<std::int64_t>(std::floor(room * inRate / f.nSamplesPerSec)) - 2;
        // A little at a time keeps the message loop turning.
        want = std::min<std::int64_t>(want, 8192);
    }
    if (want <= 0) return;
    frames_.resize(static_cast<std::size_t>(want) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file_->Handle(), frames_.data(), want);
    if (got > 0) {
        read_ += got;
        if (progress_ != nullptr) progress_->framesRead = read_;
        input_.Push(frames_.data(), static_cast<std::size_t>(got));
        target_.Drain();
    }
    if (got < want) {
        const int code = sf_error(file_->Handle());
        End(code != SF_ERR_NO_ERROR ? sf_error_number(code) : "");
    }
}

class SoundFileDriver : public Driver {
public:
    SoundFileDriver(std::string path, bool paced, std::shared_ptr<SoundFileProgress> progress)
        : path_(std::move(path)), paced_(paced), progress_(std::move(progress)) {}

    int DeviceCount() override { return 1; }
    DeviceCaps Caps(int) override {
        return {std::filesystem::path(path_).filename().string(), 0x0FFF, 2};
    }
    int DefaultDevice() override { return 0; }
    MMRESULT Query(int, const WAVEFORMATEX&) override { return MMSYSERR_NOERROR; }
    MMRESULT Open(int, Capture& target, std::unique_ptr<Stream>& result) override {
        auto file = std::make_unique<SoundFile>();
        std::string error;
        if (!file->Open(path_, error)) {
            if (progress_ != nullptr) {
                progress_->ended = true;
                progress_->error = error;
            }
            return MMSYSERR_ERROR;
        }
        FrameQueue* input = target.OpenInput(file->Info().channels, file->Info().samplerate);
        if (input == nullptr) return MMSYSERR_NOMEM;
        if (progress_ != nullptr) *progress_ = SoundFileProgress{};
        result =
            std::make_unique<SoundFileStream>(target, *input, std::move(file), paced_, progress_);
        return MMSYSERR_NOERROR;
    }

private:
    const std::string path_;
    const bool paced_;
    std::shared_ptr<SoundFileProgress> progress_;
};

}  // namespace

bool ProbeSoundFile(const std::string& Path, SoundFileInfo& Info, std::string& Error) {
    SoundFile file;
    if (!file.Open(Path, Error)) return false;
    const SF_INFO& info = file.Info();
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

std::unique_ptr<Driver> MakeSoundFileDriver(std::string Path, bool Paced,
                                            std::shared_ptr<SoundFileProgress> Progress) {
    return std::make_unique<SoundFileDriver>(std::move(Path), Paced, std::move(Progress));
}

}  // namespace winmm
