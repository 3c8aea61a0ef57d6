// The encoder's driver-library parameter items (and the colour description, which the decoder
// reads too). Each owns one record; each operation first checks that the device is of the item's
// kind (encoder or decoder) and does nothing otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vcodec/proprietary/DriverLibrary.h>
#include <vcodec/proprietary/ProprietaryConfigHelper.h>

namespace vcodec::proprietary {

// Video-over-LTE mode: a non-zero value switches it on (type 0x19 with 32).
class VilteMode : public ProprietaryConfigHelper {
public:
    VilteMode();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

// The full encoder parameters (type 6), sent at driver initialisation.
class EncoderParam : public ProprietaryConfigHelper {
public:
    struct VE_ENG_PARAM_ENC_FULL_T {
        __VE_ENG_PARAM_ENC_T param;
        __VE_ENG_PARAM_ENC_EXTRA_T extra;
        uint32_t outputMediaType;
        uint32_t reserved;
    };
    EncoderParam();
    void updateToDriver() override;
    void updateFromDriver() override {}
    // Whether the driver took the record at the last send.
    bool accepted() const { return mAccepted; }

private:
    bool mAccepted = false;
};

// Picture and buffer size (type 0x14).
class RecordSize : public ProprietaryConfigHelper {
public:
    RecordSize();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

// Colour description: the encoder sends it (0x27), the decoder reads it (0x14).
class ColorAspect : public ProprietaryConfigHelper {
public:
    struct DRV_HDR_STATIC_INFO_T {
        uint32_t words[17];
    };
    ColorAspect();
    void updateToDriver() override;
    void updateFromDriver() override;
};

// Sequence header in front of every IDR frame, through the device (type 0x1a).
class PrependHeader : public ProprietaryConfigHelper {
public:
    PrependHeader();
    void updateToDriver() override;
    void updateFromDriver() override;
};

// Intra-frame period: the generic apply and read-back of type 0x22.
class IdrFrameInterval : public ProprietaryConfigHelper {
public:
    IdrFrameInterval();
};

// Bitrate change (type 0x11), sent before every push pass.
class Bitrate : public ProprietaryConfigHelper {
public:
    Bitrate();
    void updateToDriver() override;
};

// A forced intra frame (type 0x0b), sent the moment it is requested.
class ForceIntra : public ProprietaryConfigHelper {
public:
    ForceIntra();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

// Wi-Fi display mode (type 0x13), sent only when the mode is set.
class WfdMode : public ProprietaryConfigHelper {
public:
    WfdMode();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

// Operating rate (type 0x23).
class OperatingRate : public ProprietaryConfigHelper {
public:
    OperatingRate();
    void updateToDriver() override;
    void updateFromDriver() override {}
};

static_assert(sizeof(EncoderParam::VE_ENG_PARAM_ENC_FULL_T) == 256, "full encoder record");
static_assert(offsetof(EncoderParam::VE_ENG_PARAM_ENC_FULL_T, extra) == 224, "extra follows");
static_assert(offsetof(EncoderParam::VE_ENG_PARAM_ENC_FULL_T, outputMediaType) == 248,
              "media type");
static_assert(sizeof(ColorAspect::DRV_HDR_STATIC_INFO_T) == 68, "colour record");

}  // namespace vcodec::proprietary
