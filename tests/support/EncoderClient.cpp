/*
 * Drives an encoder component from a test and judges what comes back. MovingPictures draws
 * numbered pictures, makeWork and queueWork send them in, and WorkCollector gathers the finished
 * works from the component's callbacks under one lock. readWork then copies each work into plain
 * data, and checkDecodes decodes the stream and compares it with the pictures drawn. Input and
 * reference both come from Pattern, a pure function of position and picture index, so no picture
 * has to be stored.
 */
#include <testsupport/EncoderClient.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include <C2Config.h>
#include <C2PlatformSupport.h>

namespace kyn::test {
namespace {

// A steady clock keeps the differences between arrival times right when the system time is
// changed.
double SteadyUs() {
    return std::chrono::duration<double, std::micro>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

// The pattern, sample by sample: a gradient, and a bright square that moves 4 samples right and
// 2 down from one picture to the next.
struct Pattern {
    uint32_t width, height;
    uint64_t index;
    bool noisy;

    // A quarter of the shorter edge, but at least 8: a 320x240 picture has a square of 60. Both
    // edges must be longer than the square, since left() and top() divide by the difference.
    uint32_t side() const { return std::max<uint32_t>(8, std::min(width, height) / 4); }
    // The square starts again at the edge instead of leaving the picture: at 320 wide with a side
    // of 60 there are 260 positions, so picture 65 is back at 0.
    uint32_t left() const { return static_cast<uint32_t>((index * 4) % (width - side())); }
    uint32_t top() const { return static_cast<uint32_t>((index * 2) % (height - side())); }
    bool inSquare(uint32_t x, uint32_t y) const {
        return x >= left() && x < left() + side() && y >= top() && y < top() + side();
    }
    uint8_t luma(uint32_t x, uint32_t y) const {
        if (inSquare(x, y)) return 220;
        // The gradient ends at 32 + 119 + 59 = 210 and the noise adds at most 31, so the sum of
        // 241 still fits a byte and needs no clamping.
        uint32_t value = 32 + x * 120 / width + y * 60 / height;
        if (noisy) {
            // The noise depends only on position and index, so the input block and the reference
            // get the same samples, while each picture gets its own noise.
            uint32_t hash =
                    (x * 73856093u) ^ (y * 19349663u) ^ (static_cast<uint32_t>(index) * 83492791u);
            hash ^= hash >> 13;
            hash *= 0x5bd1e995u;
            value += (hash >> 24) & 31;
        }
        return static_cast<uint8_t>(value);
    }
    // Chroma at the chroma sample (cx, cy), from the luma sample at its top left.
    uint8_t cb(uint32_t cx, uint32_t cy) const {
        if (inSquare(cx * 2, cy * 2)) return 90;
        // Runs from 100 to at most 155 across the width; cr does the same down the height, so
        // swapped chroma planes show up as a difference.
        return static_cast<uint8_t>(100 + cx * 2 * 56 / width);
    }
    uint8_t cr(uint32_t cx, uint32_t cy) const {
        if (inSquare(cx * 2, cy * 2)) return 170;
        return static_cast<uint8_t>(100 + cy * 2 * 56 / height);
    }
};

// A fence that fails at once instead of blocking: wait reports corruption whatever the timeout,
// and there is no descriptor to duplicate.
class FailingFenceImpl : public C2Fence::Impl {
public:
    c2_status_t wait(c2_nsecs_t) override { return C2_CORRUPTED; }
    bool ready() const override { return false; }
    int dup() const override { return -1; }
};

}  // namespace

void WorkCollector::onWorkDone_nb(std::weak_ptr<C2Component>,
                                  std::list<std::unique_ptr<C2Work>> works) {
    // Taken before the lock, so time spent waiting for it is not counted. The whole batch shares
    // this one time.
    const double now = SteadyUs();
    std::lock_guard<std::mutex> guard(mLock);
    for (auto& work : works) {
        // mDone and mArrivalUs grow together, so entry i of one belongs to entry i of the other.
        mDone.push_back(std::move(work));
        mArrivalUs.push_back(now);
    }
    mChanged.notify_all();
}

void WorkCollector::onError_nb(std::weak_ptr<C2Component>, uint32_t error) {
    std::lock_guard<std::mutex> guard(mLock);
    mErrors.push_back(error);
    // Wakes the waiters, but their conditions look only at finished works, so an error does not
    // end a wait early.
    mChanged.notify_all();
}

// Works that arrived before the call count too, as the condition is tested before sleeping. Works
// removed by take() no longer count. False means the time ran out first.
bool WorkCollector::waitForWorks(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, timeout, [&] { return mDone.size() >= count; });
}

// |done| runs with mLock held, so it must not call back into the collector, which would lock the
// same mutex again.
bool WorkCollector::waitUntil(
        const std::function<bool(const std::vector<std::unique_ptr<C2Work>>&)>& done,
        std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, timeout, [&] { return done(mDone); });
}

