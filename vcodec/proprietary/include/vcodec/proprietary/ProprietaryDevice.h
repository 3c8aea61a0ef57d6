// The engine's only way to the closed codec driver library: loads it, resolves its entry points,
// owns the driver handle, asks for capabilities, sets and gets parameters, makes the records that
// travel with each buffer and runs one encode call per frame (with the end-of-stream handling of
// hybrid codecs, whose bitstream lags one frame behind their input).
//
// Threads: the engine calls it from its worker; the immediate configuration items and capability
// queries may call from other threads, so every library call and the kept capability are guarded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <vcodec/Logger.h>
#include <vcodec/proprietary/DriverLibrary.h>
#include <vcodec/proprietary/Dll.h>

namespace vcodec::proprietary {

inline constexpr const char* kDriverLibraryPath = "/vendor/lib64/libvcengine.so";

class ProprietaryDevice : public LoggerInstance {
public:
    // What the driver reports for one video format.
    struct Capability {
        uint64_t videoFormat;
        uint32_t maxWidth, maxHeight;
        uint32_t minWidth, minHeight;
        uint32_t widthAlign, heightAlign;
        uint64_t profileMask;
        uint64_t highestLevel;
        uint32_t outputFormat;       // decoder only
        uint32_t outputFormatQuery;  // decoder only: non-zero asks the library for the format
    };

    // EnqueBuffer results: the bitstream record was filled, was not, or the library failed; or
    // (end of stream with an input delay) it holds a picture the library still owed, and the same
    // end-of-stream frame is to be given again with the next bitstream record.
    enum EncodeResult : int { kEncodeFailed = -1, kNotFilled = 0, kFilled = 1, kDraining = 2 };

    // Loads the library at the device path |libraryPath| (resolved for the host).
    ProprietaryDevice(uint64_t videoFormat, bool isEncoder,
                      const char* libraryPath = kDriverLibraryPath);
    ~ProprietaryDevice() override;
    ProprietaryDevice(const ProprietaryDevice&) = delete;
    ProprietaryDevice& operator=(const ProprietaryDevice&) = delete;

    bool isEncoder() const { return mIsEncoder; }
    uint64_t videoFormat() const { return mVideoFormat; }
    bool hasHandle() const { return mHandle != 0; }

    // Resolves the entry points and creates the driver handle.
    bool DeviceOpen();
    bool DeviceClose();
    virtual bool DeviceOpenEncoder();
    virtual bool DeviceCloseEncoder();
    virtual bool DeviceOpenDecoder();
    virtual bool DeviceCloseDecoder();

    // Initialises the driver and registers the calling thread with it.
    bool Init();
    // De-initialises the driver; a following Init starts a new session.
    bool Deinit();

    bool QueryCapability(uint64_t format, Capability& capability);
    // Asks the driver for |format| and keeps the answer (zeros when the query fails).
    virtual std::shared_ptr<Capability> getFrameSizeEnum(uint64_t format);
    std::shared_ptr<Capability> GetCapability();
    virtual std::shared_ptr<std::vector<uint64_t>> getFormatEnum(bool input, bool output);

    bool SetParam(__VE_ENG_SET_TYPE_T type, std::shared_ptr<uint8_t> value);
    bool SetParam(_VD_ENG_SET_TYPE_T type, std::shared_ptr<uint8_t> value);
    bool SetParam(unsigned long type, std::shared_ptr<uint8_t> value);
    bool GetParam(__VE_ENG_GET_TYPE_T type, std::shared_ptr<uint8_t> value);
    bool GetParam(_VD_ENG_GET_TYPE_T type, std::shared_ptr<uint8_t> value);
    bool GetParam(unsigned long type, std::shared_ptr<uint8_t> value);

    // The sequence header into |bitstream|, stamped with |frame|'s timestamp when given.
    bool InitHeader(std::shared_ptr<InputBufferTypeEnc> frame,
                    std::shared_ptr<OutputBufferTypeEnc> bitstream);

