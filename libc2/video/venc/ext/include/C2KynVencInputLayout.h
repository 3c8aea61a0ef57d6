#pragma once

// Whether a picture can go to the engine as it lies in memory. The engine reads an 8-bit 4:2:0
// picture from one buffer at the size it was started with: luma rows of that width, then the
// chroma planes, whose rows are half a luma row when planar and a whole one when interleaved.
// The colour converter's format map says how a format lies in a buffer: the converter reads the
// platform's pictures and writes its copies so. The two differ where the platform pads rows that
// the engine reads tight: YV12's chroma rows are 16-byte multiples, so a YV12 picture whose half
// width is not one can neither go to the engine as it is nor be converted into YV12 for it.

#include <stdint.h>

#include <C2KynConvertMap.h>

namespace android {
namespace c2kynvenc {

class InputLayout {
public:
    // Whether the engine's reading of |format| is known here (the 8-bit 4:2:0 formats); the
    // engine reads the others by rules of its own.
    bool known(uint32_t format) const;

    // True when a picture of |format| at |width| x |height| (its buffer's stride and height),
    // laid out as the format map has it, is what the engine reads for |engineFormat| at
    // |engineWidth| x |engineHeight|: the same planes in the same order, with the same rows and
    // plane sizes. False when either format is not known.
    bool readsAsIs(uint32_t format, uint32_t width, uint32_t height, uint32_t engineFormat,
                   uint32_t engineWidth, uint32_t engineHeight) const;

    // Whether the engine reads |format| at |width| x |height| as the format map lays it out,
    // and so the copies the converter makes for it; true for formats not known here.
    bool engineReadsMapLayout(uint32_t format, uint32_t width, uint32_t height) const;

private:
    C2KynConvertMap mMap;
};

}  // namespace c2kynvenc
}  // namespace android
