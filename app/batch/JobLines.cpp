/*
 * Builds the lines a worker posts after its prefix from a status, result or error code, formatting
 * each into a fixed buffer with snprintf.
 */
#include "JobLines.h"

#include <cstdio>

#include "StatusCodes.h"

namespace joblines {
namespace {

std::string Format(const char* format, int value) {
    char text[512];
    // snprintf stops at 511 characters plus the terminator, so an over-long line is cut short.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

const char* ErrorHead(int status) {
    // Only the listed statuses get a specific head. Any other, such as -42, gets the unknown-error
    // head, and ErrorLine appends "err=-42).\n".
    switch (status) {
        case status::kUnsupported:
            return ": ERROR: Unsupported model or file format (";
        case status::kNoMemory:
            return ": ERROR: Memory error, could not allocate required memory buffer (";
        // The writer's two write failures, and the two the worker has kept the line for.
        case status::kDngWriteError:
        case status::kOutputNotCreated:
        case 19711:
        case 19712:
            return ": ERROR: File save failed. Check disk space, permissions and ensure save to location exists (";
        default:
            return ": ERROR: Unknown error occurred while processing (";
    }
}

}  // namespace

// The head ends with an open parenthesis that the formatted "err=%d)." part closes.
std::string ErrorLine(int status) { return ErrorHead(status) + Format("err=%d).\n", status); }

std::string TotalSeconds(double seconds) {
    char text[64];
    // Two decimals: 3.456 seconds prints as " (3.46s total).\n".
    std::snprintf(text, sizeof text, " (%.2fs total).\n", seconds);
    return text;
}

std::string PreviewFailedLine(int result) {
    return Format(": ERROR: JPEG preview could not be saved. Check disk space, permissions and ensure save to "
                  "location exists (err=%d).\n",
                  result);
}

std::string HdrFailedLine(int result) {
    return Format(": ERROR: HDR-RAF frames could not be parsed or saved. Check disk space, permissions and ensure "
                  "save to location exists (err=%d).\n",
                  result);
}

std::string UnknownKindLine(int kind) { return Format(": ERROR: Unknown job kind, nothing done (kind=%d).\n", kind); }

std::string FileTimesFailedLine(int err) {
    return Format(": WARNING: The original file date could not be copied to the saved file (err=%d).\n", err);
}

std::string ReadOnlyFailedLine(int err) {
    return Format(": WARNING: The saved file could not be made read-only (err=%d).\n", err);
}

// The name is inserted in quotes exactly as the caller shaped it for the log.
std::string KeptExistingLine(const std::string& shownName) {
    return ": WARNING: \"" + shownName +
           "\" is no longer the Lightroom placeholder this job was to replace: it was kept and the DNG saved under the "
           "next free name.\n";
}

}  // namespace joblines
