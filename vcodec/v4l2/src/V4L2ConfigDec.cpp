// The decoder's part of the configuration set: its values and items.
#include <vcodec/v4l2/V4L2Config.h>

#include <vcodec/ConfigKeys.h>

#include <vcodec/v4l2/DecoderItems.h>
#include <vcodec/v4l2/FormatItems.h>
#include <vcodec/v4l2/KynVideoDev.h>

namespace vcodec::v4l2 {
namespace {
// Names in an unnamed namespace are private to their source file, so the decoder needs its own
// copies. The compile-time checks on the same expressions stand in V4L2Config.cpp.
constexpr int kControlValue = offsetof(v4l2_control, value);
constexpr int kFormatWidth = offsetof(v4l2_format, fmt.pix_mp.width);
constexpr int kFormatHeight = offsetof(v4l2_format, fmt.pix_mp.height);
constexpr int kFormatPixel = offsetof(v4l2_format, fmt.pix_mp.pixelformat);
constexpr int kFormatSize = offsetof(v4l2_format, fmt.pix_mp.plane_fmt[0].sizeimage);
}  // namespace

// Called by the constructor after setupConfigCommon when isEncoder is false, so the common items
// already exist.
void V4L2Config::setupConfigDec() {
    using namespace vcodec::keys;
    auto level = create(kVdecSwBufLevelIndex);
    auto waitKey = create(kVdecWaitKeyframe);
    auto thumbnail = create(kVdecThumbnailMode);
    auto cropWidth = create({kRawCrop, "width"});
    auto cropHeight = create({kRawCrop, "height"});
    auto cropLeft = create({kRawCrop, "left"});
    auto cropTop = create({kRawCrop, "top"});
    auto mediaType = create(kInputMediaType);
    auto pixelFormat = create(kRawPixelFormat);
    auto width = create({kRawSize, "width"});
    auto height = create({kRawSize, "height"});
    auto frameWidth = create({kVdecFrameSize, "width"});
    auto frameHeight = create({kVdecFrameSize, "height"});
    auto inputMaxSize = create(kInputMaxSize);
    auto outputMaxSize = create(kOutputMaxSize);

    auto levelItem = add<SwBufLevelIndex>();
    auto waitKeyItem = add<WaitKeyFrame>();
    auto thumbnailItem = add<ThumbnailMode>();
    auto cropItem = add<OutputBufferCrop>();
    auto outputFormatItem = add<OutputFormat>();
    auto inputFormatItem = add<InputFormat>();
    auto frameSizeItem = add<SetFrameSize>();

    // This value starts at the record's first byte, unlike the two below, which follow a control
    // id.
    levelItem->tagValues(level.get(), 0);
    waitKeyItem->tagValues(waitKey.get(), kControlValue);
    thumbnailItem->tagValues(thumbnail.get(), kControlValue);
    // The crop keys are the encoder's, but here they go to the output item, because a decoder's
    // pictures come out on that side.
    cropItem->tagValues(cropLeft.get(), offsetof(v4l2_rect, left));
    cropItem->tagValues(cropTop.get(), offsetof(v4l2_rect, top));
    cropItem->tagValues(cropWidth.get(), offsetof(v4l2_rect, width));
    cropItem->tagValues(cropHeight.get(), offsetof(v4l2_rect, height));
    // The output is the raw side, so it takes the pixel format and the picture size.
    outputFormatItem->tagValues(pixelFormat.get(), kFormatPixel);
    outputFormatItem->tagValues(width.get(), kFormatWidth);
    outputFormatItem->tagValues(height.get(), kFormatHeight);
    outputFormatItem->tagValues(outputMaxSize.get(), kFormatSize);
    // The coded input takes the media type as its pixel format, and no width or height is tied to
    // it.
    inputFormatItem->tagValues(mediaType.get(), kFormatPixel);
    inputFormatItem->tagValues(inputMaxSize.get(), kFormatSize);
    // The frame size has its own key and record, so it can differ from the kRawSize values tied to
    // the output format.
    frameSizeItem->tagValues(frameWidth.get(), offsetof(DRV_FRAMESIZE_T, frame_width));
    frameSizeItem->tagValues(frameHeight.get(), offsetof(DRV_FRAMESIZE_T, frame_height));
}

}  // namespace vcodec::v4l2
