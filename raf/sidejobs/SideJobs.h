#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Side jobs on a RAF file that develop nothing: saving its embedded preview JPEG beside it, and
// splitting an HDR-RAF into one RAF per frame. Both check the source completely before anything
// is created, write to a hidden temporary name in the source's folder and move the finished file
// to the first free output name ("-2", "-3", ... when taken) without ever replacing a file, so a
// failure leaves nothing behind and two jobs on one source never share an output.
//
// Status codes (StatusCodes.h): 0 success; -99 source missing; -1010 the source cannot be opened
// or an output cannot be created; -1 no memory; -170 not a RAF, or (split) a part that cannot be
// allocated or read whole; -270 (preview) the JPEG is empty, cannot be read whole or does not
// start with SOI and end with EOI, (split) not an HDR-RAF (no HDR marks in the header: a skip);
// -275 (split) an HDR-RAF whose frame table or frame blocks are inconsistent (an error); -370 an
// HDR frame file not written whole or too large for the RAF header; -470 the preview not written
// whole. The ...Utf8 forms take the path's bytes as they are (any encoding).

// What a side job did, for the caller's log.
struct SideJobResult {
    std::vector<std::string> outputs;  // UTF-8 paths of the files written (split: frame order)
    std::string detail;                // on failure: the stage, field or value refused
};

// Writes the RAF's embedded JPEG, byte for byte, as <name>_PREVIEW.JPG beside it. The output
// gets the source's modification and access times (a Linux file system keeps no settable
// creation time).
int SavePreviewJpeg(const std::wstring& sourcePath);
int SavePreviewJpegUtf8(const std::string& sourcePath, SideJobResult* result = nullptr);

// Writes the three frames of an HDR-RAF as RAF files <name>_HDR+0EV<ext>, <name>_HDR-<n>EV<ext>
// and <name>_HDR+<n>EV<ext>, n the EV step of the frames' exposure ratio. Each is an ordinary
// RAF: the source's JPEG with the frame's exposure patched into its Exif, the frame's metadata
// records and CFA area, and the primary frame's lens-correction data where the sizes agree.
// Times as for the preview.
int SplitHdrRaf(const std::wstring& sourcePath);
int SplitHdrRafUtf8(const std::string& sourcePath, SideJobResult* result = nullptr);

// Exposure of one frame as the HDR frame table gives it.
struct HdrExposure {
    uint32_t timeNum = 0, timeDen = 0;
    uint32_t fNumberNum = 0, fNumberDen = 0;
    uint32_t iso = 0;
};

// K = (primary time / second time) x (second f-number / primary f-number) x (primary ISO /
// second ISO), in 32-bit float; and the EV step it names: K > 5 gives 3, K > 3 gives 2, else 1
// (not-a-number included).
float HdrExposureRatio(const HdrExposure& primary, const HdrExposure& second);
int HdrEvStep(float ratio);

// Where a lens-correction table's data lie inside a CFA area (offset from its start, bytes).
struct LensParamBlock {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Finds the data of the raw-information directory's tags 0xF00B (distortion), 0xF00F (lateral
// chromatic aberration) and 0xF010 (vignetting) in a CFA area held in memory (it starts with a
// TIFF header). The size is the tag's count x 8. Tags not found, and tags whose data would lie
// outside the buffer, leave their out-value as it was.
void FindLensParamBlocks(const uint8_t* cfa, uint64_t length, LensParamBlock* distortion,
                         LensParamBlock* chromaticAberration, LensParamBlock* vignetting);

// Rewrites, in place, the exposure values in the Exif block of a JPEG (APP1 right after the start
// marker): ISO (when iso is not 0), exposure time and shutter-speed value (when both time values
// are non-zero), f-number and aperture value (likewise). Anything that does not lie inside the
// buffer is left alone.
void PatchFrameExif(uint8_t* jpeg, uint64_t length, uint32_t exposureNum, uint32_t exposureDen,
                    uint32_t fNumberNum, uint32_t fNumberDen, uint32_t iso);
