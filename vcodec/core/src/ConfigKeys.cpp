/*
 * Holds one table of configuration keys, with their fields, byte sizes and the engine columns that
 * use them, and turns it into the flat list of names and sizes for a given engine. configKeyColumn
 * walks the table, lets configKeyRegisteredBy pick the rows, and joins key and field with a dot
 * through ConfigValueFactory. The table is constant, so its callers share it without locking.
 */
#include <vcodec/ConfigKeys.h>

#include <vcodec/ConfigValue.h>

namespace vcodec {

namespace {
constexpr uint32_t S = KEY_COLUMN_V4L2_S;
constexpr uint32_t E = KEY_COLUMN_V4L2_E;
constexpr uint32_t D = KEY_COLUMN_V4L2_D;
constexpr uint32_t P = KEY_COLUMN_P;
}  // namespace

// Built on the first call, which the language makes thread-safe, and valid until the program ends.
// A row without fields is one value under the key itself; a row with fields gives one value per
// field and none under the bare key. kVdecThumbnailMode has two rows because its size depends on
// the column: 4 bytes for D, 1 for P. Their columns must stay disjoint, or one engine would get
// the same name twice and Config would refuse the second.
const std::vector<ConfigKeyInfo>& configKeyTable() {
    using namespace keys;
    static const std::vector<ConfigKeyInfo> table = {
            {kRawPixelFormat, {}, 4, E | D | P},
            {kRawSize, {"width", "height"}, 4, E | D | P},
            {kRawCrop, {"width", "height", "left", "top"}, 4, E | D | P},
            {kOutputMediaType, {}, 4, E | P},
            {kInputMediaType, {}, 4, D | P},
            {kCodedFrameRate, {}, 4, S | P},
            {kAlgoRate, {}, 4, S | P},
            {kAlgoPriority, {}, 4, S},
            {kCodedPl, {"profile", "level"}, 4, S | P},
            {kCodedVuiColor, {"range", "primaries", "transfer", "matrix"}, 4, S | P},
            {kRawHdrStaticInfo,
             {"rx", "gx", "bx", "wx", "ry", "gy", "by", "wy", "maxLuminance", "minLuminance",
              "maxCll", "maxFall"},
             4,
             S},
            {kCodedTileLayout, {"tile.width", "tile.height", "columns", "rows", "order"}, 4, E},
            {kVdecFrameSize, {"width", "height"}, 4, D | P},
            {kCodedBitrate, {}, 4, E | P},
            {kAlgoBitrateMode, {}, 4, E | P},
            {kAlgoQuality, {}, 4, E},
            {kCodingSyncFrameInterval, {}, 4, E | P},
            {kCodingRequestSyncFrame, {}, 4, E | P},
            {kCodingIntraRefresh, {}, 4, E | P},
            {kCodingGop, {}, 12, E},
            {kCodingTemporalLayering, {"layer-count", "b-layer-count"}, 4, E},
            {kOutputPrependHeader, {}, 4, E | P},
            {kVencMaxQp, {}, 4, E},
            {kVencMinQp, {}, 4, E},
            {kVencIpQpDelta, {}, 4, E},
            {kVencFrameLevelQp, {}, 4, E},
            {kVencQpCtrlMode, {}, 4, E},
            {kVencLevelTier, {}, 4, E},
            {kVencMaxRefCount, {}, 4, E},
            {kVencDynamicRefpFrame, {"refp-type", "refp-value"}, 4, E},
            {kInputPoolSize, {}, 4, S},
            {kOutputPoolSize, {}, 4, S | P},
            {kInputMaxSize, {}, 4, E | D},
            {kOutputMaxSize, {}, 4, E | D},
            {kSecureMode, {}, 4, S},
            {kVilteMode, {}, 4, E | P},
            {kVilteMaxWidth, {}, 4, E},
            {kVilteMaxHeight, {}, 4, E},
            {kVilteAdaptiveResolution,
             {"enable", "width", "height", "framerate", "resolutionchange"},
             4,
             E},
            {kWechatMode, {}, 4, E},
            {kHighQualityMode, {}, 4, E},
            {kSmvrMode, {}, 4, E},
            {kHdrMode, {}, 4, E},
            {kWfdMode, {}, 4, E | P},
            {kDummyNalMode, {}, 4, E},
            {kVdecSwBufLevelIndex, {}, 4, D | P},
            {kVdecSwBufTotalCount, {}, 4, P},
            {kVdecWaitKeyframe, {}, 4, D | P},
            {kVdecThumbnailMode, {}, 4, D},
            {kVdecThumbnailMode, {}, 1, P},
    };
    return table;
}

// One shared column bit is enough. Asking for E widens the mask to E and S, so a row marked S | P
// matches while one marked D | P does not; asking for P alone adds nothing.
bool configKeyRegisteredBy(const ConfigKeyInfo& info, uint32_t engineColumns) {
    uint32_t wanted = engineColumns;
    // The shared V4L2 column belongs to both V4L2 variants.
    if (engineColumns & (KEY_COLUMN_V4L2_E | KEY_COLUMN_V4L2_D)) wanted |= KEY_COLUMN_V4L2_S;
    return (info.columns & wanted) != 0;
}

// Keeps the table's order. A mask of 0 selects no row and gives an empty list.
std::vector<ConfigKeyEntry> configKeyColumn(uint32_t engineColumns) {
    std::vector<ConfigKeyEntry> column;
    for (const auto& info : configKeyTable()) {
        if (!configKeyRegisteredBy(info, engineColumns)) continue;
        if (info.fields.empty()) {
            column.push_back({info.key, info.bytes});
            continue;
        }
        // The size applies to each field, not to the row: kRawCrop becomes four entries of 4
        // bytes, named by the key plus ".width", ".height", ".left" and ".top".
        for (const char* field : info.fields) {
            column.push_back({ConfigValueFactory::appendName({info.key, field}), info.bytes});
        }
    }
    return column;
}

}  // namespace vcodec