size_t WorkCollector::count() {
    std::lock_guard<std::mutex> guard(mLock);
    return mDone.size();
}

// Hands over the works and starts both lists afresh. Arrival times are dropped here, so read
// arrivalUs() first if they are needed; the errors stay.
std::vector<std::unique_ptr<C2Work>> WorkCollector::take() {
    std::lock_guard<std::mutex> guard(mLock);
    mArrivalUs.clear();
    return std::move(mDone);
}

std::vector<uint32_t> WorkCollector::errors() {
    std::lock_guard<std::mutex> guard(mLock);
    return mErrors;
}

std::vector<double> WorkCollector::arrivalUs() {
    std::lock_guard<std::mutex> guard(mLock);
    return mArrivalUs;
}

MovingPictures::MovingPictures(uint32_t width, uint32_t height, Texture texture, uint32_t format)
    : mWidth(width), mHeight(height), mTexture(texture), mFormat(format) {}

// Draws picture |index| into a newly allocated block, or returns null when allocation, mapping or
// the layout does not suit. The planes are filled through the increments of the mapped layout, so
// separate and interleaved chroma both work.
std::shared_ptr<C2GraphicBlock> MovingPictures::block(uint64_t index) const {
    std::shared_ptr<C2GraphicBlock> block;
    const C2MemoryUsage usage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE);
    if (android::CreateBasicGraphicBlockPool()->fetchGraphicBlock(mWidth, mHeight, mFormat, usage,
                                                                  &block) != C2_OK ||
        !block) {
        return nullptr;
    }
    C2GraphicView view = block->map().get();
    if (view.error() != C2_OK) return nullptr;
    const C2PlanarLayout layout = view.layout();
    if (layout.type != C2PlanarLayout::TYPE_YUV || layout.numPlanes < 3) return nullptr;
    const Pattern pattern{mWidth, mHeight, index, mTexture == Texture::kNoisy};
    uint8_t* const* planes = view.data();
    auto fill = [&](uint32_t plane, uint32_t w, uint32_t h, auto sample) {
        const C2PlaneInfo& info = layout.planes[plane];
        for (uint32_t y = 0; y < h; ++y) {
            // The signed cast matters: multiplying an unsigned row by a negative increment would
            // wrap around to a huge offset.
            uint8_t* row = planes[plane] + static_cast<ptrdiff_t>(y) * info.rowInc;
            for (uint32_t x = 0; x < w; ++x)
                row[static_cast<ptrdiff_t>(x) * info.colInc] = sample(x, y);
        }
    };
    fill(C2PlanarLayout::PLANE_Y, mWidth, mHeight,
         [&](uint32_t x, uint32_t y) { return pattern.luma(x, y); });
    fill(C2PlanarLayout::PLANE_U, mWidth / 2, mHeight / 2,
         [&](uint32_t x, uint32_t y) { return pattern.cb(x, y); });
    fill(C2PlanarLayout::PLANE_V, mWidth / 2, mHeight / 2,
         [&](uint32_t x, uint32_t y) { return pattern.cr(x, y); });
    return block;
}

// The same samples as block(), but tightly packed: each row follows the last with no padding, so
// sample (x, y) is at y * width + x. Chroma sizes round down for odd dimensions.
Yuv420 MovingPictures::expected(uint64_t index) const {
    const Pattern pattern{mWidth, mHeight, index, mTexture == Texture::kNoisy};
    Yuv420 picture;
    picture.width = mWidth;
    picture.height = mHeight;
    picture.y.resize(static_cast<size_t>(mWidth) * mHeight);
    picture.u.resize(static_cast<size_t>(mWidth / 2) * (mHeight / 2));
    picture.v.resize(picture.u.size());
    for (uint32_t y = 0; y < mHeight; ++y) {
        for (uint32_t x = 0; x < mWidth; ++x) picture.y[y * mWidth + x] = pattern.luma(x, y);
    }
    for (uint32_t y = 0; y < mHeight / 2; ++y) {
        for (uint32_t x = 0; x < mWidth / 2; ++x) {
            picture.u[y * (mWidth / 2) + x] = pattern.cb(x, y);
            picture.v[y * (mWidth / 2) + x] = pattern.cr(x, y);
        }
    }
    return picture;
}

