// The decoder's driver-library parameter items. Each owns one record; each operation first checks
// that the device is a decoder and does nothing otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vcodec/proprietary/DriverLibrary.h>
#include <vcodec/proprietary/ProprietaryConfigHelper.h>

namespace vcodec::proprietary {

// Reports driver state only: the apply does nothing, and the base getter copies bytes from this
// record into the bound values.
class OutputFormat : public ProprietaryConfigHelper {
public:
    struct VD_ENG_PARAM_DEC_OUTPUT_T {
        // Values bind by byte offset, so resizing this block would shift the four fields after it.
        uint8_t picInfo[56];
        uint32_t outputFormat;
        uint32_t dpbSize;
        uint32_t cropWidth;
        uint32_t cropHeight;
    };
    OutputFormat();
    void updateToDriver() override {}
    void updateFromDriver() override;
};

class ThumbnailMode : public ProprietaryConfigHelper {
public:
    ThumbnailMode();
    void updateToDriver() override;
    // Replaces the generic read-back, which would get each type in |indices| into the record.
    void updateFromDriver() override {}
};

class WaitKeyFrame : public ProprietaryConfigHelper {
public:
    WaitKeyFrame();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

class SwBufLevelIndex : public ProprietaryConfigHelper {
public:
    SwBufLevelIndex();
    // Replaces the generic apply, so the base's dirty check does not run unless the override makes
    // it.
    void updateToDriver() override;
    void updateFromDriver() override {}
};

class SwBufTotalSize : public ProprietaryConfigHelper {
public:
    SwBufTotalSize();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

class SetFrameSize : public ProprietaryConfigHelper {
public:
    // Both dimensions share one record, width at byte 0 and height at byte 4.
    struct DRV_FRAMESIZE_T {
        uint32_t frameWidth;
        uint32_t frameHeight;
    };
    SetFrameSize();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

// 56 bytes plus four 4-byte fields make 72, without padding.
static_assert(sizeof(OutputFormat::VD_ENG_PARAM_DEC_OUTPUT_T) == 72, "decoder output record");
static_assert(offsetof(OutputFormat::VD_ENG_PARAM_DEC_OUTPUT_T, outputFormat) == 56,
              "output format");
static_assert(sizeof(SetFrameSize::DRV_FRAMESIZE_T) == 8, "frame size record");

}  // namespace vcodec::proprietary
