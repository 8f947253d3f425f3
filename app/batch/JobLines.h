#pragma once
// The texts a batch worker posts after its "[T1] name" prefix.
#include <string>

namespace joblines {

inline constexpr const char* kLoading = ": Loading RAW image...\n";
inline constexpr const char* kCanceled = ": Canceled.\n";
inline constexpr const char* kPreviewSaved = ": Success. Preview JPEG saved.";
inline constexpr const char* kHdrSaved = ": Success. HDR-RAF frames saved.";
inline constexpr const char* kNotHdr = ": Original RAF is not in HDR-RAF format, skipped.\n";
inline constexpr const char* kPowerReason = "Vantorel Quillmark is processing images.";
// Posted without the job's prefix: an exception escaped the job itself.
inline constexpr const char* kUnknownException = "ERROR: Unknown exception thrown during image processing.\n";

// Status added by the worker: an exception inside a side job's extraction. (-8899, an exception
// inside a conversion, comes with the pipeline.)
inline constexpr int kSideJobException = -5599;

// The error line of a job that ended with `status` (not 0): head, "err=%d", ").\n".
std::string ErrorLine(int status);

// " (%.2fs total).\n"
std::string TotalSeconds(double seconds);

std::string PreviewFailedLine(int result);
std::string HdrFailedLine(int result);
std::string UnknownKindLine(int kind);
std::string FileTimesFailedLine(int err);
std::string ReadOnlyFailedLine(int err);
// The file at the output path (shown as `shownName`) was no longer the one the job may replace.
std::string KeptExistingLine(const std::string& shownName);
inline constexpr const char* kOpenWithSkipped =
    ": WARNING: Open with skipped, the application path is empty or not executable.\n";

}  // namespace joblines
