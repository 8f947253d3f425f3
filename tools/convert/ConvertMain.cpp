// quillmark-convert: converts RAF files and folders to DNG, headless, with the options of the
// settings store as the window left them and the flags on top.
// With --preview-jpeg or --split-hdr each RAF gets that side job instead of a conversion.
// Prints the worker's log lines and exits non-zero when any file failed.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ConversionPipeline.h"
#include "ConvertArgs.h"
#include "ConverterSettings.h"
#include "JobChecks.h"
#include "OptionFields.h"
#include "PathText.h"
#include "RafLoader.h"
#include "SaveDng.h"
#include "SideJobs.h"
#include "StatusCodes.h"
#include "ThreadCount.h"
#include "XmpToolkit.h"

namespace fs = std::filesystem;

namespace {

void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "usage: quillmark-convert [-o DIR] [--bits N] [--compression CODE] [--option FIELD=VALUE]...\n"
                 "                         [--overwrite] PATH...\n"
                 "       quillmark-convert --preview-jpeg PATH...\n"
                 "       quillmark-convert --split-hdr PATH...\n"
                 "       (after \"--\" every argument is a path, also one that starts with \"-\")\n"
                 "\n"
                 "Converts each RAF file (a folder gives its RAF files, not recursively) to a DNG beside it,\n"
                 "under the RAF's name with \".dng\", with the conversion options of the settings store\n"
                 "(as the window last left them; the defaults on a fresh store) and the flags below on top.\n"
                 "\n"
                 "  -o DIR                 write the DNG files into DIR\n"
                 "  --bits N               bits per channel: 0 (the sensor's), 8 to 16\n"
                 "  --compression CODE     0 none, 1 lossless JPEG, 3 and 4 lossy JPEG (8 bits),\n"
                 "                         10 (default) and 12 lossless JPEG XL, 20 25 30 35 lossy JPEG XL;\n"
                 "                         JPEG XL needs a DNG 1.7 reader: use 1 for older ones\n"
                 "  --option FIELD=VALUE   sets a conversion option by its name; the fields are:\n"
                 "                         %s\n"
                 "  --overwrite            replace an existing DNG instead of numbering the new one\n"
                 "  --preview-jpeg         save each RAF's embedded preview as <name>_PREVIEW.JPG beside it\n"
                 "  --split-hdr            split each HDR-RAF into one RAF per frame beside it\n"
                 "  --help                 prints this text\n",
                 OptionFieldNames().c_str());
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "quillmark-convert: %s\n(see quillmark-convert --help)\n", message.c_str());
    return 2;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The line that gives a failure's reason, right after its error line (a notice).
void PrintReason(const std::string& prefix, const std::string& detail) {
    if (detail.empty()) return;
    std::printf("%s: %s\n", prefix.c_str(), detail.c_str());
}

// "[T1] name" with the name as the log shows paths.
std::string LinePrefix(const std::string& file) {
    return "[T1] " + PathForLog(fs::path(file).filename().string());
}

// A side job on one RAF, with the worker's lines. Returns false when it failed (an HDR split of
// an ordinary RAF is a skip, not a failure).
bool RunSideJob(JobKind kind, const std::string& file) {
    const std::string prefix = LinePrefix(file);
    const auto start = std::chrono::steady_clock::now();
    std::printf("%s: Loading RAW image...\n", prefix.c_str());
    std::fflush(stdout);
    SideJobResult result;
    bool ok = true;
    if (kind == JobKind::kPreviewJpeg) {
        const int st = SavePreviewJpegUtf8(file, &result);
        if (st == 0) {
            std::printf("%s: Success. Preview JPEG saved. (%.2fs total).\n", prefix.c_str(), SecondsSince(start));
        } else {
            ok = false;
            std::printf("%s: ERROR: JPEG preview could not be saved. Check disk space, permissions and ensure "
                        "save to location exists (err=%d).\n", prefix.c_str(), st);
        }
    } else {
        const int st = SplitHdrRafUtf8(file, &result);
        if (st == 0) {
            std::printf("%s: Success. HDR-RAF frames saved. (%.2fs total).\n", prefix.c_str(), SecondsSince(start));
        } else if (st == status::kShortPreviewRead) {
            std::printf("%s: Original RAF is not in HDR-RAF format, skipped.\n", prefix.c_str());
        } else {
            ok = false;
            std::printf("%s: ERROR: HDR-RAF frames could not be parsed or saved. Check disk space, permissions "
                        "and ensure save to location exists (err=%d).\n", prefix.c_str(), st);
        }
    }
    if (!ok) PrintReason(prefix, result.detail);
    std::fflush(stdout);
    return ok;
}

