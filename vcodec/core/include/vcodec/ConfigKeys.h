// The configuration keys exchanged between the encoder component and the engines: key strings,
// field names, byte sizes and which engine registers them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vcodec {

class Config;

namespace keys {
// Picture and stream description.
inline constexpr const char kRawPixelFormat[] = "raw.pixel-format";
inline constexpr const char kRawSize[] = "raw.size";
inline constexpr const char kRawCrop[] = "raw.crop";
inline constexpr const char kOutputMediaType[] = "output.media-type";
inline constexpr const char kInputMediaType[] = "input.media-type";
inline constexpr const char kCodedFrameRate[] = "coded.frame-rate";
inline constexpr const char kAlgoRate[] = "algo.rate";
inline constexpr const char kAlgoPriority[] = "algo.priority";
inline constexpr const char kCodedPl[] = "coded.pl";
inline constexpr const char kCodedVuiColor[] = "coded.vui.color";
inline constexpr const char kRawHdrStaticInfo[] = "raw.hdr-static-info";
inline constexpr const char kCodedTileLayout[] = "coded.tile-layout";
inline constexpr const char kVdecFrameSize[] = "kyn.vdec.frame.size";
// Rate control and coding structure.
inline constexpr const char kCodedBitrate[] = "coded.bitrate";
inline constexpr const char kAlgoBitrateMode[] = "algo.bitrate-mode";
inline constexpr const char kAlgoQuality[] = "algo.quality";
inline constexpr const char kCodingSyncFrameInterval[] = "coding.sync-frame-interval";
inline constexpr const char kCodingRequestSyncFrame[] = "coding.request-sync-frame";
inline constexpr const char kCodingIntraRefresh[] = "coding.intra-refresh";
inline constexpr const char kCodingGop[] = "coding.gop";
inline constexpr const char kCodingTemporalLayering[] = "coding.temporal-layering";
inline constexpr const char kOutputPrependHeader[] = "output.buffers.prepend-header";
inline constexpr const char kVencMaxQp[] = "kyn.venc.max.qp";
inline constexpr const char kVencMinQp[] = "kyn.venc.min.qp";
inline constexpr const char kVencIpQpDelta[] = "kyn.venc.ip.qpdelta";
inline constexpr const char kVencFrameLevelQp[] = "kyn.venc.frame.level.qp";
inline constexpr const char kVencQpCtrlMode[] = "kyn.venc.qp.ctrl.mode";
inline constexpr const char kVencLevelTier[] = "kyn.venc.level.tier";
inline constexpr const char kVencMaxRefCount[] = "kyn.venc.input.max.reference.count";
inline constexpr const char kVencDynamicRefpFrame[] = "kyn.venc.dynamic.refp.frame";
// Buffers.
inline constexpr const char kInputPoolSize[] = "input.buffers.pool-size";
inline constexpr const char kOutputPoolSize[] = "output.buffers.pool-size";
inline constexpr const char kInputMaxSize[] = "input.buffers.max-size";
inline constexpr const char kOutputMaxSize[] = "output.buffers.max-size";
// Feature switches and feature data.
inline constexpr const char kSecureMode[] = "kyn.ext.secure.mode";
inline constexpr const char kVilteMode[] = "kyn.ext.vilte.mode";
inline constexpr const char kVilteMaxWidth[] = "kyn.venc.vilte.max.width";
inline constexpr const char kVilteMaxHeight[] = "kyn.venc.vilte.max.height";
inline constexpr const char kVilteAdaptiveResolution[] = "kyn.venc.vilte.adaptive.resolution";
inline constexpr const char kWechatMode[] = "kyn.ext.wechat.mode";
inline constexpr const char kHighQualityMode[] = "kyn.ext.highquality.mode";
inline constexpr const char kSmvrMode[] = "kyn.ext.smvr.mode";
inline constexpr const char kHdrMode[] = "kyn.ext.hdr.mode";
inline constexpr const char kWfdMode[] = "kyn.ext.wfd.mode";
inline constexpr const char kDummyNalMode[] = "kyn.ext.dummynal.mode";
// Decoder keys.
inline constexpr const char kVdecSwBufLevelIndex[] = "kyn.ext.vdec.sw.buf.level.index";
inline constexpr const char kVdecSwBufTotalCount[] = "kyn.ext.vdec.sw.buf.total.count";
inline constexpr const char kVdecWaitKeyframe[] = "kyn.ext.vdec.wait.keyframe";
inline constexpr const char kVdecThumbnailMode[] = "kyn.vdec.thumbnail.mode";
}  // namespace keys

// Which engine registers a key: V4L2 for encoders and decoders, V4L2 encoder only, V4L2 decoder
// only, the proprietary-driver engine (encoders and decoders alike).
enum ConfigKeyColumn : uint32_t {
    KEY_COLUMN_V4L2_S = 0x1,
    KEY_COLUMN_V4L2_E = 0x2,
    KEY_COLUMN_V4L2_D = 0x4,
    KEY_COLUMN_P = 0x8,
};

// One row of the key table. A key with fields is registered as the paths (key, field), each of
// |bytes| bytes.
struct ConfigKeyInfo {
    const char* key;
    std::vector<const char*> fields;
    uint32_t bytes;
    uint32_t columns;  // ConfigKeyColumn bits
};

// Every key of the vocabulary. "kyn.vdec.thumbnail.mode" has two rows (4 bytes in the V4L2
// decoder, 1 byte in the proprietary engine).
const std::vector<ConfigKeyInfo>& configKeyTable();

// Whether a row applies to an engine: V4L2 encoders take S and E, V4L2 decoders S and D, the
// proprietary engine P.
bool configKeyRegisteredBy(const ConfigKeyInfo& info, uint32_t engineColumns);

// One value an engine registers: its whole name ("raw.size.width") and its byte size.
struct ConfigKeyEntry {
    std::string name;
    uint32_t bytes;
};

// Every value an engine of |engineColumns| registers, in table order: the store an engine builds
// holds exactly these (the store ignores a key it lacks, so a misspelt one fails silently).
std::vector<ConfigKeyEntry> configKeyColumn(uint32_t engineColumns);

}  // namespace vcodec
