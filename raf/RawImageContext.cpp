/*
 * Gives RawImageContext its two lifecycle steps. Release frees every owned buffer and nulls its
 * pointer; Reset sets each field back to its start-of-job value without freeing anything. Between
 * jobs Release must come before Reset, or Reset's nulling would lose the buffers.
 */
#include "RawImageContext.h"

#include <cstdlib>
#include <cstring>

#include "Memory.h"

// Pointers are overwritten, not freed, which is why Release must run first.
void RawImageContext::Reset() {
    sourcePath.clear();
    // The stream is dropped without fclose; the loader closes it itself before returning.
    file = nullptr;
    fileSize = 0;
    tiffByteOrder = 0;
    jpegOffset = 0;
    exifByteOrder = 0;
    cfaLength = 0;
    colourFilterCode = 0;
    std::memset(xtransLayout, 0, sizeof(xtransLayout));
    cropFactor = 1.0f;
    make[0] = model[0] = makeOverride[0] = modelOverride[0] = '\0';
    orientation = 0;
    stripOffset = stripByteCount = stripOffsetInCfa = 0;
    bitsPerSample = 0;
    storageType = 0;
    rawWidth = rawHeight = 0;
    width = height = 0;
    activeWidth = activeHeight = 0;
    cameraCropValid = false;
    cameraCropTop = cameraCropLeft = cameraCropHeight = cameraCropWidth = 0;
    cropTop = cropLeft = cropBottom = cropRight = 0;
    aspectCropLeft = aspectCropTop = aspectCropWidth = aspectCropHeight = 0;
    for (int i = 0; i < 3; ++i) {
        whiteBalanceMultipliers[i] = 1.0f;
        whiteBalanceLevels[i] = 0.0f;
    }
    perChannelBlack = false;
    for (int i = 0; i < 4; ++i) {
        blackLevels[i] = 0;
        // White levels start at the 16-bit maximum and white-balance weights at 1.0, so a file
        // that supplies neither is left unscaled.
        whiteLevels[i] = 65535;
    }
    dynamicRange = 0;
    makerNoteRating = 0;
    makerNoteFilmMode = 0;
    makerNoteColourMode = 0;
    exposureShift = 0.0f;
    baselineExposure = 0.0f;
    iso = 0;
    dateTimeOriginal[0] = dateTimeDigitized[0] = dateTime[0] = '\0';
    makerNotePrivateHeaderSize = 0;
    keepMakerNote = false;
    makerNoteOffset = 0;
    makerNoteLength = 0;
    makerNote = nullptr;
    xmpPacket.clear();
    mosaic = nullptr;
    rgbRowBytes = 0;
    rgb = nullptr;
    planeStep = 0;
    for (int i = 0; i < 3; ++i) planes[i] = scratchPlanes[i] = nullptr;
    outputEncoding = OutputEncodingTable{};
    lensDistortion = nullptr;
    lensVignette = nullptr;
}

// Each pointer is nulled right after it is freed, so calling Release again, as the destructor
// does, frees nothing twice.
void RawImageContext::Release() {
    std::free(lensVignette);
    lensVignette = nullptr;
    std::free(lensDistortion);
    lensDistortion = nullptr;
    pixelops::AlignedFree(outputEncoding.inputKnots);
    pixelops::AlignedFree(outputEncoding.outputCodes);
    outputEncoding = OutputEncodingTable{};
    // Planes are freed from index 2 down to 0, scratch planes before the main planes.
    for (int i = 2; i >= 0; --i) {
        pixelops::FreePlane(scratchPlanes[i]);
        scratchPlanes[i] = nullptr;
    }
    for (int i = 2; i >= 0; --i) {
        pixelops::FreePlane(planes[i]);
        planes[i] = nullptr;
    }
    pixelops::AlignedFree(rgb);
    rgb = nullptr;
    pixelops::AlignedFree(mosaic);
    mosaic = nullptr;
    // Only the owned resources are cleared here; scalar fields keep their values until Reset.
    xmpPacket.clear();
    std::free(makerNote);
    makerNote = nullptr;
    sourcePath.clear();
}
