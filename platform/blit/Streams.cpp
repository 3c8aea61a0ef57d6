/*
 * Both stream constructors do nothing but add a "construct" entry to the blit record.
 */
#include <CvtStream.h>
#include <PxBlitStream.h>

#include <kynblit/BlitRecord.h>

PxBlitStream::PxBlitStream() {
    kyn::blit::BlitRecord::addCall({"PxBlitStream", "construct", {}, 0});
}

CvtStream::CvtStream() { kyn::blit::BlitRecord::addCall({"CvtStream", "construct", {}, 0}); }
