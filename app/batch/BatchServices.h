#pragma once
// What the batch engine uses from outside: the job runners and the platform services. Every
// member may be left empty (null) for the real one; tests put fakes in.
#include <functional>
#include <memory>
#include <string>

#include "ConversionPipeline.h"

struct SideJobResult;
namespace platform {
class PowerRequests;
class FileOptions;
}  // namespace platform

// RunConversionPipeline's signature.
using ConvertRunner =
    std::function<int(const ConversionOptions& options, const std::wstring& sourcePath, std::wstring& outputPath,
                      bool overwriteOutput, RawImageContext& context, std::unique_ptr<ToneCurveLut>& toneCurves,
                      const PipelineCallbacks& callbacks, std::string* detail)>;
// A side job's extraction on a source path (UTF-8): SavePreviewJpegUtf8, SplitHdrRafUtf8.
using SideJobRunner = std::function<int(const std::string& sourcePath, SideJobResult* result)>;

struct BatchServices {
    ConvertRunner convert;
    SideJobRunner savePreviewJpeg;
    SideJobRunner splitHdr;
    platform::PowerRequests* power = nullptr;
    platform::FileOptions* files = nullptr;
    std::function<bool(const std::string& path)> isExecutable;
    // The pause between the file beep and the queue beep.
    std::function<void(int milliseconds)> sleep;
    // Runs on the worker right after it took a job, before the job starts (a test seam).
    std::function<void()> jobTaken;
    // Runs on the worker when its job's output path is held by another job, right before it
    // waits for it, with the output lock held: the holder cannot let go before the wait begins
    // (a test seam).
    std::function<void()> outputBusy;
};
