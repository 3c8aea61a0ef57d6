// The decoder's part of the configuration set: its values and items.
#include <v4l2/V4L2Config.h>

#include <v4l2/DecoderItems.h>
#include <v4l2/FormatItems.h>
#include <v4l2/KynVideoDev.h>

namespace vcodec::v4l2 {
namespace {
constexpr int kControlValue = offsetof(v4l2_control, value);
constexpr int kFormatWidth = offsetof(v4l2_format, fmt.pix_mp.width);
constexpr int kFormatHeight = offsetof(v4l2_format, fmt.pix_mp.height);
constexpr int kFormatPixel = offsetof(v4l2_format, fmt.pix_mp.pixelformat);
constexpr int kFormatSize = offsetof(v4l2_format, fmt.pix_mp.plane_fmt[0].sizeimage);
}  // namespace

void V4L2Config::setupConfigDec() {
    auto level = create("kyn.ext.vdec.sw.buf.level.index");
    auto waitKey = create("kyn.ext.vdec.wait.keyframe");
    auto thumbnail = create("kyn.vdec.thumbnail.mode");
    auto cropWidth = create("raw.crop.width");
    auto cropHeight = create("raw.crop.height");
    auto cropLeft = create("raw.crop.left");
    auto cropTop = create("raw.crop.top");
    auto mediaType = create("input.media-type");
    auto pixelFormat = create("raw.pixel-format");
    auto width = create("raw.size.width");
    auto height = create("raw.size.height");
    auto frameWidth = create("kyn.vdec.frame.size.width");
    auto frameHeight = create("kyn.vdec.frame.size.height");
    auto inputMaxSize = create("input.buffers.max-size");
    auto outputMaxSize = create("output.buffers.max-size");

    auto levelItem = add<SwBufLevelIndex>();
    auto waitKeyItem = add<WaitKeyFrame>();
    auto thumbnailItem = add<ThumbnailMode>();
    auto cropItem = add<OutputBufferCrop>();
    auto outputFormatItem = add<OutputFormat>();
    auto inputFormatItem = add<InputFormat>();
    auto frameSizeItem = add<SetFrameSize>();

    levelItem->tagValues(level.get(), 0);
    waitKeyItem->tagValues(waitKey.get(), kControlValue);
    thumbnailItem->tagValues(thumbnail.get(), kControlValue);
    cropItem->tagValues(cropLeft.get(), offsetof(v4l2_rect, left));
    cropItem->tagValues(cropTop.get(), offsetof(v4l2_rect, top));
    cropItem->tagValues(cropWidth.get(), offsetof(v4l2_rect, width));
    cropItem->tagValues(cropHeight.get(), offsetof(v4l2_rect, height));
    outputFormatItem->tagValues(pixelFormat.get(), kFormatPixel);
    outputFormatItem->tagValues(width.get(), kFormatWidth);
    outputFormatItem->tagValues(height.get(), kFormatHeight);
    outputFormatItem->tagValues(outputMaxSize.get(), kFormatSize);
    inputFormatItem->tagValues(mediaType.get(), kFormatPixel);
    inputFormatItem->tagValues(inputMaxSize.get(), kFormatSize);
    frameSizeItem->tagValues(frameWidth.get(), offsetof(DRV_FRAMESIZE_T, frame_width));
    frameSizeItem->tagValues(frameHeight.get(), offsetof(DRV_FRAMESIZE_T, frame_height));
}

}  // namespace vcodec::v4l2