    // The decoder's first bitstream: the library parses the sequence header and starts decoding.
    bool InitHeader(std::shared_ptr<InputBufferTypeDec> ringBuffer);

    std::shared_ptr<InputBufferTypeEnc> queryInputBuffer();
    std::shared_ptr<OutputBufferTypeEnc> queryOutputBuffer();
    // The decoder's zero-filled records.
    std::shared_ptr<InputBufferTypeDec> queryInputBufferDec();
    std::shared_ptr<OutputBufferTypeDec> queryOutputBufferDec();
    // One decode call; a null record drains the library. The library's result (2: refused).
    int EnqueBuffer(std::shared_ptr<InputBufferTypeDec> ringBuffer);
    // The sequence the library found (decoder).
    __VD_ENG_SEQINFO_T sequenceInfo();

    // One encode step; see EncodeResult. With an input delay each unit is stamped with the
    // timestamp of the picture it codes, and an end of stream first drains the library.
    int EnqueBuffer(std::shared_ptr<InputBufferTypeEnc> frame,
                    std::shared_ptr<OutputBufferTypeEnc> bitstream);

    bool isHybridCodec();
    bool isHybridCodecMeetEOS0();
    bool isHybridCodecMeetEOS1();
    int getInputDelay();
    virtual bool getPrependHeaderToIdr();
    virtual void setPrependHeaderToIdr(bool prepend);

private:
    struct Interfaces {
        void* querycapability = nullptr;
        void* create = nullptr;
        void* release = nullptr;
        void* init = nullptr;
        void* deinit = nullptr;
        void* encode = nullptr;  // decode for a decoder
        void* getParam = nullptr;
        void* setParam = nullptr;
    };

    bool openEntryPoints(const char* const names[8], const char* const checks[8]);
    bool QueryCapabilityEncoder(uint64_t format, Capability& capability);
    bool QueryCapabilityDecoder(uint64_t format, Capability& capability);
    bool setParamRaw(uint32_t type, uint8_t* value);
    bool getParamRaw(uint32_t type, uint8_t* value);
    void stampOutput(InputBufferTypeEnc& frame, OutputBufferTypeEnc& bitstream);
    // Copies the result's size into |bitstream| (clamped to its capacity); false without a record.
    bool finishOutput(const VE_ENG_DONE_RESULT_T& result, OutputBufferTypeEnc& bitstream);
    int finalEncodeDone(int ret, const VE_ENG_DONE_RESULT_T& result, InputBufferTypeEnc& frame,
                        OutputBufferTypeEnc& bitstream);
    int encodeHybridEnd(InputBufferTypeEnc& frame, OutputBufferTypeEnc& bitstream);
    // One unit the library still owes into |bitstream|, or the end-of-stream record.
    int drainOrEnd(InputBufferTypeEnc& frame, OutputBufferTypeEnc& bitstream);
    void clearSessionState();

    const bool mIsEncoder;
    const uint64_t mVideoFormat;
    std::shared_ptr<Dll> mDll;
    uint64_t mHandle = 0;
    Interfaces mInterfaces;
    Capability mCapability{};
    __VD_ENG_SEQINFO_T mSequenceInfo{};
    bool mPrependHeaderToIdr = false;
    uint64_t mLastTimestamp = 0;
    bool mHybridMeetEOS0 = false;
    bool mHybridMeetEOS1 = false;
    std::shared_ptr<InputBufferTypeEnc> mSavedFrame;
    // Input delay, not hybrid: timestamps of the pictures whose units the library still holds.
    std::deque<uint64_t> mOwedTimestamps;
    std::shared_ptr<InputBufferTypeEnc> mDrainFrame;  // the end-of-stream frame being drained
    std::recursive_mutex mLock;
};

static_assert(sizeof(ProprietaryDevice::Capability) == 56, "capability record");

}  // namespace vcodec::proprietary