// Scales by averaging the source samples that each target sample covers, with whole-number bounds.
// From 320 to 240 wide, target 1 covers source 1 alone and target 2 covers 2 and 3.
Yuv420 MovingPictures::expectedScaled(uint64_t index, uint32_t width, uint32_t height) const {
    const Yuv420 full = expected(index);
    auto scale = [](const std::vector<uint8_t>& from, uint32_t fw, uint32_t fh, uint32_t tw,
                    uint32_t th) {
        std::vector<uint8_t> to(static_cast<size_t>(tw) * th);
        for (uint32_t y = 0; y < th; ++y) {
            // The maximum keeps at least one source row when enlarging: from 2 rows to 4, target
            // row 0 would otherwise span 0 to 0 and the average would divide by zero.
            const uint32_t y0 = y * fh / th, y1 = std::max(y0 + 1, (y + 1) * fh / th);
            for (uint32_t x = 0; x < tw; ++x) {
                const uint32_t x0 = x * fw / tw, x1 = std::max(x0 + 1, (x + 1) * fw / tw);
                uint32_t sum = 0;
                for (uint32_t sy = y0; sy < y1; ++sy) {
                    for (uint32_t sx = x0; sx < x1; ++sx) sum += from[sy * fw + sx];
                }
                to[y * tw + x] = static_cast<uint8_t>(sum / ((y1 - y0) * (x1 - x0)));
            }
        }
        return to;
    };
    Yuv420 picture;
    picture.width = width;
    picture.height = height;
    picture.y = scale(full.y, mWidth, mHeight, width, height);
    picture.u = scale(full.u, mWidth / 2, mHeight / 2, width / 2, height / 2);
    picture.v = scale(full.v, mWidth / 2, mHeight / 2, width / 2, height / 2);
    return picture;
}

C2Fence failingFence() { return C2Fence(std::make_shared<FailingFenceImpl>()); }

// Without a block the work carries no input buffer, only its flags and ordinals. The fence goes
// with the shared block, and is unused when there is none.
std::unique_ptr<C2Work> makeWork(uint64_t frameIndex, uint64_t timestampUs,
                                 const std::shared_ptr<C2GraphicBlock>& block, uint32_t flags,
                                 C2Fence fence) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = frameIndex;
    work->input.ordinal.timestamp = timestampUs;
    work->input.ordinal.customOrdinal = timestampUs;
    work->input.flags = static_cast<C2FrameData::flags_t>(flags);
    if (block) {
        work->input.buffers.push_back(
                C2Buffer::CreateGraphicBuffer(block->share(block->crop(), std::move(fence))));
    }
    // The output is read back from the first worklet, so a work needs one before it is queued.
    work->worklets.emplace_back(new C2Worklet);
    return work;
}

// queue_nb takes a list, so the single work is wrapped in one. Whatever the component leaves in
// the list is destroyed on return.
c2_status_t queueWork(C2Component& component, std::unique_ptr<C2Work> work) {
    std::list<std::unique_ptr<C2Work>> items;
    items.push_back(std::move(work));
    return component.queue_nb(&items);
}

