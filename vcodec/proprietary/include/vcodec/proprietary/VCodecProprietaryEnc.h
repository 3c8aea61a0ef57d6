// The encoder variant: turns input pictures into frame records and output buffers into bitstream
// records, imports their memory for the driver, asks the driver for the sequence header first and
// encodes each frame in the push step; the pull steps turn finished records back into Buffers.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>

#include <vcodec/util/Memory.h>
#include <vcodec/proprietary/ImportCache.h>
#include <vcodec/proprietary/VCodecProprietary.h>

namespace vcodec::proprietary {

class VCodecProprietaryEnc : public VCodecProprietary {
public:
    VCodecProprietaryEnc(bool isEncoder, std::string name);
    ~VCodecProprietaryEnc() override;

    std::string name() override { return "VCodecProprietaryEnc"; }

protected:
    int initDriver() override;
    int deinitDriver() override;
    int pushInputBuffer() override;
    int pushOutputBuffer() override;
    int pullInputBuffer() override;
    int pullOutputBuffer() override;
    int flushInputBuffer() override;
    int flushOutputBuffer() override;

private:
    // Import the Buffer's first plane into the record; false when it cannot be used.
    bool transferBuffer(std::shared_ptr<Buffer> buffer,
                        std::shared_ptr<__VE_ENG_PARAM_FRM_BUF_T> frame);
    bool transferBuffer(std::shared_ptr<Buffer> buffer,
                        std::shared_ptr<__VE_ENG_PARAM_BS_BUF_T> bitstream);
    void transferBufferRev(std::shared_ptr<__VE_ENG_PARAM_FRM_BUF_T> frame,
                           std::shared_ptr<Buffer> buffer);
    void transferBufferRev(std::shared_ptr<__VE_ENG_PARAM_BS_BUF_T> bitstream,
                           std::shared_ptr<Buffer> buffer);
    std::shared_ptr<util::Memory> importPlane(const Buffer& buffer, uint32_t* offset);
    void encodeError(const char* why);

    bool secure;
    std::shared_ptr<util::MemoryDevice> memoryDevice;
    // The imports of buffers whose use ended, for the next time they come back.
    ImportCache imports;
    std::map<uint64_t, std::shared_ptr<util::Memory>> inputMemoryMap;
    std::map<uint64_t, std::shared_ptr<util::Memory>> outputMemoryMap;
    std::list<std::shared_ptr<__VE_ENG_PARAM_FRM_BUF_T>> pendingInput;
    std::list<std::shared_ptr<__VE_ENG_PARAM_FRM_BUF_T>> framesInFlight;
    std::list<std::shared_ptr<__VE_ENG_PARAM_BS_BUF_T>> bitstreamsInFlight;
    // A coded picture went back since the driver made the sequence header: the client keeps the
    // header only with the work of a picture, so a flush before one asks for a new header.
    bool pictureSinceHeader = false;
};

}  // namespace vcodec::proprietary
