/*
 * Implements a Codec2 component on top of the enccore encoder, with one worker thread. queue_nb()
 * puts works in mQueue, loop() takes them in order, process() codes each one, and the listener
 * gets them back with their result. mLock guards the queue and the running and stopping flags, and
 * mWake tells the worker of new works or a stop. The encoder is opened at the first picture from
 * the values the interface holds then, and dropped by stop(). CurrentFaults() can bend this path
 * at fixed points to imitate a failing component.
 */
#include "StandinComponent.h"

#include "StandinFaults.h"

#include <C2PlatformSupport.h>

#include <cmath>

namespace kyn::standin {
namespace {

// The room for one coded unit. takeUnits() fetches a block of this size per unit and fails when
// the encoder cannot put its unit there.
constexpr uint32_t kOutputBlockBytes = 2 * 1024 * 1024;

// Modes without a case of their own are coded as variable rate.
enccore::RateControl RateControlOf(C2Config::bitrate_mode_t mode) {
    switch (mode) {
        case C2Config::BITRATE_CONST:
        case C2Config::BITRATE_CONST_SKIP_ALLOWED: return enccore::RateControl::kConstant;
        case C2Config::BITRATE_IGNORE: return enccore::RateControl::kConstantQp;
        default: return enccore::RateControl::kVariable;
    }
}

enccore::Profile ProfileOf(C2Config::profile_t profile) {
    switch (profile) {
        case C2Config::PROFILE_AVC_BASELINE:
        case C2Config::PROFILE_AVC_CONSTRAINED_BASELINE:
        case C2Config::PROFILE_H263_BASELINE: return enccore::Profile::kBaseline;
        case C2Config::PROFILE_AVC_MAIN:
        case C2Config::PROFILE_HEVC_MAIN: return enccore::Profile::kMain;
        case C2Config::PROFILE_AVC_HIGH: return enccore::Profile::kHigh;
        case C2Config::PROFILE_MP4V_SIMPLE: return enccore::Profile::kSimple;
        case C2Config::PROFILE_MP4V_ADVANCED_SIMPLE: return enccore::Profile::kAdvancedSimple;
        default: return enccore::Profile::kDefault;
    }
}

// Pictures between key frames for a sync-frame interval: negative only the first, 0 every one.
uint32_t KeyFramePeriod(int64_t intervalUs, float frameRate) {
    if (intervalUs < 0) return 0;
    if (intervalUs == 0) return 1;
    // Adding 0.5 before floor rounds to the nearest count, so an interval slightly off still gives
    // the intended one: 1000000 us at 29.97/s is 29.97 pictures and becomes 30. Plain truncation
    // would give 29.
    const double pictures = std::floor(double(intervalUs) * frameRate / 1e6 + 0.5);
    // A very short positive interval still means a key frame at every picture, since 0 would mean
    // the first alone. The upper limit keeps the cast in range.
    return pictures < 1 ? 1 : uint32_t(std::min(pictures, 1e6));
}

// The picture of |view| as tightly packed I420.
void PackI420(const C2GraphicView& view, std::vector<uint8_t>* out) {
    const uint32_t w = view.width(), h = view.height();
    // Chroma sizes round up for odd pictures: 5x3 has 3x2 chroma planes, 15 + 2 * 6 = 27 bytes in
    // all.
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    out->resize(size_t(w) * h + 2 * size_t(cw) * ch);
    const C2PlanarLayout layout = view.layout();
    uint8_t* dst = out->data();
    const uint32_t widths[3] = {w, cw, cw}, heights[3] = {h, ch, ch};
    for (uint32_t p = 0; p < 3; ++p) {
        const C2PlaneInfo& plane = layout.planes[p];
        const uint8_t* src = view.data()[p];
        for (uint32_t row = 0; row < heights[p]; ++row) {
            // Stepping by rowInc and colInc reads padded rows and interleaved chroma alike; with
            // NV12 input colInc is 2 for U and V.
            for (uint32_t col = 0; col < widths[p]; ++col) {
                *dst++ = src[ptrdiff_t(row) * plane.rowInc + ptrdiff_t(col) * plane.colInc];
            }
        }
    }
}

}  // namespace

// mIntf wraps the same interface object that mInterface holds, so parameters set through it are
// the ones openEncoder() reads.
StandinComponent::StandinComponent(c2_node_id_t id, enccore::Codec codec,
                                   std::shared_ptr<StandinInterface> interface)
    : mCodec(codec),
      mInterface(interface),
      mIntf(std::make_shared<android::SimpleC2Interface<StandinInterface>>(
              interface->mName->m.value, id, interface)) {}

// The worker must be joined before mWorker is destroyed, as destroying a joinable std::thread
// terminates the process.
StandinComponent::~StandinComponent() { stop(); }

c2_status_t StandinComponent::setListener_vb(const std::shared_ptr<Listener>& listener,
                                             c2_blocking_t) {
    std::lock_guard<std::mutex> lock(mLock);
    if (mRunning) return C2_BAD_STATE;
    mListener = listener;
    return C2_OK;
}

c2_status_t StandinComponent::queue_nb(std::list<std::unique_ptr<C2Work>>* const items) {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mRunning) return C2_BAD_STATE;
    // Works are moved out one by one, which leaves the caller's list empty. When the component is
    // not running, the list is returned untouched.
    while (!items->empty()) {
        mQueue.push_back(std::move(items->front()));
        items->pop_front();
    }
    mWake.notify_all();
    return C2_OK;
}

