/*
 * Builds the set of driver settings for one encoder or decoder, sends it to the driver and reads
 * it back. The constructor runs the common setup and then the one for its direction; each setup
 * creates values from config keys, adds the items, and ties the values to byte offsets in the
 * items' records. After that, setToDriver walks helpers and has the items whose phase meets the
 * mask update the driver, each under its own lock. One failed item marks the whole set as failed,
 * and clearError resets the set and its items together.
 */
#include <vcodec/v4l2/V4L2Config.h>

#include <vcodec/ConfigKeys.h>

#include <mutex>

#include <vcodec/v4l2/CommonItems.h>
#include <vcodec/v4l2/EncoderItems.h>
#include <vcodec/v4l2/EncoderModeItems.h>
#include <vcodec/v4l2/FormatItems.h>
#include <vcodec/v4l2/KynVideoDev.h>

#include <vcodec/Log.h>

namespace vcodec::v4l2 {
namespace {

// An offset is right only for the record its item uses. In a v4l2_ext_control, offset 4 is the
// size field, and offset 12 lies past the end of the 8-byte v4l2_control, so swapping the two
// constants would put the value in the wrong place or outside the record.
constexpr int kControlValue = offsetof(v4l2_control, value);         // 4
constexpr int kExtControlValue = offsetof(v4l2_ext_control, value);  // 12
// The format offsets go through pix_mp, the multi-planar layout, and kFormatSize reaches the
// buffer size of plane 0 only.
constexpr int kFormatWidth = offsetof(v4l2_format, fmt.pix_mp.width);
constexpr int kFormatHeight = offsetof(v4l2_format, fmt.pix_mp.height);
constexpr int kFormatPixel = offsetof(v4l2_format, fmt.pix_mp.pixelformat);
constexpr int kFormatSize = offsetof(v4l2_format, fmt.pix_mp.plane_fmt[0].sizeimage);
// V4L2 states the rate as time per frame, a fraction of a second, so the frame rate belongs in the
// denominator: 30 over a numerator of 1 means 30 frames per second.
constexpr int kFrameRate = offsetof(v4l2_streamparm, parm.output.timeperframe.denominator);
static_assert(kControlValue == 4 && kExtControlValue == 12, "record layouts");
// These are the offsets of a 64-bit build. Pointers inside the fmt union align it to 8, which
// leaves four bytes of padding after the type field; with 4-byte pointers the width would sit at 4
// and the build would stop here.
static_assert(kFormatWidth == 8 && kFormatHeight == 12 && kFormatPixel == 16 && kFormatSize == 28,
              "format layout");
// The denominator follows the type, capability, outputmode and numerator fields, four bytes each,
// hence 16. The parm union holds no pointers and needs no padding, so its record is 4 + 200 = 204
// bytes against 8 + 200 = 208 for v4l2_format.
static_assert(kFrameRate == 16 && sizeof(v4l2_streamparm) == 204 && sizeof(v4l2_format) == 208,
              "record layouts");

}  // namespace

// Both members are set in the initialiser list because the setup calls in the body need them:
// create reads config, and setupConfigCommon reads the device's name.
V4L2Config::V4L2Config(bool isEncoder, std::shared_ptr<vcodec::Config> cfg,
                       std::shared_ptr<V4L2Device> dev)
    : config(std::move(cfg)), device(std::move(dev)) {
    mLogger.setTag("V4L2Config");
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

// The path form names one field inside a structured key, such as "width" in kRawCrop, so that each
// field can be tied to an offset of its own.
std::shared_ptr<vcodec::ConfigValue> V4L2Config::create(std::initializer_list<const char*> path,
                                                        size_t size) {
    return vcodec::ConfigValueFactory::create(config, path, size);
}

void V4L2Config::setupConfigCommon() {
    using namespace vcodec::keys;
    // The twelve HDR fields are created one by one, not as a block, because their order in the
    // driver's record depends on the codec and is settled further down.
    auto range = create({kCodedVuiColor, "range"});
    auto primaries = create({kCodedVuiColor, "primaries"});
    auto transfer = create({kCodedVuiColor, "transfer"});
    auto matrix = create({kCodedVuiColor, "matrix"});
    auto rx = create({kRawHdrStaticInfo, "rx"});
    auto gx = create({kRawHdrStaticInfo, "gx"});
    auto bx = create({kRawHdrStaticInfo, "bx"});
    auto wx = create({kRawHdrStaticInfo, "wx"});
    auto ry = create({kRawHdrStaticInfo, "ry"});
    auto gy = create({kRawHdrStaticInfo, "gy"});
    auto by = create({kRawHdrStaticInfo, "by"});
    auto wy = create({kRawHdrStaticInfo, "wy"});
    auto maxLuminance = create({kRawHdrStaticInfo, "maxLuminance"});
    auto minLuminance = create({kRawHdrStaticInfo, "minLuminance"});
    auto maxCll = create({kRawHdrStaticInfo, "maxCll"});
    auto maxFall = create({kRawHdrStaticInfo, "maxFall"});
    auto secure = create(kSecureMode);
    auto frameRate = create(kCodedFrameRate);
    auto rate = create(kAlgoRate);
    auto priority = create(kAlgoPriority);
    auto profile = create({kCodedPl, "profile"});
    auto level = create({kCodedPl, "level"});
    auto inputPool = create(kInputPoolSize);
    auto outputPool = create(kOutputPoolSize);

    auto colorAspect = add<ColorAspect>();
    auto secureMode = add<SecureMode>();
    auto streamParam = add<InputStreamParam>();
    auto operatingRate = add<OperatingRate>();
    auto realTimePriority = add<RealTimePriority>();
    auto profileItem = add<Profile>();
    auto levelItem = add<Level>();
    auto inputCount = add<InputBufferCount>();
    auto outputCount = add<OutputBufferCount>();

    // An item may gather several values: sixteen go into this one, while the other common items
    // take one each. The offsets count from the start of DRV_COLORDESC_T with no control header in
    // front, so they must not be mixed with kExtControlValue.
    colorAspect->tagValues(primaries.get(), offsetof(DRV_COLORDESC_T, u4ColorPrimaries));
    colorAspect->tagValues(transfer.get(), offsetof(DRV_COLORDESC_T, u4TransformCharacter));
    colorAspect->tagValues(matrix.get(), offsetof(DRV_COLORDESC_T, u4MatrixCoeffs));
    colorAspect->tagValues(range.get(), offsetof(DRV_COLORDESC_T, u4FullRange));
    // The driver lists the display primaries red, green, blue for AV1 and green, blue,
    // red for the other codecs.
    const bool av1 = device && device->name.find("av1") != std::string::npos;
    // Without "av1" in the device name the slots are gx, bx, rx; with it they are rx, gx, bx. A
    // null device takes the first order. The choice is made once, at construction, so the device
    // has to be known by then.
    const vcodec::ConfigValue* xs[3] = {av1 ? rx.get() : gx.get(), av1 ? gx.get() : bx.get(),
                                        av1 ? bx.get() : rx.get()};
    // This must follow the same order as xs, or a primary would be paired with the y of another
    // colour.
    const vcodec::ConfigValue* ys[3] = {av1 ? ry.get() : gy.get(), av1 ? gy.get() : by.get(),
                                        av1 ? by.get() : ry.get()};
    // The fields are arrays of 4-byte elements, so 4 * i steps through them: for a codec other
    // than AV1, green lands at +0, blue at +4 and red at +8. The const that is cast away comes
    // from the array type alone; the values were created non-const.
    for (int i = 0; i < 3; ++i) {
        colorAspect->tagValues(const_cast<vcodec::ConfigValue*>(xs[i]),
                               offsetof(DRV_COLORDESC_T, u4DisplayPrimariesX) + 4 * i);
        colorAspect->tagValues(const_cast<vcodec::ConfigValue*>(ys[i]),
                               offsetof(DRV_COLORDESC_T, u4DisplayPrimariesY) + 4 * i);
    }
    colorAspect->tagValues(wx.get(), offsetof(DRV_COLORDESC_T, u4WhitePointX));
    colorAspect->tagValues(wy.get(), offsetof(DRV_COLORDESC_T, u4WhitePointY));
    colorAspect->tagValues(maxLuminance.get(),
                           offsetof(DRV_COLORDESC_T, u4MaxDisplayMasteringLuminance));
    colorAspect->tagValues(minLuminance.get(),
                           offsetof(DRV_COLORDESC_T, u4MinDisplayMasteringLuminance));
    colorAspect->tagValues(maxCll.get(), offsetof(DRV_COLORDESC_T, u4MaxContentLightLevel));
    colorAspect->tagValues(maxFall.get(), offsetof(DRV_COLORDESC_T, u4MaxPicAverageLightLevel));
    // From here each item has one value. The secure mode uses the v4l2_control offset, the frame
    // rate the v4l2_streamparm one, and the six after it the extended control one.
    secureMode->tagValues(secure.get(), kControlValue);
    streamParam->tagValues(frameRate.get(), kFrameRate);
    operatingRate->tagValues(rate.get(), kExtControlValue);
    realTimePriority->tagValues(priority.get(), kExtControlValue);
    profileItem->tagValues(profile.get(), kExtControlValue);
    levelItem->tagValues(level.get(), kExtControlValue);
    inputCount->tagValues(inputPool.get(), kExtControlValue);
    outputCount->tagValues(outputPool.get(), kExtControlValue);
}

// Runs after setupConfigCommon and adds to its items. A new setting needs a line in each of the
// three blocks: a value that is created but not tagged has no place in any item's record.
void V4L2Config::setupConfigEnc() {
    using namespace vcodec::keys;
    auto bitrate = create(kCodedBitrate);
    auto bitrateMode = create(kAlgoBitrateMode);
    auto quality = create(kAlgoQuality);
    auto syncInterval = create(kCodingSyncFrameInterval);
    auto requestSync = create(kCodingRequestSyncFrame);
    auto intraRefresh = create(kCodingIntraRefresh);
    auto prependHeader = create(kOutputPrependHeader);
    // Created with the size of GopInfo because it travels as one block of bytes and not as a
    // single number.
    auto gop = create(kCodingGop, sizeof(BFrameCount::GopInfo));
    auto wfd = create(kWfdMode);
    auto vilte = create(kVilteMode);
    auto smvr = create(kSmvrMode);
    auto hdr = create(kHdrMode);
    auto highquality = create(kHighQualityMode);
    auto dummynal = create(kDummyNalMode);
    auto wechat = create(kWechatMode);
    auto tileWidth = create({kCodedTileLayout, "tile.width"});
    auto tileHeight = create({kCodedTileLayout, "tile.height"});
    auto tileColumns = create({kCodedTileLayout, "columns"});
    auto tileRows = create({kCodedTileLayout, "rows"});
    auto tileOrder = create({kCodedTileLayout, "order"});
    auto layerCount = create({kCodingTemporalLayering, "layer-count"});
    auto bLayerCount = create({kCodingTemporalLayering, "b-layer-count"});
    auto maxRefCount = create(kVencMaxRefCount);
    auto refpType = create({kVencDynamicRefpFrame, "refp-type"});
    auto refpValue = create({kVencDynamicRefpFrame, "refp-value"});
    auto pixelFormat = create(kRawPixelFormat);
    auto cropWidth = create({kRawCrop, "width"});
    auto cropHeight = create({kRawCrop, "height"});
    auto cropLeft = create({kRawCrop, "left"});
    auto cropTop = create({kRawCrop, "top"});
    auto mediaType = create(kOutputMediaType);
    auto width = create({kRawSize, "width"});
    auto height = create({kRawSize, "height"});
    auto inputMaxSize = create(kInputMaxSize);
    auto outputMaxSize = create(kOutputMaxSize);
    auto qpCtrlMode = create(kVencQpCtrlMode);
    auto maxQp = create(kVencMaxQp);
    auto minQp = create(kVencMinQp);
    auto ipQpDelta = create(kVencIpQpDelta);
    auto frameQp = create(kVencFrameLevelQp);
    auto arEnable = create({kVilteAdaptiveResolution, "enable"});
    auto arWidth = create({kVilteAdaptiveResolution, "width"});
    auto arHeight = create({kVilteAdaptiveResolution, "height"});
    auto arFrameRate = create({kVilteAdaptiveResolution, "framerate"});
    auto arChange = create({kVilteAdaptiveResolution, "resolutionchange"});
    auto vilteMaxWidth = create(kVilteMaxWidth);
    auto vilteMaxHeight = create(kVilteMaxHeight);
    auto levelTier = create(kVencLevelTier);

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
    // Plain and extended offsets alternate through this list, so the right one cannot be copied
    // from the neighbouring line; it depends on the item's record.
    bitrateModeItem->tagValues(bitrateMode.get(), kControlValue);
    qualityItem->tagValues(quality.get(), kControlValue);
    // Key and item names cross here: kCodingSyncFrameInterval feeds Gop, kCodingIntraRefresh feeds
    // IntraFrameInterval, and kCodingGop feeds BFrameCount.
    gopItem->tagValues(syncInterval.get(), kExtControlValue);
    requestSyncItem->tagValues(requestSync.get(), kExtControlValue);
    intraItem->tagValues(intraRefresh.get(), kExtControlValue);
    prependItem->tagValues(prependHeader.get(), kControlValue);
    // Offset 0, because the GopInfo block starts at the record's first byte with no control header
    // before it.
    bFrameItem->tagValues(gop.get(), 0);
    wfdItem->tagValues(wfd.get(), kControlValue);
    vilteItem->tagValues(vilte.get(), kControlValue);
    smvrItem->tagValues(smvr.get(), kControlValue);
    hdrItem->tagValues(hdr.get(), kControlValue);
    highqualityItem->tagValues(highquality.get(), kControlValue);
    dummynalItem->tagValues(dummynal.get(), kControlValue);
    wechatItem->tagValues(wechat.get(), kControlValue);
    // The five tile values share one record laid out as DRV_TILELAYOUT_T, so offsetof keeps each
    // in its field even if the struct is rearranged.
    tileItem->tagValues(tileWidth.get(), offsetof(DRV_TILELAYOUT_T, tileWidth));
    tileItem->tagValues(tileHeight.get(), offsetof(DRV_TILELAYOUT_T, tileHeight));
    tileItem->tagValues(tileColumns.get(), offsetof(DRV_TILELAYOUT_T, columns));
    tileItem->tagValues(tileRows.get(), offsetof(DRV_TILELAYOUT_T, rows));
    tileItem->tagValues(tileOrder.get(), offsetof(DRV_TILELAYOUT_T, order));
    layeringItem->tagValues(layerCount.get(), offsetof(DRV_TEMPORALlAYERING_T, layerCount));
    layeringItem->tagValues(bLayerCount.get(), offsetof(DRV_TEMPORALlAYERING_T, bLayerCount));
    maxRefItem->tagValues(maxRefCount.get(), kExtControlValue);
    // Two values in one record, the type at byte 0 and the value at byte 4. The offsets are plain
    // numbers here, so they must be changed by hand if the record's layout changes.
    refpItem->tagValues(refpType.get(), 0);
    refpItem->tagValues(refpValue.get(), 4);
    // An encoder's output is the coded side, so the media type goes into the field for the pixel
    // format. The raw side is its input, which takes the pixel format and the picture size.
    // setupConfigDec ties these the other way round.
    outputFormatItem->tagValues(mediaType.get(), kFormatPixel);
    outputFormatItem->tagValues(outputMaxSize.get(), kFormatSize);
    inputFormatItem->tagValues(pixelFormat.get(), kFormatPixel);
    inputFormatItem->tagValues(width.get(), kFormatWidth);
    inputFormatItem->tagValues(height.get(), kFormatHeight);
    inputFormatItem->tagValues(inputMaxSize.get(), kFormatSize);
    // A v4l2_rect holds left, top, width and height as 4-byte fields, so these land at 0, 4, 8 and
    // 12.
    cropItem->tagValues(cropLeft.get(), offsetof(v4l2_rect, left));
    cropItem->tagValues(cropTop.get(), offsetof(v4l2_rect, top));
    cropItem->tagValues(cropWidth.get(), offsetof(v4l2_rect, width));
    cropItem->tagValues(cropHeight.get(), offsetof(v4l2_rect, height));
    qpCtrlItem->tagValues(qpCtrlMode.get(), kControlValue);
    maxQpItem->tagValues(maxQp.get(), kExtControlValue);
    minQpItem->tagValues(minQp.get(), kExtControlValue);
    frameQpItem->tagValues(frameQp.get(), kExtControlValue);
    ipQpItem->tagValues(ipQpDelta.get(), kExtControlValue);
    // The adaptive resolution values fill one struct, while the maximum width and height below are
    // separate items, each with a plain control.
    resolutionItem->tagValues(arEnable.get(), offsetof(DRV_VILTE_RESOLUTION_T, isVilteOn));
    resolutionItem->tagValues(arWidth.get(), offsetof(DRV_VILTE_RESOLUTION_T, width));
    resolutionItem->tagValues(arHeight.get(), offsetof(DRV_VILTE_RESOLUTION_T, height));
    resolutionItem->tagValues(arFrameRate.get(), offsetof(DRV_VILTE_RESOLUTION_T, framerate));
    resolutionItem->tagValues(arChange.get(), offsetof(DRV_VILTE_RESOLUTION_T, resolutionchange));
    maxWidthItem->tagValues(vilteMaxWidth.get(), kControlValue);
    maxHeightItem->tagValues(vilteMaxHeight.get(), kControlValue);
    tierItem->tagValues(levelTier.get(), kExtControlValue);
}

// The phase is a set of bits: an item with phase 0x2 is handled for mask 0x3 and skipped for mask
// 0x4. A failure does not end the walk, so the items after it are still updated. The set's error
// is raised here but not lowered.
void V4L2Config::setToDriver(uint32_t mask) {
    VLOGD << "helpers.size(): " << helpers.size() << ", " << std::endl;
    for (auto& item : helpers) {
        if (!(item->phase & mask)) continue;
        // V4L2ConfigHelper::setter takes the same lock, so a value cannot change in the middle of
        // an update. The mutex is recursive, so an update that locks again on this thread does not
        // deadlock.
        std::lock_guard<std::recursive_mutex> guard(item->lock());
        item->updateToDriver();
        if (item->error == kConfigFailed) error = kConfigFailed;
    }
}

// The vcodec:: prefix is needed: without it the name would find this member, which hides the free
// function.
void V4L2Config::getFromDriver(uint32_t mask) { vcodec::getFromDriver(helpers, mask); }

// The items' flags have to be reset along with the set's. setToDriver looks at item->error after
// each update, so a flag left over from an earlier failure could raise the error again.
void V4L2Config::clearError() {
    error = kConfigOk;
    for (auto& item : helpers) {
        std::lock_guard<std::recursive_mutex> guard(item->lock());
        item->error = kConfigOk;
    }
}

}  // namespace vcodec::v4l2
