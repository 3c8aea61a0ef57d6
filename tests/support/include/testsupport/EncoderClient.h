// What a media client does with an encoder component: fill pictures in graphic blocks, queue
// works, collect the finished ones from the listener, and read the coded stream back out of them
// so that it can be decoded and compared with what went in. Every wait has a time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <C2Buffer.h>
#include <C2Component.h>
#include <C2Work.h>

#include <testsupport/StreamDecode.h>

namespace kyn::test {

// The listener: keeps every finished work and every error, in the order they came.
class WorkCollector : public C2Component::Listener {
public:
    void onWorkDone_nb(std::weak_ptr<C2Component>,
                       std::list<std::unique_ptr<C2Work>> works) override;
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {}
    void onError_nb(std::weak_ptr<C2Component>, uint32_t error) override;

    // True once at least |count| works are held, false after |timeout|.
    bool waitForWorks(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // True once |done| holds for the works held, false after |timeout|.
    bool waitUntil(const std::function<bool(const std::vector<std::unique_ptr<C2Work>>&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
    size_t count();
    // The works held, in arrival order; they are no longer held.
    std::vector<std::unique_ptr<C2Work>> take();
    std::vector<uint32_t> errors();
    // Microseconds on the steady clock when each work held arrived, in arrival order.
    std::vector<double> arrivalUs();

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::unique_ptr<C2Work>> mDone;
    std::vector<double> mArrivalUs;
    std::vector<uint32_t> mErrors;
};

// Pictures of a moving pattern (a gradient and a bright square that moves from one picture to
// the next), each in a graphic block of the platform's basic pool.
class MovingPictures {
public:
    // kNoisy adds fresh noise to every picture, so that what it costs to code follows the bitrate.
    enum class Texture { kSmooth, kNoisy };

    // |format| is a platform pixel format of a 4:2:0 layout (flexible YUV by default).
    MovingPictures(uint32_t width, uint32_t height, Texture texture = Texture::kSmooth,
                   uint32_t format = 0x23);

    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    // A new block holding picture |index|; empty when the pool or the mapping failed.
    std::shared_ptr<C2GraphicBlock> block(uint64_t index) const;
    // Picture |index| as the encoder should see it, tightly packed.
    Yuv420 expected(uint64_t index) const;
    // The same picture scaled to |width| x |height| (the box filter a scaler would use).
    Yuv420 expectedScaled(uint64_t index, uint32_t width, uint32_t height) const;

private:
    uint32_t mWidth;
    uint32_t mHeight;
    Texture mTexture;
    uint32_t mFormat;
};

// A fence whose wait fails: the memory it guards never becomes usable.
C2Fence failingFence();

// A work of one worklet at |frameIndex|, with the timestamp (and custom ordinal) |timestampUs|,
// input |flags| and, when |block| is set, the picture in it (guarded by |fence|).
std::unique_ptr<C2Work> makeWork(uint64_t frameIndex, uint64_t timestampUs,
                                 const std::shared_ptr<C2GraphicBlock>& block = nullptr,
                                 uint32_t flags = 0, C2Fence fence = C2Fence());

// Queues one work; the component's answer.
c2_status_t queueWork(C2Component& component, std::unique_ptr<C2Work> work);

// What one finished work carried back, read out of it.
struct FinishedWork {
    c2_status_t result = C2_OK;
    uint64_t frameIndex = 0;
    uint64_t timestampUs = 0;
    uint32_t flags = 0;             // of the first worklet's output
    std::vector<uint8_t> initData;  // the codec configuration among its configuration updates
    std::vector<std::vector<uint8_t>> units;  // one per output buffer
    bool syncFrame = false;  // an output buffer carries the sync-frame picture type
    size_t outputBuffers = 0;
};

FinishedWork readWork(const C2Work& work);
std::vector<FinishedWork> readWorks(const std::vector<std::unique_ptr<C2Work>>& works);

// Decodes the coded units of |works| (in their order, the first codec configuration as
// out-of-band headers) and checks each decoded picture against the input picture of its work
// (by frame index, through |pictureOf|): the luma PSNR must reach |minPsnr| and beat that of the
// neighbouring inputs; |withChroma|: both chroma planes must reach |minPsnr| too. Empty when
// every picture passed, else what failed.
std::string checkDecodes(StreamCodec codec, const std::vector<FinishedWork>& works,
                         const std::function<Yuv420(uint64_t frameIndex)>& pictureOf,
                         double minPsnr = 30.0, Headers headers = Headers::kOutOfBand,
                         bool withChroma = false);

}  // namespace kyn::test
