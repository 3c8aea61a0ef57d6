// The decoder variant: hands each client bitstream to the library as a ring-buffer record (the
// first one also parses the sequence header and brings the driver up), lends client picture
// buffers only when the library asks for one from inside a decode call, and collects consumed
// inputs, frames ready for display and frames the library has let go of.
//
// Threads: everything runs on the worker, the library's frame-buffer callback too (it is called
// from inside the decode call). postHandleEosFrame may be called from any thread; it only posts.
#pragma once

#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <vcodec/util/Memory.h>
#include <vcodec/proprietary/VCodecProprietary.h>

namespace vcodec::proprietary {

class VCodecProprietaryDec : public VCodecProprietary {
public:
    VCodecProprietaryDec(bool isEncoder, std::string name);
    ~VCodecProprietaryDec() override;

    std::string name() override { return "VCodecProprietaryDec"; }

    // The notification handed out with an end-of-stream request: a buffer is free again.
    bool postHandleEosFrame();

    // Called by the library during a decode call (context: the decoder).
    static int GetOutputBufferCB(unsigned long context, __VD_ENG_FRAMEBUF_T** out, uint32_t, char,
                                 void*);

protected:
    int initDriver() override;
    int deinitDriver() override;
    int pushInputBuffer() override;
    int pushOutputBuffer() override { return 0; }
    int pullInputBuffer() override;
    int pullOutputBuffer() override;
    int flushInputBuffer() override;
    int flushOutputBuffer() override;
    void waitForOwedOutput() override;

private:
    // Input side.
    bool parseHeader(std::shared_ptr<Buffer> buffer, std::shared_ptr<InputBufferTypeDec> ring,
                     int* result);
    void handleResolutionChange();
    bool transferBuffer(std::shared_ptr<Buffer> buffer, std::shared_ptr<InputBufferTypeDec> ring);
    void transferBufferRev(std::shared_ptr<InputBufferTypeDec> ring,
                           std::shared_ptr<Buffer> buffer);
    // Drops a pushed input's driver bookkeeping, so that it is given back once, from the queue.
    void forgetPushedInput(uint64_t handle);
    void refreshValues() { mConfig->refresh_all(); }

    // Output side.
    std::shared_ptr<OutputBufferTypeDec> getAvailableOutputBuffer();
    bool OutputBufferReferenced(std::shared_ptr<Buffer> buffer);
    bool transferBuffer(std::shared_ptr<Buffer> buffer, std::shared_ptr<OutputBufferTypeDec> frame);
    void transferBufferRev(std::shared_ptr<OutputBufferTypeDec> frame,
                           std::shared_ptr<Buffer> buffer);
    bool displayStep();
    bool releaseStep();
    // The empty end-of-stream output owed after an end of stream without data.
    bool independentEos();
    void deliverEosBuffer(std::shared_ptr<Buffer> buffer);
    void handleEosFrame();
    void setEosOwed(bool owed);
    void returnReferencedOutputs();

    bool secure;
    std::shared_ptr<util::MemoryDevice> memoryDevice;
    std::map<uint64_t, std::shared_ptr<util::Memory>> ionIBM;
    std::map<uint64_t, std::shared_ptr<util::Memory>> ionOBM;
    std::list<std::shared_ptr<Buffer>> referencedOutputs;
    std::map<uint64_t, std::shared_ptr<InputBufferTypeDec>> drvbufIBM;
    std::map<uint64_t, std::shared_ptr<OutputBufferTypeDec>> drvbufOBM;
    bool independentEosPending = false;
    bool eosWithData = false;
    int32_t initHeaderFailCount = 0;
    bool outputUnavailable = false;
    std::map<uint64_t, uint64_t> drvbufMapper;
    std::shared_ptr<VD_ENG_FRAMEBUF_CALLBACK_T> frameBufferCallback;

    // An end-of-stream output owed until a free buffer is notified; Destroy waits for it, bounded.
    std::mutex mEosLock;
    std::condition_variable mEosDelivered;
    bool mEosOwed = false;
};

}  // namespace vcodec::proprietary