c2_status_t StandinComponent::announce_nb(const std::vector<C2WorkOutline>&) { return C2_OMITTED; }

c2_status_t StandinComponent::flush_sm(flush_mode_t mode,
                                       std::list<std::unique_ptr<C2Work>>* const flushedWork) {
    if (mode != FLUSH_COMPONENT) return C2_OMITTED;
    std::lock_guard<std::mutex> lock(mLock);
    if (!mRunning) return C2_BAD_STATE;
    // Hands back the works still waiting. One the worker has already taken is not among them and
    // still reaches the listener.
    while (!mQueue.empty()) {
        flushedWork->push_back(std::move(mQueue.front()));
        mQueue.pop_front();
    }
    return C2_OK;
}

c2_status_t StandinComponent::drain_nb(drain_mode_t mode) {
    // Works are coded in order and nothing is held back, so there is nothing to drain.
    return mode == DRAIN_CHAIN ? C2_OMITTED : C2_OK;
}

c2_status_t StandinComponent::start() {
    std::lock_guard<std::mutex> lock(mLock);
    // A listener has to be set before start(), because the worker calls it without a null check.
    if (mRunning || !mListener) return C2_BAD_STATE;
    // shared_from_this() requires that a shared_ptr owns the component. If the pool cannot be had,
    // nothing has been started and start() may be called again.
    const c2_status_t status =
            android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, shared_from_this(), &mPool);
    if (status != C2_OK) return status;
    mRunning = true;
    mStopping = false;
    mWorker = std::thread([this] { loop(); });
    return C2_OK;
}

c2_status_t StandinComponent::stop() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mRunning) return C2_OK;
        mStopping = true;
        mWake.notify_all();
    }
    mWorker.join();
    std::lock_guard<std::mutex> lock(mLock);
    // Sent after the join, so the error arrives when the worker has delivered its last work.
    if (CurrentFaults().errorOnStop && mListener) {
        mListener->onError_nb(weak_from_this(), C2_CORRUPTED);
    }
    // Works still queued are dropped without a callback. Without its encoder, the component opens
    // a new one, with the values of that time, after the next start.
    mQueue.clear();
    mRunning = false;
    mEncoder.reset();
    return C2_OK;
}

// Both come down to stop() and leave the interface's parameters as they are.
c2_status_t StandinComponent::reset() { return stop(); }
c2_status_t StandinComponent::release() { return stop(); }

