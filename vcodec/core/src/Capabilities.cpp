/*
 * Fills a Capabilities object with its lookup and mapping functions in a single call, so that code
 * holding the object can query and translate codec values without knowing which engine supplied
 * them.
 */
#include <vcodec/Capabilities.h>

namespace vcodec {

// The last eight parameters share one type, so the compiler accepts swapped arguments: keep the
// order here, in the declaration and at the callers in step. Every field is overwritten, so an
// empty function replaces an earlier one.
void Capabilities::set(ProfileLevelFn& supportedProfileLevel, TypeListFn& supportedInputType,
                       TypeListFn& supportedOutputType, MediaTypeFn& mineTypeByIndex,
                       CodeFn& formatTypeByIndex, IndexFromMediaTypeFn& indexFromMine,
                       CodeFn& indexFromFormat, FormatMapFn& profileToDriver,
                       FormatMapFn& levelToDriver, FormatMapFn& profileToC2, FormatMapFn& levelToC2,
                       CodeFn& primariesToDriver, CodeFn& primariesToC2, CodeFn& transferToDriver,
                       CodeFn& transferToC2, CodeFn& rangeToDriver, CodeFn& rangeToC2,
                       CodeFn& matrixToDriver, CodeFn& matrixToC2) {
    getSupportedProfileLevel = supportedProfileLevel;
    getSupportedInputType = supportedInputType;
    getSupportedOutputType = supportedOutputType;
    queryMineTypeByIndex = mineTypeByIndex;
    queryFormatTypeByIndex = formatTypeByIndex;
    queryIndexFromMine = indexFromMine;
    queryIndexFromFormat = indexFromFormat;
    mapProfileToDriver = profileToDriver;
    mapLevelToDriver = levelToDriver;
    mapProfileToC2 = profileToC2;
    mapLevelToC2 = levelToC2;
    // The two directions of a mapping are separate functions, and nothing here checks that one
    // undoes the other.
    mapPrimariesToDriver = primariesToDriver;
    mapPrimariesToC2 = primariesToC2;
    mapTransferToDriver = transferToDriver;
    mapTransferToC2 = transferToC2;
    mapRangeToDriver = rangeToDriver;
    mapRangeToC2 = rangeToC2;
    mapMatrixToDriver = matrixToDriver;
    mapMatrixToC2 = matrixToC2;
}

}  // namespace vcodec
