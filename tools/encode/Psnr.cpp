/*
 * Measures how far decoded pictures are from their originals. Source and decoder are read in
 * lockstep, one picture each per turn, so both must start at the same picture and deliver in the
 * same order. Squared errors are summed per plane, turned into decibels and averaged over the
 * pictures compared.
 */
#include "Psnr.h"

#include <cmath>

namespace kyn::encode {
namespace {

constexpr double kIdentical = 100.0;

// Runs over the length of a, so b must be at least as long.
double SquaredError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum;
}

// A mean squared error of 1 gives 10 * log10(65025), about 48.13 dB. Zero error would divide by
// zero, so it gets the cap, which also keeps averages finite.
double ToPsnr(double squaredError, size_t samples) {
    if (samples == 0 || squaredError == 0) return kIdentical;
    return std::min(kIdentical, 10.0 * std::log10(255.0 * 255.0 * double(samples) / squaredError));
}

}  // namespace

double PlanePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return ToPsnr(SquaredError(a, b), a.size());
}

// Until the loop ends the result holds sums, so it is usable only when true is returned. Either
// side running out just stops the comparison; the picture count tells how many pairs were
// measured.
bool MeasurePsnr(PictureSource& source, StreamDecoder& decoder, uint64_t maxPictures,
                 PsnrResult* result, std::string* error) {
    *result = PsnrResult();
    Picture original, decoded;
    while (result->pictures < maxPictures &&
           source.read(&original) == PictureSource::Result::kPicture) {
        const StreamDecoder::Result got = decoder.next(&decoded);
        if (got == StreamDecoder::Result::kError) {
            *error = decoder.error();
            return false;
        }
        if (got == StreamDecoder::Result::kEnd) break;
        // Must come before the error sums, which index the decoded planes by the original's sizes.
        if (decoded.width != original.width || decoded.height != original.height) {
            *error = "decoded pictures are " + std::to_string(decoded.width) + "x" +
                     std::to_string(decoded.height) + ", the input " +
                     std::to_string(original.width) + "x" + std::to_string(original.height);
            return false;
        }
        const double y = SquaredError(original.y, decoded.y);
        const double u = SquaredError(original.u, decoded.u);
        const double v = SquaredError(original.v, decoded.v);
        result->y += ToPsnr(y, original.y.size());
        result->u += ToPsnr(u, original.u.size());
        result->v += ToPsnr(v, original.v.size());
        // Pools the error of all samples, so luma weighs more than either chroma plane; this is
        // not the mean of the three plane values.
        result->average += ToPsnr(y + u + v, original.y.size() + 2 * original.u.size());
        ++result->pictures;
    }
    // This averages decibels, not errors: pictures at 40 and 100 dB give 70.
    if (result->pictures > 0) {
        const double n = double(result->pictures);
        result->y /= n;
        result->u /= n;
        result->v /= n;
        result->average /= n;
    }
    return true;
}

}  // namespace kyn::encode
