#pragma once

#include <stdint.h>

#include <vector>

#include <PxDefs.h>

namespace android {

// Plane layout of one picture buffer as the blitter sees it.
struct C2KynPlaneLayout {
    uint32_t planeSizes[3];  // bytes; 0 for absent planes
    uint32_t yPitch;
    uint32_t uvPitch;
    uint32_t planeCount;
};

using C2KynBufferMapFn = C2KynPlaneLayout (*)(uint32_t width, uint32_t height);

// Layout functions, in 32-bit unsigned arithmetic (callers bound the picture sizes).
C2KynPlaneLayout bufferMap_YV12(uint32_t w, uint32_t h);
C2KynPlaneLayout bufferMap_I420(uint32_t w, uint32_t h);
C2KynPlaneLayout bufferMap_NV12(uint32_t w, uint32_t h);
C2KynPlaneLayout bufferMap_NV12_AFBC(uint32_t w, uint32_t h);
C2KynPlaneLayout bufferMap_RGBA8888(uint32_t w, uint32_t h);
C2KynPlaneLayout bufferMap_RGBA888(uint32_t w, uint32_t h);
C2KynPlaneLayout bufferMap_RGB565(uint32_t w, uint32_t h);
C2KynPlaneLayout bufferMap_BLK_FCM(uint32_t w, uint32_t h);
C2KynPlaneLayout bufferMap_420_BLKP(uint32_t w, uint32_t h);
C2KynPlaneLayout bufferMap_420_BLKP_10(uint32_t w, uint32_t h);
C2KynPlaneLayout bufferMap_YCBCR_P010(uint32_t w, uint32_t h);

// The colour converter's pixel-format vocabulary: format key -> blit colour code, name and
// plane layout. Each converter holds its own copy of the constant table.
class C2KynConvertMap {
public:
    struct Row {
        uint32_t key;
        uint32_t colorCode;
        bool is10Bit;
        bool is10BitH;
        const char* name;
        C2KynBufferMapFn layout;
    };

    static constexpr uint32_t kUnknownColorCode = PX_COLOR_I420;

    C2KynConvertMap();

    // First row with this key; kUnknownColorCode and "Unknown Pixel Format" without one.
    uint32_t colorCodeOf(uint32_t key) const;
    const char* nameOf(uint32_t key) const;
    // Layout function of the first row with this colour code, or null.
    C2KynBufferMapFn layoutOf(uint32_t colorCode) const;

    const std::vector<Row>& rows() const { return mRows; }

private:
    const Row* findKey(uint32_t key) const;

    std::vector<Row> mRows;
};

}  // namespace android
