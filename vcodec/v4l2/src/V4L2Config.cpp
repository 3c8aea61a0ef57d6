#include <v4l2/V4L2Config.h>

#include <mutex>

#include <v4l2/CommonItems.h>
#include <v4l2/EncoderItems.h>
#include <v4l2/EncoderModeItems.h>
#include <v4l2/FormatItems.h>
#include <v4l2/KynVideoDev.h>

#include "V4L2Log.h"

namespace vcodec::v4l2 {
namespace {

constexpr int kControlValue = offsetof(v4l2_control, value);        // 4
constexpr int kExtControlValue = offsetof(v4l2_ext_control, value);  // 12
constexpr int kFormatWidth = offsetof(v4l2_format, fmt.pix_mp.width);
constexpr int kFormatHeight = offsetof(v4l2_format, fmt.pix_mp.height);
constexpr int kFormatPixel = offsetof(v4l2_format, fmt.pix_mp.pixelformat);
constexpr int kFormatSize = offsetof(v4l2_format, fmt.pix_mp.plane_fmt[0].sizeimage);
constexpr int kFrameRate = offsetof(v4l2_streamparm, parm.output.timeperframe.denominator);
static_assert(kControlValue == 4 && kExtControlValue == 12, "record layouts");
static_assert(kFormatWidth == 8 && kFormatHeight == 12 && kFormatPixel == 16 && kFormatSize == 28, "format layout");
static_assert(kFrameRate == 16 && sizeof(v4l2_streamparm) == 204 && sizeof(v4l2_format) == 208, "record layouts");

}  // namespace

V4L2Config::V4L2Config(bool isEncoder, std::shared_ptr<vcodec::Config> cfg, std::shared_ptr<V4L2Device> dev)
    : config(std::move(cfg)), device(std::move(dev)) {
    V4L2_SET_TAG("V4L2Config");
    setupConfigCommon();
    if (isEncoder) {
        setupConfigEnc();
    } else {
        setupConfigDec();
    }
}

V4L2Config::~V4L2Config() = default;

std::shared_ptr<vcodec::ConfigValue> V4L2Config::create(const char* key, size_t size) {
    return vcodec::ConfigValueFactory::create(config, key, size);
}

std::shared_ptr<vcodec::ConfigValue> V4L2Config::create(std::initializer_list<const char*> path, size_t size) {
    return vcodec::ConfigValueFactory::create(config, path, size);
}

void V4L2Config::setupConfigCommon() {
    auto range = create("coded.vui.color.range");
    auto primaries = create("coded.vui.color.primaries");
    auto transfer = create("coded.vui.color.transfer");
    auto matrix = create("coded.vui.color.matrix");
    auto rx = create("raw.hdr-static-info.rx");
    auto gx = create("raw.hdr-static-info.gx");
    auto bx = create("raw.hdr-static-info.bx");
    auto wx = create("raw.hdr-static-info.wx");
    auto ry = create("raw.hdr-static-info.ry");
    auto gy = create("raw.hdr-static-info.gy");
    auto by = create("raw.hdr-static-info.by");
    auto wy = create("raw.hdr-static-info.wy");
    auto maxLuminance = create("raw.hdr-static-info.maxLuminance");
    auto minLuminance = create("raw.hdr-static-info.minLuminance");
    auto maxCll = create("raw.hdr-static-info.maxCll");
    auto maxFall = create("raw.hdr-static-info.maxFall");
    auto secure = create("kyn.ext.secure.mode");
    auto frameRate = create("coded.frame-rate");
    auto rate = create("algo.rate");
    auto priority = create("algo.priority");
    auto profile = create("coded.pl.profile");
    auto level = create("coded.pl.level");
    auto inputPool = create("input.buffers.pool-size");
    auto outputPool = create("output.buffers.pool-size");

    auto colorAspect = add<ColorAspect>();
    auto secureMode = add<SecureMode>();
    auto streamParam = add<InputStreamParam>();
    auto operatingRate = add<OperatingRate>();
    auto realTimePriority = add<RealTimePriority>();
    auto profileItem = add<Profile>();
    auto levelItem = add<Level>();
    auto inputCount = add<InputBufferCount>();
    auto outputCount = add<OutputBufferCount>();

    colorAspect->tagValues(primaries.get(), offsetof(DRV_COLORDESC_T, u4ColorPrimaries));
    colorAspect->tagValues(transfer.get(), offsetof(DRV_COLORDESC_T, u4TransformCharacter));
    colorAspect->tagValues(matrix.get(), offsetof(DRV_COLORDESC_T, u4MatrixCoeffs));
    colorAspect->tagValues(range.get(), offsetof(DRV_COLORDESC_T, u4FullRange));
    // The driver lists the display primaries red, green, blue for AV1 and green, blue,
    // red for the other codecs.
    const bool av1 = device && device->name.find("av1") != std::string::npos;
    const vcodec::ConfigValue* xs[3] = {av1 ? rx.get() : gx.get(), av1 ? gx.get() : bx.get(), av1 ? bx.get() : rx.get()};
    const vcodec::ConfigValue* ys[3] = {av1 ? ry.get() : gy.get(), av1 ? gy.get() : by.get(), av1 ? by.get() : ry.get()};
    for (int i = 0; i < 3; ++i) {
        colorAspect->tagValues(const_cast<vcodec::ConfigValue*>(xs[i]), offsetof(DRV_COLORDESC_T, u4DisplayPrimariesX) + 4 * i);
        colorAspect->tagValues(const_cast<vcodec::ConfigValue*>(ys[i]), offsetof(DRV_COLORDESC_T, u4DisplayPrimariesY) + 4 * i);
    }
    colorAspect->tagValues(wx.get(), offsetof(DRV_COLORDESC_T, u4WhitePointX));
    colorAspect->tagValues(wy.get(), offsetof(DRV_COLORDESC_T, u4WhitePointY));
    colorAspect->tagValues(maxLuminance.get(), offsetof(DRV_COLORDESC_T, u4MaxDisplayMasteringLuminance));
    colorAspect->tagValues(minLuminance.get(), offsetof(DRV_COLORDESC_T, u4MinDisplayMasteringLuminance));
    colorAspect->tagValues(maxCll.get(), offsetof(DRV_COLORDESC_T, u4MaxContentLightLevel));
    colorAspect->tagValues(maxFall.get(), offsetof(DRV_COLORDESC_T, u4MaxPicAverageLightLevel));
    secureMode->tagValues(secure.get(), kControlValue);
    streamParam->tagValues(frameRate.get(), kFrameRate);
    operatingRate->tagValues(rate.get(), kExtControlValue);
    realTimePriority->tagValues(priority.get(), kExtControlValue);
    profileItem->tagValues(profile.get(), kExtControlValue);
    levelItem->tagValues(level.get(), kExtControlValue);
    inputCount->tagValues(inputPool.get(), kExtControlValue);
    outputCount->tagValues(outputPool.get(), kExtControlValue);
}

void V4L2Config::setupConfigEnc() {
    auto bitrate = create("coded.bitrate");
    auto bitrateMode = create("algo.bitrate-mode");
    auto quality = create("algo.quality");
    auto syncInterval = create("coding.sync-frame-interval");
    auto requestSync = create("coding.request-sync-frame");
    auto intraRefresh = create("coding.intra-refresh");
    auto prependHeader = create("output.buffers.prepend-header");
    auto gop = create("coding.gop", sizeof(BFrameCount::GopInfo));
    auto wfd = create("kyn.ext.wfd.mode");
    auto vilte = create("kyn.ext.vilte.mode");
    auto smvr = create("kyn.ext.smvr.mode");
    auto hdr = create("kyn.ext.hdr.mode");
    auto highquality = create("kyn.ext.highquality.mode");
    auto dummynal = create("kyn.ext.dummynal.mode");
    auto wechat = create("kyn.ext.wechat.mode");
    auto tileWidth = create({"coded.tile-layout", "tile.width"});
    auto tileHeight = create({"coded.tile-layout", "tile.height"});
    auto tileColumns = create({"coded.tile-layout", "columns"});
    auto tileRows = create({"coded.tile-layout", "rows"});
    auto tileOrder = create({"coded.tile-layout", "order"});
    auto layerCount = create({"coding.temporal-layering", "layer-count"});
    auto bLayerCount = create({"coding.temporal-layering", "b-layer-count"});
    auto maxRefCount = create("kyn.venc.input.max.reference.count");
    auto refpType = create({"kyn.venc.dynamic.refp.frame", "refp-type"});
    auto refpValue = create({"kyn.venc.dynamic.refp.frame", "refp-value"});
    auto pixelFormat = create("raw.pixel-format");
    auto cropWidth = create("raw.crop.width");
    auto cropHeight = create("raw.crop.height");
    auto cropLeft = create("raw.crop.left");
    auto cropTop = create("raw.crop.top");
    auto mediaType = create("output.media-type");
    auto width = create("raw.size.width");
    auto height = create("raw.size.height");
    auto inputMaxSize = create("input.buffers.max-size");
    auto outputMaxSize = create("output.buffers.max-size");
    auto qpCtrlMode = create("kyn.venc.qp.ctrl.mode");
    auto maxQp = create("kyn.venc.max.qp");
    auto minQp = create("kyn.venc.min.qp");
    auto ipQpDelta = create("kyn.venc.ip.qpdelta");
    auto frameQp = create("kyn.venc.frame.level.qp");
    auto arEnable = create({"kyn.venc.vilte.adaptive.resolution", "enable"});
    auto arWidth = create({"kyn.venc.vilte.adaptive.resolution", "width"});
    auto arHeight = create({"kyn.venc.vilte.adaptive.resolution", "height"});
    auto arFrameRate = create({"kyn.venc.vilte.adaptive.resolution", "framerate"});
    auto arChange = create({"kyn.venc.vilte.adaptive.resolution", "resolutionchange"});
    auto vilteMaxWidth = create("kyn.venc.vilte.max.width");
    auto vilteMaxHeight = create("kyn.venc.vilte.max.height");
    auto levelTier = create("kyn.venc.level.tier");

    auto bitrateItem = add<Bitrate>();
    auto bitrateModeItem = add<BitrateMode>();
    auto qualityItem = add<Quality>();
    auto gopItem = add<Gop>();
    auto requestSyncItem = add<RequestSyncFrame>();
    auto intraItem = add<IntraFrameInterval>();
    auto prependItem = add<PrependHeader>();
    auto bFrameItem = add<BFrameCount>();
    auto wfdItem = add<WfdMode>();
    auto vilteItem = add<VilteMode>();
    auto smvrItem = add<SMVRMode>();
    auto hdrItem = add<HdrMode>();
    auto highqualityItem = add<HighqualityMode>();
    auto dummynalItem = add<DummyNalMode>();
    auto wechatItem = add<WechatMode>();
    auto tileItem = add<TileLayout>();
    auto layeringItem = add<TemporalLayering>();
    auto maxRefItem = add<MaxReferenceCount>();
    auto refpItem = add<KynVencDynamicRefpInfo>();
    auto outputFormatItem = add<OutputFormat>();
    auto inputFormatItem = add<InputFormat>();
    auto cropItem = add<InputBufferCrop>();
    auto qpCtrlItem = add<QpCtrlMode>();
    auto maxQpItem = add<MaxQp>();
    auto minQpItem = add<MinQp>();
    auto frameQpItem = add<FrameLevelQp>();
    auto ipQpItem = add<IP_QpDelta>();
    auto resolutionItem = add<VilteAdaptiveResolution>();
    auto maxWidthItem = add<VilteMaxWidth>();
    auto maxHeightItem = add<VilteMaxHeight>();
    auto tierItem = add<LevelTier>();

    bitrateItem->tagValues(bitrate.get(), kExtControlValue);
    bitrateModeItem->tagValues(bitrateMode.get(), kControlValue);
    qualityItem->tagValues(quality.get(), kControlValue);
    gopItem->tagValues(syncInterval.get(), kExtControlValue);
    requestSyncItem->tagValues(requestSync.get(), kExtControlValue);
    intraItem->tagValues(intraRefresh.get(), kExtControlValue);
    prependItem->tagValues(prependHeader.get(), kControlValue);
    bFrameItem->tagValues(gop.get(), 0);
    wfdItem->tagValues(wfd.get(), kControlValue);
    vilteItem->tagValues(vilte.get(), kControlValue);
    smvrItem->tagValues(smvr.get(), kControlValue);
    hdrItem->tagValues(hdr.get(), kControlValue);
    highqualityItem->tagValues(highquality.get(), kControlValue);
    dummynalItem->tagValues(dummynal.get(), kControlValue);
    wechatItem->tagValues(wechat.get(), kControlValue);
    tileItem->tagValues(tileWidth.get(), offsetof(DRV_TILELAYOUT_T, tileWidth));
    tileItem->tagValues(tileHeight.get(), offsetof(DRV_TILELAYOUT_T, tileHeight));
    tileItem->tagValues(tileColumns.get(), offsetof(DRV_TILELAYOUT_T, columns));
    tileItem->tagValues(tileRows.get(), offsetof(DRV_TILELAYOUT_T, rows));
    tileItem->tagValues(tileOrder.get(), offsetof(DRV_TILELAYOUT_T, order));
    layeringItem->tagValues(layerCount.get(), offsetof(DRV_TEMPORALlAYERING_T, layerCount));
    layeringItem->tagValues(bLayerCount.get(), offsetof(DRV_TEMPORALlAYERING_T, bLayerCount));
    maxRefItem->tagValues(maxRefCount.get(), kExtControlValue);
    refpItem->tagValues(refpType.get(), 0);
    refpItem->tagValues(refpValue.get(), 4);
    outputFormatItem->tagValues(mediaType.get(), kFormatPixel);
    outputFormatItem->tagValues(outputMaxSize.get(), kFormatSize);
    inputFormatItem->tagValues(pixelFormat.get(), kFormatPixel);
    inputFormatItem->tagValues(width.get(), kFormatWidth);
    inputFormatItem->tagValues(height.get(), kFormatHeight);
    inputFormatItem->tagValues(inputMaxSize.get(), kFormatSize);
    cropItem->tagValues(cropLeft.get(), offsetof(v4l2_rect, left));
    cropItem->tagValues(cropTop.get(), offsetof(v4l2_rect, top));
    cropItem->tagValues(cropWidth.get(), offsetof(v4l2_rect, width));
    cropItem->tagValues(cropHeight.get(), offsetof(v4l2_rect, height));
    qpCtrlItem->tagValues(qpCtrlMode.get(), kControlValue);
    maxQpItem->tagValues(maxQp.get(), kExtControlValue);
    minQpItem->tagValues(minQp.get(), kExtControlValue);
    frameQpItem->tagValues(frameQp.get(), kExtControlValue);
    ipQpItem->tagValues(ipQpDelta.get(), kExtControlValue);
    resolutionItem->tagValues(arEnable.get(), offsetof(DRV_VILTE_RESOLUTION_T, isVilteOn));
    resolutionItem->tagValues(arWidth.get(), offsetof(DRV_VILTE_RESOLUTION_T, width));
    resolutionItem->tagValues(arHeight.get(), offsetof(DRV_VILTE_RESOLUTION_T, height));
    resolutionItem->tagValues(arFrameRate.get(), offsetof(DRV_VILTE_RESOLUTION_T, framerate));
    resolutionItem->tagValues(arChange.get(), offsetof(DRV_VILTE_RESOLUTION_T, resolutionchange));
    maxWidthItem->tagValues(vilteMaxWidth.get(), kControlValue);
    maxHeightItem->tagValues(vilteMaxHeight.get(), kControlValue);
    tierItem->tagValues(levelTier.get(), kExtControlValue);
}

void V4L2Config::setToDriver(uint32_t mask) {
    V4L2_LOG(4) << "helpers.size(): " << helpers.size() << ", " << std::endl;
    for (auto& item : helpers) {
        if (!(item->phase & mask)) continue;
        std::lock_guard<std::recursive_mutex> guard(item->lock());
        item->updateToDriver();
        if (item->error == 1) error = 1;
    }
}

void V4L2Config::getFromDriver(uint32_t mask) { vcodec::getFromDriver(helpers, mask); }

void V4L2Config::clearError() {
    error = 0;
    for (auto& item : helpers) {
        std::lock_guard<std::recursive_mutex> guard(item->lock());
        item->error = 0;
    }
}

}  // namespace vcodec::v4l2