// The worker's error line heads.
const char* ErrorHead(int status) {
    if (status == status::kUnsupported) return ": ERROR: Unsupported model or file format (";
    if (status == status::kNoMemory) return ": ERROR: Memory error, could not allocate required memory buffer (";
    return ": ERROR: Unknown error occurred while processing (";
}

// Converts each file; returns the number that failed.
int ConvertFiles(const ConvertArgs& args, const std::vector<std::string>& files) {
    xmpkit::Initialize();
    RawImageContext context;
    std::unique_ptr<ToneCurveLut> toneCurves;
    int failed = 0;
    for (const std::string& file : files) {
        const std::string prefix = LinePrefix(file);
        fs::path out = args.outputDir.empty() ? fs::path(file).parent_path() : fs::path(args.outputDir);
        fs::path name = fs::path(file).filename();
        name.replace_extension(".dng");
        out /= name;

        PipelineCallbacks callbacks;
        callbacks.postLine = [&prefix](const std::string& text, int32_t) {
            std::fputs((prefix + text).c_str(), stdout);
            std::fflush(stdout);
        };
        context.Reset();
        std::wstring outputPath = PathToWide(out.string());
        std::string detail;
        const int st = RunConversionPipeline(args.options, PathToWide(file), outputPath, args.overwrite, context,
                                             toneCurves, callbacks, &detail);
        if (st != 0) {
            ++failed;
            std::printf("%s%serr=%d).\n", prefix.c_str(), ErrorHead(st), st);
            PrintReason(prefix, detail);
            std::fflush(stdout);
        }
        context.Release();
    }
    xmpkit::Terminate();
    return failed;
}

int Run(int argc, char** argv) {
    ConvertArgs args;
    std::string error;
    if (!ParseConvertArgs(argc, argv, &args, &error)) return UsageError(error);
    if (args.help) {
        PrintUsage(stdout);
        return 0;
    }
    // The flags go on top of the options the settings store holds.
    const ConverterStart start = LoadConverterStart(stderr);
    SetReduceProcessorUse(start.state.reduceProcessorUse);
    args = ConvertArgs{};
    args.options = start.options;
    if (!ParseConvertArgs(argc, argv, &args, &error)) return UsageError(error);
    if (args.inputs.empty()) return UsageError("no RAF file or folder given");
    // Conversions are jobs of the RAW-process kinds below 100.
    if (args.options.rawProcessType >= 100) return UsageError("rawProcessType must be a demosaic method");
    // What can be refused without a file is refused before the first one.
    if (args.kind == JobKind::kConvert) {
        if (CheckOptionsBeforeLoad(args.options, &error) != 0) return UsageError(error);
        if (!args.outputDir.empty() && !CheckOutputFolder(args.outputDir, &error)) return UsageError(error);
    }

    const GatheredInputs gathered = GatherInputs(args.inputs);
    for (const std::string& note : gathered.notes) std::fprintf(stderr, "quillmark-convert: %s\n", note.c_str());
    if (gathered.files.empty()) {
        std::fprintf(stderr, "quillmark-convert: nothing to convert: no RAF file found\n");
        return 1;
    }

    int failed = 0;
    if (args.kind != JobKind::kConvert) {
        for (const std::string& file : gathered.files)
            if (!RunSideJob(args.kind, file)) ++failed;
    } else {
        failed = ConvertFiles(args, gathered.files);
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // No failure ends the program without a message.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillmark-convert: stopped: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quillmark-convert: stopped by an unexpected error\n");
    }
    return 1;
}