void StandinComponent::loop() {
    const Faults& faults = CurrentFaults();
    for (;;) {
        std::unique_ptr<C2Work> work;
        std::shared_ptr<Listener> listener;
        {
            std::unique_lock<std::mutex> lock(mLock);
            mWake.wait(lock, [this, &faults] {
                // A stall begins once stallAfter works are done and leaves later ones in the
                // queue. With hang the condition stays false even while stopping, so the join in
                // stop() does not return.
                const bool stalled = faults.stall && mWorksDone >= faults.stallAfter;
                if (stalled && faults.hang) return false;
                return mStopping || (!mQueue.empty() && !stalled);
            });
            // Checked before the queue, so a stop does not wait for the queued works to be coded.
            if (mStopping) return;
            work = std::move(mQueue.front());
            mQueue.pop_front();
            // Copied under the lock so that the callbacks below can run without it.
            listener = mListener;
        }
        // frameIndex starts at 0 and the fault counts from 1: errorAt 4 hits frame index 3.
        if (faults.errorAt == work->input.ordinal.frameIndex.peekull() + 1) {
            // A fatal error: the work is dropped and the listener told.
            ++mWorksDone;
            listener->onError_nb(weak_from_this(), C2_CORRUPTED);
            continue;
        }
        work->result = process(*work);
        work->workletsProcessed = 1;
        ++mWorksDone;
        std::list<std::unique_ptr<C2Work>> done;
        // The split comes before the move, as it changes the work itself; both parts then go out
        // in one call, first half first.
        std::unique_ptr<C2Work> rest = faults.pieces ? splitOff(*work) : nullptr;
        done.push_back(std::move(work));
        if (rest) done.push_back(std::move(rest));
        listener->onWorkDone_nb(weak_from_this(), std::move(done));
    }
}

// Fills the first worklet's output and returns the work's result. A work may carry a picture, the
// end of the stream, or both; a picture is coded first, so the drain that follows includes it.
c2_status_t StandinComponent::process(C2Work& work) {
    if (work.worklets.empty() || !work.worklets.front()) return C2_BAD_VALUE;
    C2FrameData& output = work.worklets.front()->output;
    output.flags = C2FrameData::flags_t(0);
    output.ordinal = work.input.ordinal;
    output.buffers.clear();
    const uint64_t pictureNumber = work.input.ordinal.frameIndex.peekull() + 1;
    if (CurrentFaults().failWork == pictureNumber) return C2_CORRUPTED;
    if (CurrentFaults().emptyWorks) {
        // The end of the stream is still passed on, so that nothing but the coded pictures is
        // lacking.
        if (work.input.flags & C2FrameData::FLAG_END_OF_STREAM) {
            output.flags = C2FrameData::FLAG_END_OF_STREAM;
        }
        return C2_OK;
    }

    if (!work.input.buffers.empty()) {
        const std::shared_ptr<C2Buffer>& buffer = work.input.buffers.front();
        if (!buffer || buffer->data().type() != C2BufferData::GRAPHIC ||
            buffer->data().graphicBlocks().empty()) {
            return C2_BAD_VALUE;
        }
        const C2GraphicView view = buffer->data().graphicBlocks().front().map().get();
        if (view.error() != C2_OK) return view.error();
        // Opened late because the settings are read here; parameters changed afterwards have no
        // effect until stop() drops the encoder.
        if (!mEncoder) {
            const c2_status_t status = openEncoder(view);
            if (status != C2_OK) return status;
        }
        PackI420(view, &mPicture);
        enccore::Picture picture;
        // The three planes lie in one tight buffer, hence a single entry and a planeCount of 1.
        picture.planes[0] = {mPicture.data(), mPicture.size()};
        picture.planeCount = 1;
        picture.timestampUs = int64_t(work.input.ordinal.timestamp.peekull());
        if (mEncoder->encode(picture) != enccore::Status::kOk) return C2_CORRUPTED;
        const c2_status_t status = takeUnits(&output);
        if (status != C2_OK) return status;
    }
    if (work.input.flags & C2FrameData::FLAG_END_OF_STREAM) {
        // A stream may end before any picture came; then there is no encoder to drain and the flag
        // alone is returned.
        if (mEncoder) {
            mEncoder->drain();
            const c2_status_t status = takeUnits(&output);
            if (status != C2_OK) return status;
        }
        output.flags = C2FrameData::FLAG_END_OF_STREAM;
    }
    return C2_OK;
}

