// The previews step of SaveDng: a thumbnail and a large JPEG preview rendered from the negative.
#include <algorithm>

#include "DngBuildSteps.h"
#include "PreviewRenderer.h"
#include "StatusCodes.h"
#include "dng_codecs.h"
#include "dng_image.h"
#include "dng_memory.h"

namespace dngbuild {

namespace {

dng_preview_info PreviewInfo(uint32_t planes, const std::string& when) {
    dng_preview_info info;
    info.fApplicationName = "Vantorel Quillmark";
    info.fApplicationVersion = "4.0";
    info.fSettingsName = "Default";
    info.fColorSpace = planes == 1 ? 1 : 2;  // Gray Gamma 2.2, sRGB
    info.fDateTime = when;
    return info;
}

}  // namespace

int RenderPreviews(dng_negative& negative, int32_t previewSize, int32_t previewQuality, dng_preview_list* list) {
    using namespace dngprofiles;
    if (!list) return status::kPreviewsNotRendered;
    const dng_image* raw = negative.RawImage();
    if (!raw || raw != negative.Stage1Image()) return status::kNegativeTooBig;
    try {
        const uint32_t longSide = std::max(raw->Width(), raw->Height());
        const PreviewSizes sizes = ChoosePreviewSizes(negative, longSide, previewSize);
        const int quality = LibjpegQuality(PreviewJpegQuality(previewQuality));
        const std::string when = IsoLocalDateTime();
        dng_preview_list built;

        // Thumbnail, uncompressed.
        RenderedImage thumb = RenderNegative(negative, sizes.thumbnail);
        thumb = Trim(thumb, UserCropRect(negative, thumb.width, thumb.height));
        auto image = std::make_unique<dng_simple_image>(dng_rect(thumb.height, thumb.width), thumb.planes, ttByte,
                                                        DefaultDngMemoryAllocator());
        dng_pixel_buffer src(dng_rect(thumb.height, thumb.width), 0, thumb.planes, ttByte, thumb.pixels.data());
        image->Put(src);
        auto thumbPreview = std::make_unique<dng_image_preview>();
        thumbPreview->fImage = std::move(image);
        thumbPreview->fInfo = PreviewInfo(thumb.planes, when);
        built.Append(std::move(thumbPreview));

        // Large preview, JPEG. The JPEG always carries three components; a monochrome rendering
        // repeats its gray in each.
        RenderedImage large = RenderNegative(negative, sizes.large);
        large = Trim(large, UserCropRect(negative, large.width, large.height));
        std::vector<uint8_t> rgb;
        const std::vector<uint8_t>* samples = &large.pixels;
        if (large.planes == 1) {
            rgb.resize(large.pixels.size() * 3);
            for (size_t i = 0; i < large.pixels.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = large.pixels[i];
            samples = &rgb;
        }
        auto jpeg = std::make_unique<dng_jpeg_preview>();
        jpeg->fPreviewSize = dng_point(int32_t(large.height), int32_t(large.width));
        EncodeLossyJpeg(samples->data(), large.width, large.height, 3, quality, jpeg->fCompressedData);
        jpeg->fInfo = PreviewInfo(large.planes, when);
        built.Append(std::move(jpeg));

        *list = std::move(built);
        return status::kOk;
    } catch (...) {
        // Nothing half-built reaches the file.
        return status::kPreviewsNotRendered;
    }
}

}  // namespace dngbuild
