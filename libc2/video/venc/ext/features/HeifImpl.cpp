// Sets the encoder up for tiled images and describes where each tile lies in the coded output.
// onInit() copies the interface's tile layout into the codec configuration. postprocess() maps the
// finished output, reads the table at its end and attaches one entry per tile with timestamp,
// offset and length. The entries are attached only after all tiles have been checked against the
// coded bytes, so a failed work gets no partial description.
#define LOG_TAG "C2KynVencFeature"

#include "features/HeifImpl.h"

#include <string.h>

#include <vector>

#include <C2KynConfig.h>
#include <C2KynLog.h>
#include <vcodec/ConfigKeys.h>

#include "C2KynVencFeatureBatch.h"
#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {
namespace {

uint32_t Le32(const uint8_t* at) {
    uint32_t value;
    // The table's position depends on the output size and may be unaligned, so the value is copied
    // out rather than read through a cast pointer.
    memcpy(&value, at, sizeof(value));
    return value;
}

}  // namespace

c2_status_t HeifImpl::onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) {
    std::shared_ptr<vcodec::VCodec> codec = mIntf ? mIntf->getVCodec_l().lock() : nullptr;
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    data->setWorkflow({"preprocess", "process", "postprocess"});
    C2StreamTileLayoutInfo::input layout;
    // Initialisation still succeeds when either is missing, but none of the tile settings below
    // are made.
    if (!config || !CopyParam(FacadeOf(mIntf), &C2KynVencIntfImpl::getTileLayout, layout)) {
        KLOGE("HeifImpl::onInit: no codec configuration or tile layout");
        return C2_OK;
    }
    KLOGD(1, "HeifImpl::onInit: TILE_LAYOUT info WxH %dx%d, columns %d rows %d, order %d",
          layout.tile.width, layout.tile.height, layout.columnCount, layout.rowCount,
          (int)layout.order);
    config->setValue<unsigned int>({vcodec::keys::kCodedTileLayout, "tile.width"},
                                   layout.tile.width);
    config->setValue<unsigned int>({vcodec::keys::kCodedTileLayout, "tile.height"},
                                   layout.tile.height);
    config->setValue<unsigned int>({vcodec::keys::kCodedTileLayout, "columns"}, layout.columnCount);
    config->setValue<unsigned int>({vcodec::keys::kCodedTileLayout, "rows"}, layout.rowCount);
    config->setValue<C2Config::scan_order_t>({vcodec::keys::kCodedTileLayout, "order"},
                                             layout.order);
    config->setValue<int>(vcodec::keys::kAlgoRate, 120);
    return C2_OK;
}

void HeifImpl::postprocess(const std::unique_ptr<C2Work>& work,
                           const std::shared_ptr<C2BlockPool>& /*pool*/) {
    C2StreamTileLayoutInfo::input layout;
    if (!CopyParam(FacadeOf(mIntf), &C2KynVencIntfImpl::getTileLayout, layout)) return;
    KLOGD(2, "HeifImpl::postprocess: TILE_LAYOUT info WxH %dx%d, columns %d rows %d, order %d",
          layout.tile.width, layout.tile.height, layout.columnCount, layout.rowCount,
          (int)layout.order);
    std::shared_ptr<C2Buffer> output = FirstOutputBuffer(work);
    if (!output) return;
    const std::vector<C2ConstLinearBlock> blocks = output->data().linearBlocks();
    // The end of the stream comes with an empty output: no image, so no table to read.
    if (blocks.empty() || blocks[0].size() == 0) return;
    // The pointers into the output taken below are valid only while this view exists.
    C2ReadView view = blocks[0].map().get();
    if (view.error() != C2_OK) {
        KLOGE("HeifImpl::postprocess: read view map failed %d", view.error());
        return;
    }
    const uint8_t* data = view.data();
    if (data == nullptr) {
        KLOGE("HeifImpl::postprocess: data is NULL");
        return;
    }
    const uint32_t size = view.capacity();
    // Widened before multiplying, so that large column and row counts cannot wrap to a small
    // product and pass the limit below.
    const uint64_t count = uint64_t(layout.columnCount) * layout.rowCount;
    // Without tiles no table is read: the image is one piece, whatever its size.
    if (count != 0 && (size < kTileTableSize || count > kMaxTiles)) {
        KLOGE("HeifImpl::postprocess: %u-byte output cannot hold a table of %llu tiles, work "
              "failed",
              size, (unsigned long long)count);
        work->result = C2_CORRUPTED;
        return;
    }
    // The table fills the last kTileTableSize bytes. With no tiles the pointer is only logged, the
    // loop below does not run and an empty list is attached.
    const uint8_t* table = count == 0 ? data : data + size - kTileTableSize;
    KLOGD(2, "HeifImpl::postprocess: work buffer data %p, size %u, gridInfo Start %p, count %d",
          data, size, table, (int)count);

    // The tiles lie back to back in the coded bytes before the table.
    const uint64_t codedBytes = count == 0 ? size : size - kTileTableSize;
    const uint64_t ts = work->input.ordinal.timestamp.peeku();
    // The count has passed the limit by now, so the output cannot make this allocation grow beyond
    // kMaxTiles entries.
    std::vector<C2KynBatchConfigStruct> tiles(count);
    uint64_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // An entry takes eight bytes: the tile's number, then its size. The number is only logged,
        // and the tile's place follows from table order alone.
        const uint32_t gridNumber = Le32(table + 8 * i);
        const uint32_t tileSize = Le32(table + 8 * i + 4);
        KLOGD(2, "HeifImpl::postprocess: GridIndex %d of %d; GridNum:%d GridSize:0x%.8x(%d)", i,
              (int)count, gridNumber, tileSize, tileSize);
        // Added in 64 bits, so a huge tile size cannot wrap past the check. With 500 coded bytes,
        // sizes 100 and 250 give offsets 0 and 100; a third tile of 151 bytes would end at 501 and
        // fail the work.
        if (offset + tileSize > codedBytes) {
            KLOGE("HeifImpl::postprocess: tile %u (%u bytes at %llu) runs past the %llu coded "
                  "bytes, work failed",
                  i, tileSize, (unsigned long long)offset, (unsigned long long)codedBytes);
            work->result = C2_CORRUPTED;
            return;
        }
        // The tiles are parts of one image, so they share the work's timestamp.
        tiles[i].timestamp = ts;
        tiles[i].offset = static_cast<uint32_t>(offset);
        tiles[i].length = tileSize;
        KLOGD(2,
              "HeifImpl::postprocess: done:%d current %d Grid start addr: 0x%.8x Grid size: "
              "0x%.8x(%d) PTS:%lu",
              i + 1 == count ? 1 : 0, i, (uint32_t)offset, tileSize, tileSize, (unsigned long)ts);
        // The log line reads six bytes, which a shorter tile may not have.
        if (tileSize >= 6) {
            const uint8_t* tile = data + offset;
            KLOGD(2,
                  "HeifImpl::postprocess: HEIF output %p data 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x",
                  tile, tile[0], tile[1], tile[2], tile[3], tile[4], tile[5]);
        }
        offset += tileSize;
    }
    attachOutputBatchDescription(output, tiles);
}

}  // namespace c2kynfeature
}  // namespace android
