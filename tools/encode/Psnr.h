// Picture quality of the output: the input pictures against the decoded output, in order.
#pragma once

#include "Picture.h"
#include "PictureSource.h"
#include "Progress.h"
#include "StreamDecoder.h"

#include <string>

namespace kyn::encode {

// PSNR of one plane pair in dB; identical planes give 100.
double PlanePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Compares up to |maxPictures| pictures of |source| with those |decoder| gives, one by one,
// and averages the PSNR of each plane and of the whole picture over them. False with |error|
// when the stream does not decode or its pictures have another size than the input.
bool MeasurePsnr(PictureSource& source, StreamDecoder& decoder, uint64_t maxPictures,
                 PsnrResult* result, std::string* error);

}  // namespace kyn::encode
