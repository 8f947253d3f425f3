#pragma once

// Status codes shared by the reader, the processing stages and the writer. 0 is success.
namespace status {
constexpr int kOk = 0;
constexpr int kNoMemory = -1;              // missing buffer, no memory, thread not started
constexpr int kSourceMissing = -99;
constexpr int kNotRaf = -170;              // also: HDR split part not allocated or read
constexpr int kShortPreviewRead = -270;    // also: not an HDR-RAF; also: preview bytes that are no JPEG
// An HDR-RAF by its header marks whose frame table or frame blocks do not hold together: an error,
// where a file without the marks (-270) is only skipped by the HDR split.
constexpr int kHdrRafDamaged = -275;
constexpr int kHdrFrameNotWritten = -370;
constexpr int kPreviewNotWritten = -470;
constexpr int kXmpNotBuilt = -540;
constexpr int kCannotOpen = -1010;
constexpr int kUnsupported = -1030;
constexpr int kDngWriteError = -1090;
constexpr int kOutputNotCreated = -1095;
constexpr int kProfileNotUsable = -1193;
constexpr int kPreviewsNotRendered = -2929;
constexpr int kNegativeTooBig = -4433;
constexpr int kRawDecodeFailed = -9110;
constexpr int kLensNothingToDo = -9900;
constexpr int kLensBadPlaneCount = -9901;
constexpr int kUnknownColourFilter = -9902;
constexpr int kLensNoRecord = -9999;
}  // namespace status