// Copies what the checks need, so the result outlives the work and its buffers. A work without
// worklets yields just its result, frame index and timestamp.
FinishedWork readWork(const C2Work& work) {
    FinishedWork read;
    read.result = work.result;
    read.frameIndex = work.input.ordinal.frameIndex.peeku();
    read.timestampUs = work.input.ordinal.timestamp.peeku();
    if (work.worklets.empty()) return read;
    const C2FrameData& output = work.worklets.front()->output;
    read.flags = output.flags;
    for (const std::unique_ptr<C2Param>& param : output.configUpdate) {
        const auto* init = C2StreamInitDataInfo::output::From(param.get());
        // The first non-empty codec configuration wins; later ones in the same work are ignored.
        if (init != nullptr && read.initData.empty()) {
            read.initData.assign(init->m.value, init->m.value + init->flexCount());
        }
    }
    for (const std::shared_ptr<C2Buffer>& buffer : output.buffers) {
        if (!buffer) continue;
        ++read.outputBuffers;
        std::vector<uint8_t> bytes;
        // All linear blocks of a buffer are joined into one unit. A block that cannot be mapped
        // adds nothing, so a unit may be empty although its buffer is counted.
        for (const C2ConstLinearBlock& block : buffer->data().linearBlocks()) {
            C2ReadView view = block.map().get();
            if (view.error() == C2_OK && view.data() != nullptr) {
                bytes.insert(bytes.end(), view.data(), view.data() + view.capacity());
            }
        }
        read.units.push_back(std::move(bytes));
        auto type = std::static_pointer_cast<const C2StreamPictureTypeInfo::output>(
                buffer->getInfo(C2StreamPictureTypeInfo::output::PARAM_TYPE));
        // One buffer marked as a sync frame is enough to mark the whole work.
        if (type && (type->value & C2Config::SYNC_FRAME) != 0) read.syncFrame = true;
    }
    return read;
}

std::vector<FinishedWork> readWorks(const std::vector<std::unique_ptr<C2Work>>& works) {
    std::vector<FinishedWork> read;
    for (const auto& work : works) {
        if (work) read.push_back(readWork(*work));
    }
    return read;
}

// Returns an empty string when all checks pass, otherwise the failures joined into one text, so a
// test shows them together. A wrong picture count is noted, and the pictures that can be paired
// are still compared.
std::string checkDecodes(StreamCodec codec, const std::vector<FinishedWork>& works,
                         const std::function<Yuv420(uint64_t frameIndex)>& pictureOf,
                         double minPsnr, Headers headers, bool withChroma) {
    std::vector<uint8_t> initData;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint64_t> pictures;  // frame indices of the works that carried a picture
    for (const FinishedWork& work : works) {
        if (initData.empty()) initData = work.initData;
        bool coded = false;
        for (const auto& unit : work.units) {
            if (unit.empty()) continue;
            packets.push_back(unit);
            coded = true;
        }
        // Counted once per work however many units it has: two non-empty units add two packets but
        // one picture. Works with no data are left out, so a dropped picture is not expected from
        // the decoder.
        if (coded) pictures.push_back(work.frameIndex);
    }
    // Works may finish in another order than their frame indices. Sorting pairs the i-th decoded
    // picture with the i-th smallest index.
    std::sort(pictures.begin(), pictures.end());
    std::vector<DecodedPicture> decoded = decodeStream(codec, initData, packets, headers);
    std::ostringstream failures;
    if (decoded.size() != pictures.size()) {
        failures << "decoded " << decoded.size() << " pictures of " << pictures.size() << "; ";
    }
    for (size_t i = 0; i < std::min(decoded.size(), pictures.size()); ++i) {
        const uint64_t index = pictures[i];
        const Yuv420 own = pictureOf(index);
        const double psnr = lumaPsnr(decoded[i].y, own.y);
        // A picture must match its own source better than the ones before and after it. Neighbours
        // look much alike, so the threshold alone could miss a shift by one: with a minimum of 30
        // dB, 35 dB against its own source and 36 against the next still fails.
        double neighbours = 0;
        if (index > 0)
            neighbours = std::max(neighbours, lumaPsnr(decoded[i].y, pictureOf(index - 1).y));
        neighbours = std::max(neighbours, lumaPsnr(decoded[i].y, pictureOf(index + 1).y));
        if (decoded[i].width != own.width || decoded[i].height != own.height) {
            failures << "picture " << index << " decoded at " << decoded[i].width << "x"
                     << decoded[i].height << ", not " << own.width << "x" << own.height << "; ";
        } else if (psnr < minPsnr || psnr <= neighbours) {
            failures << "picture " << index << ": " << psnr << " dB (neighbours " << neighbours
                     << " dB); ";
        } else if (withChroma && (lumaPsnr(decoded[i].u, own.u) < minPsnr ||
                                  lumaPsnr(decoded[i].v, own.v) < minPsnr)) {
            failures << "picture " << index << ": chroma at " << lumaPsnr(decoded[i].u, own.u)
                     << " and " << lumaPsnr(decoded[i].v, own.v) << " dB; ";
        }
    }
    return failures.str();
}

}  // namespace kyn::test