// Cuts the coded picture of |work| in two and returns the second half as a work of its own with
// the same ordinal. Failed works, and those without exactly one linear buffer, stay whole and give
// null.
std::unique_ptr<C2Work> StandinComponent::splitOff(C2Work& work) {
    if (work.result != C2_OK || work.worklets.empty()) return nullptr;
    C2FrameData& output = work.worklets.front()->output;
    if (output.buffers.size() != 1 || output.buffers.front()->data().linearBlocks().empty()) {
        return nullptr;
    }
    const std::shared_ptr<C2Buffer> whole = output.buffers.front();
    const C2ConstLinearBlock block = whole->data().linearBlocks().front();
    // With an odd size the second part gets the extra byte: 7 splits into 3 and 4. A single byte
    // cannot be split, as its half is 0.
    const uint32_t half = block.size() / 2;
    if (half == 0) return nullptr;
    std::shared_ptr<C2Buffer> first = C2Buffer::CreateLinearBuffer(block.subBlock(0, half));
    // The sync-frame mark stays with the first piece; the second carries no info.
    for (const std::shared_ptr<const C2Info>& info : whole->info()) {
        first->setInfo(std::const_pointer_cast<C2Info>(info));
    }
    output.buffers = {first};
    auto rest = std::make_unique<C2Work>();
    rest->input.ordinal = work.input.ordinal;
    rest->worklets.emplace_back(new C2Worklet);
    rest->worklets.front()->output.ordinal = work.input.ordinal;
    rest->worklets.front()->output.buffers.push_back(
            C2Buffer::CreateLinearBuffer(block.subBlock(half, block.size() - half)));
    rest->workletsProcessed = 1;
    rest->result = C2_OK;
    return rest;
}

c2_status_t StandinComponent::openEncoder(const C2GraphicView& view) {
    const StandinInterface::Values values = mInterface->values();
    // The picture has to match the configured size exactly; it is neither scaled nor cropped.
    if (view.width() != values.width || view.height() != values.height) return C2_BAD_VALUE;
    enccore::Settings settings;
    settings.codec = mCodec;
    settings.width = values.width;
    settings.height = values.height;
    settings.layout = enccore::PixelLayout::kI420;
    // The float rate becomes thousandths: 29.97 is passed as 29970/1000.
    settings.frameRateNum = uint32_t(std::lround(values.frameRate * 1000));
    settings.frameRateDen = 1000;
    settings.rateControl = RateControlOf(values.mode);
    settings.bitrate = values.bitrate;
    settings.keyFramePeriod = KeyFramePeriod(values.syncIntervalUs, values.frameRate);
    settings.profile = ProfileOf(values.profile);
    settings.prependHeaders = values.prependHeaders;
    std::string error;
    mEncoder = enccore::Encoder::create(settings, &error);
    // After a refusal mEncoder stays null, so the next picture tries to open it again.
    return mEncoder ? C2_OK : C2_BAD_VALUE;
}

// The waiting units into |output|: stream headers as initialisation data, the picture as a
// linear block marked as a sync frame when it is one.
c2_status_t StandinComponent::takeUnits(C2FrameData* output) {
    while (mEncoder->hasUnit()) {
        std::shared_ptr<C2LinearBlock> block;
        const C2MemoryUsage usage(C2MemoryUsage::CPU_READ, C2MemoryUsage::CPU_WRITE);
        // Each unit gets a block of its own, because the buffer made from it below goes on to the
        // listener while later units are written.
        c2_status_t status = mPool->fetchLinearBlock(kOutputBlockBytes, usage, &block);
        if (status != C2_OK) return status;
        C2WriteView view = block->map().get();
        if (view.error() != C2_OK) return view.error();
        enccore::Unit unit;
        if (mEncoder->takeUnit({view.data(), view.capacity()}, &unit) != enccore::Status::kOk) {
            return C2_NO_MEMORY;
        }
        // Headers are copied out at their exact size and go into configUpdate, so they do not
        // count as a coded picture among the buffers.
        if (unit.kind == enccore::UnitKind::kCodecConfig) {
            auto headers = C2StreamInitDataInfo::output::AllocUnique(unit.size, 0u);
            memcpy(headers->m.value, view.data(), unit.size);
            output->configUpdate.push_back(std::move(headers));
            continue;
        }
        std::shared_ptr<C2Buffer> buffer =
                C2Buffer::CreateLinearBuffer(block->share(0, unit.size, C2Fence()));
        if (unit.keyFrame) {
            buffer->setInfo(
                    std::make_shared<C2StreamPictureTypeInfo::output>(0u, C2Config::SYNC_FRAME));
        }
        output->buffers.push_back(std::move(buffer));
    }
    return C2_OK;
}

}  // namespace kyn::standin
