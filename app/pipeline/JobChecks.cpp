/*
 * Decides whether a conversion job must be refused: the save options alone before loading, the
 * output path against the source, and after loading the sensor area plus the save options at the
 * real bit depth. The output folder is checked separately. Each check returns 0 or true to go on,
 * else a status, writing the reason into `why` when it is not null.
 */
#include "JobChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "PathText.h"
#include "RawImageContext.h"
#include "SaveDng.h"
#include "StatusCodes.h"

namespace fs = std::filesystem;

namespace {

// Stores the reason only when the caller asked for one and hands back the status, so each check
// refuses in a single return.
int Refuse(std::string* why, int status, const std::string& text) {
    if (why) *why = text;
    return status;
}

// Values 20 through 29 of rawProcessTypeBayer count as monochrome; any other value allows a camera
// profile.
bool Monochrome(const ConversionOptions& o) { return o.rawProcessTypeBayer >= 20 && o.rawProcessTypeBayer <= 29; }

}  // namespace

int CheckOptionsBeforeLoad(const ConversionOptions& o, std::string* why) {
    // A monochrome Bayer method takes no profile; an X-Trans file with that method does, which
    // only the load tells.
    return CheckSaveChoices(o.bitsPerChannel, o.compressionCode, o.previewSize, o.cameraProfileType,
                            static_cast<int32_t>(std::min<size_t>(o.cameraProfileData.size(), INT32_MAX)),
                            !Monochrome(o), why);
}

int CheckOutputIsNotSource(const std::string& source, const std::string& output, std::string* why) {
    if (IsSameFile(source, output))
        return Refuse(why, status::kOutputNotCreated,
                      "the output " + PathForLog(output) + " is the source file itself: nothing was written");
    return 0;
}

int CheckLoadedJob(const ConversionOptions& o, const RawImageContext& ctx, bool monochrome, std::string* why) {
    // The demosaics leave a border of at least two samples and work on stripes of 32 rows.
    const int64_t W = ctx.rawWidth, H = ctx.rawHeight;
    // Clamped to the sensor, so an active area reaching past the edge counts only up to the edge.
    const int64_t right = std::min<int64_t>(int64_t(ctx.cropLeft) + ctx.activeWidth, W);
    const int64_t bottom = std::min<int64_t>(int64_t(ctx.cropTop) + ctx.activeHeight, H);
    // Usable columns are the sensor width minus the wider of the right margin and 2, minus the
    // wider of the left crop and 2. For W 6000, cropLeft 10 and activeWidth 100: right is 110, the
    // margin is 5890, so cols = 6000 - 5890 - 10 = 100. With no crop both margins become 2 and
    // cols = 5996.
    const int64_t cols = W - std::max<int64_t>(W - right, 2) - std::max<int64_t>(ctx.cropLeft, 2);
    const int64_t rows = H - std::max<int64_t>(H - bottom, 2) - std::max<int64_t>(ctx.cropTop, 2);
    if (cols < 1 || rows < 32)
        return Refuse(why, status::kUnsupported,
                      "the image area (" + std::to_string(ctx.activeWidth) + "x" + std::to_string(ctx.activeHeight) +
                          " of a " + std::to_string(W) + "x" + std::to_string(H) +
                          " sensor) is too small to develop: at least 32 rows inside a two-sample border are needed");
    // A bitsPerChannel of 0 means the sensor's own depth, so SaveDng judges the depth that will
    // really be written.
    const int32_t bits = o.bitsPerChannel != 0 ? o.bitsPerChannel : ctx.bitsPerSample;
    return CheckSaveChoices(bits, o.compressionCode, o.previewSize, o.cameraProfileType,
                            static_cast<int32_t>(std::min<size_t>(o.cameraProfileData.size(), INT32_MAX)), !monochrome,
                            why);
}

bool CheckOutputFolder(const std::string& folder, std::string* why) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        // errno is saved at once because building the message may change it.
        const int e = errno;
        Refuse(why, 0, "output folder " + PathForLog(folder) + ": " + std::system_category().message(e));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        Refuse(why, 0, "output folder " + PathForLog(folder) + " is not a folder");
        return false;
    }
    // Both write and search permission are needed to create files inside the folder.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        const int e = errno;
        Refuse(why, 0, "output folder " + PathForLog(folder) + " is not writable: " + std::system_category().message(e));
        return false;
    }
    return true;
}

