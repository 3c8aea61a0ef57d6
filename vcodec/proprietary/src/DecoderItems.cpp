// Decoder parameter items.
#include <vcodec/proprietary/DecoderItems.h>

#include <vcodec/Log.h>

namespace vcodec::proprietary {
namespace {

// A u32 the library writes.
bool getU32(ProprietaryDevice& device, _VD_ENG_GET_TYPE_T type, uint32_t* out) {
    auto value = makeParam(0, 4);
    const bool ok = device.GetParam(type, value);
    // The copy is made whether or not the query succeeded, so a caller that ignores the result
    // goes on with whatever the record holds.
    std::memcpy(out, value.get(), sizeof(*out));
    return ok;
}

}  // namespace

OutputFormat::OutputFormat() : ProprietaryConfigHelper(sizeof(VD_ENG_PARAM_DEC_OUTPUT_T)) {
    mLogger.setTag("OutputFormat");
    phase = 6;
}

// Rebuilds the output record from separate driver queries. A failed query does not stop the rest:
// the results for picture, crop and DPB size are only logged, and that of the format query is not
// looked at.
void OutputFormat::updateFromDriver() {
    if (!decoderDevice()) return;
    auto* out = reinterpret_cast<VD_ENG_PARAM_DEC_OUTPUT_T*>(data());
    // The trailing parentheses zero the block, so bytes the driver leaves alone read as 0. The
    // array deleter is needed because a shared_ptr to a single uint8_t would otherwise free it
    // with delete instead of delete[].
    auto picture = std::shared_ptr<uint8_t>(new uint8_t[56](), std::default_delete<uint8_t[]>());
    const bool picResult = device->GetParam(VD_ENG_GET_TYPE_PICTURE_INFO, picture);
    std::memcpy(out->picInfo, picture.get(), 16);
    auto crop = std::shared_ptr<uint8_t>(new uint8_t[16](), std::default_delete<uint8_t[]>());
    const bool cropResult = device->GetParam(VD_ENG_GET_TYPE_CROP_INFO, crop);
    uint32_t edges[4];  // left, right, top, bottom (inclusive)
    std::memcpy(edges, crop.get(), sizeof(edges));
    // The edges are inclusive, so left 0 and right 1919 give a width of 1920. A right edge of 0
    // counts as no crop, and the size then comes from the record's first two words.
    if (edges[1] != 0) {
        out->cropWidth = edges[1] - edges[0] + 1;
        out->cropHeight = edges[3] - edges[2] + 1;
    } else {
        out->cropWidth = u32At(0);
        out->cropHeight = u32At(4);
    }
    auto capability = device->GetCapability();
    if (capability->outputFormatQuery != 0) {
        getU32(*device, VD_ENG_GET_TYPE_OUTPUT_FORMAT, &out->outputFormat);
    } else {
        out->outputFormat = capability->outputFormat;
    }
    uint32_t dpb = 0;
    const bool dpbResult = getU32(*device, VD_ENG_GET_TYPE_DPB_SIZE, &dpb);
    // Five are added to the driver's own count: a reported 8 is stored as 13.
    out->dpbSize = dpb + 5;
    VLOGD << "updateFromDriver VD_ENG_PARAM_DEC_OUTPUT_T "
          << "r_pic_info: " << picResult << ", "
          << "r_crop_info: " << cropResult << ", "
          << "r_dpb_size: " << dpbResult << ", " << u32At(0) << ", " << u32At(4) << ", " << u32At(8)
          << ", " << u32At(12) << ", "
          << "mem->output_format: " << out->outputFormat << ", "
          << "mem->dpb_size: " << out->dpbSize << ", "
          << "mem->crop_width: " << out->cropWidth << ", "
          << "mem->crop_height: " << out->cropHeight << ", " << std::endl;
}

ThumbnailMode::ThumbnailMode() : ProprietaryConfigHelper(sizeof(__VD_ENG_SEQINFO_T)) {
    mLogger.setTag("ThumbnailMode");
    phase = 1;
}

void ThumbnailMode::updateToDriver() {
    // Byte 24 of the record is the switch; when it is 0 nothing is sent, so this step does not
    // turn the mode off again.
    if (!decoderDevice() || data()[24] == 0) return;
    device->SetParam(VD_ENG_SET_TYPE_DECODE_MODE, makeParam(VD_ENG_DECODE_MODE_THUMBNAIL, 8));
    VLOGD << "updateToDriver "
          << "VD_ENG_DECODE_MODE_THUMBNAIL set!! " << std::endl;
}

WaitKeyFrame::WaitKeyFrame() : ProprietaryConfigHelper(4) {
    mLogger.setTag("WaitKeyFrame");
    phase = 1;
}

void WaitKeyFrame::updateToDriver() {
    if (!decoderDevice()) return;
    device->SetParam(VD_ENG_SET_TYPE_SET_WAIT_KEYFRAME, makeParam(u32At(0), 4));
    VLOGD << "updateToDriver "
          << "VD_ENG_SET_TYPE_SET_WAIT_KEYFRAME "
          << "*mem: " << u32At(0) << ", " << std::endl;
}

SwBufLevelIndex::SwBufLevelIndex() : ProprietaryConfigHelper(4) {
    mLogger.setTag("SwBufLevelIndex");
    phase = 2;
}

void SwBufLevelIndex::updateToDriver() {
    if (!decoderDevice() || device->GetCapability()->outputFormatQuery == 0) return;
    uint32_t count = 0;
    getU32(*device, VD_ENG_GET_TYPE_DPB_SIZE, &count);
    // With a count of 8, 5 held buffers give 12. 10 held give 7, since the unsigned 8 - 10 wraps
    // and adding 9 wraps it back. 18 held are past 17 and need the guard, as the sum would stay
    // wrapped.
    const uint32_t value = u32At(0);
    // More buffers held than the library has plus its margin: nothing is displayable.
    const uint32_t displayable = value > count + 9 ? 0 : count - value + 9;
    device->SetParam(VD_ENG_SET_TYPE_SET_OUTPUT_BUF_INDEX, makeParam(displayable, 4));
    VLOGD << "updateToDriver "
          << "VD_ENG_SET_TYPE_SET_OUTPUT_BUF_INDEX "
          << "displableBufCount: " << displayable << ", " << std::endl;
}

SwBufTotalSize::SwBufTotalSize() : ProprietaryConfigHelper(4) {
    mLogger.setTag("SwBufTotalSize");
    phase = 1;
}

void SwBufTotalSize::updateToDriver() {
    if (!decoderDevice() || device->GetCapability()->outputFormatQuery == 0) return;
    uint32_t count = 0;
    getU32(*device, VD_ENG_GET_TYPE_DPB_SIZE, &count);
    // The margin of 9 is the one SwBufLevelIndex counts with, so the two must change together. The
    // stored value is only logged; the driver gets the sum, such as 17 for a count of 8.
    const uint32_t total = count + 9;
    device->SetParam(VD_ENG_SET_TYPE_SET_TOTAL_OUTPUT_BUF_SIZE, makeParam(total, 4));
    VLOGD << "updateToDriver "
          << "VD_ENG_SET_TYPE_SET_TOTAL_OUTPUT_BUF_SIZE "
          << "*mem: " << u32At(0) << ", "
          << "dpbsize: " << count << ", "
          << "*buftotalsize: " << total << ", " << std::endl;
}

SetFrameSize::SetFrameSize() : ProprietaryConfigHelper(sizeof(DRV_FRAMESIZE_T)) {
    mLogger.setTag("SetFrameSize");
    phase = 5;
}

void SetFrameSize::updateToDriver() {
    if (!decoderDevice()) return;
    // Width goes in the low half and height in the high half: 1920 by 1080 becomes 0x04380780.
    // Each is cut to 16 bits, so 65536 would arrive as 0.
    const uint32_t packed = (u32At(0) & 0xFFFF) | ((u32At(4) & 0xFFFF) << 16);
    const bool result = device->SetParam(VD_ENG_SET_TYPE_FRAME_SIZE, makeParam(packed, 4));
    VLOGD << "updateToDriver. result: "
          << "result: " << result << ", "
          << "mem->frame_width: " << u32At(0) << ", "
          << "mem->frame_height: " << u32At(4) << ", " << std::endl;
}

}  // namespace vcodec::proprietary
