// quillmark-convert: converts RAF files and folders to DNG, headless, with the options of the
// settings store as the window left them and the flags on top.
// With --preview-jpeg or --split-hdr each RAF gets that side job instead of a conversion.
// Prints the worker's log lines and exits non-zero when any file failed.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ConversionPipeline.h"
#include "ConverterSettings.h"
#include "OptionFields.h"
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
                 "\n"
                 "Converts each RAF file (a folder gives its RAF files, not recursively) to a DNG beside it,\n"
                 "under the RAF's name with \".dng\", with the conversion options of the settings store\n"
                 "(as the window last left them; the defaults on a fresh store) and the flags below on top.\n"
                 "\n"
                 "  -o DIR                 write the DNG files into DIR\n"
                 "  --bits N               bits per channel: 0 (the sensor's), 8 to 16\n"
                 "  --compression CODE     0 none, 1 lossless JPEG, 3 and 4 lossy JPEG (8 bits),\n"
                 "                         10 and 12 lossless JPEG XL, 20 25 30 35 lossy JPEG XL\n"
                 "  --option FIELD=VALUE   sets a conversion option by its name; the fields are:\n"
                 "                         %s\n"
                 "  --overwrite            replace an existing DNG instead of numbering the new one\n"
                 "  --preview-jpeg         save each RAF's embedded preview as <name>_PREVIEW.JPG beside it\n"
                 "  --split-hdr            split each HDR-RAF into one RAF per frame beside it\n"
                 "  --help                 prints this text\n",
                 OptionFieldNames().c_str());
}

bool IsRaf(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".raf";
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "quillmark-convert: %s\n(see quillmark-convert --help)\n", message.c_str());
    return 2;
}

enum class JobKind { kConvert, kPreviewJpeg = 100, kSplitHdr = 101 };

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A side job on one RAF, with the worker's lines. Returns false when it failed (an HDR split of
// an ordinary RAF is a skip, not a failure).
bool RunSideJob(JobKind kind, const fs::path& file, const std::string& prefix) {
    const auto start = std::chrono::steady_clock::now();
    std::printf("%s: Loading RAW image...\n", prefix.c_str());
    std::fflush(stdout);
    SideJobResult result;
    bool ok = true;
    if (kind == JobKind::kPreviewJpeg) {
        const int st = SavePreviewJpegUtf8(file.string(), &result);
        if (st == 0) {
            std::printf("%s: Success. Preview JPEG saved. (%.2fs total).\n", prefix.c_str(), SecondsSince(start));
        } else {
            ok = false;
            std::printf("%s: ERROR: JPEG preview could not be saved. Check disk space, permissions and ensure "
                        "save to location exists (err=%d).\n", prefix.c_str(), st);
        }
    } else {
        const int st = SplitHdrRafUtf8(file.string(), &result);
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
    std::fflush(stdout);
    if (!ok && !result.detail.empty())
        std::fprintf(stderr, "quillmark-convert: %s: %s\n", file.c_str(), result.detail.c_str());
    return ok;
}

// The worker's error line heads.
const char* ErrorHead(int status) {
    if (status == status::kUnsupported) return ": ERROR: Unsupported model or file format (";
    if (status == status::kNoMemory) return ": ERROR: Memory error, could not allocate required memory buffer (";
    return ": ERROR: Unknown error occurred while processing (";
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
    }
    ConverterStart start = LoadConverterStart(stderr);
    SetReduceProcessorUse(start.state.reduceProcessorUse);
    ConversionOptions& options = start.options;
    std::string outputDir;
    bool overwrite = false;
    JobKind kind = JobKind::kConvert;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&](const char* flag) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)flag;
            return argv[++i];
        };
        std::string error;
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        } else if (arg == "-o") {
            const char* v = next("-o");
            if (!v || !*v) return UsageError("-o needs a folder");
            outputDir = v;
        } else if (arg == "--bits") {
            const char* v = next("--bits");
            if (!v || !SetOptionField(options, "bitsPerChannel", v, &error))
                return UsageError(v ? error : "--bits needs a number");
        } else if (arg == "--compression") {
            const char* v = next("--compression");
            if (!v || !SetOptionField(options, "compressionCode", v, &error))
                return UsageError(v ? error : "--compression needs a code");
        } else if (arg == "--option") {
            const char* v = next("--option");
            if (!v) return UsageError("--option needs FIELD=VALUE");
            const char* eq = std::strchr(v, '=');
            if (!eq) return UsageError(std::string("--option needs FIELD=VALUE: ") + v);
            if (!SetOptionField(options, std::string(v, eq), eq + 1, &error)) return UsageError(error);
        } else if (arg == "--overwrite") {
            overwrite = true;
        } else if (arg == "--preview-jpeg" || arg == "--split-hdr") {
            const JobKind wanted = arg == "--preview-jpeg" ? JobKind::kPreviewJpeg : JobKind::kSplitHdr;
            if (kind != JobKind::kConvert && kind != wanted)
                return UsageError("--preview-jpeg and --split-hdr exclude each other");
            kind = wanted;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown flag " + arg);
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) return UsageError("no RAF file or folder given");
    // Conversions are jobs of the RAW-process kinds below 100.
    if (options.rawProcessType >= 100) return UsageError("rawProcessType must be a demosaic method");

    std::vector<fs::path> files;
    for (const std::string& in : inputs) {
        std::error_code ec;
        if (fs::is_directory(in, ec)) {
            std::vector<fs::path> found;
            for (const auto& entry : fs::directory_iterator(in, ec))
                if (entry.is_regular_file(ec) && IsRaf(entry.path())) found.push_back(entry.path());
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            // A missing file still becomes a job, which reports it.
            files.emplace_back(in);
        }
    }

    if (kind != JobKind::kConvert) {
        int failedSide = 0;
        for (const fs::path& file : files)
            if (!RunSideJob(kind, file, "[T1] " + file.filename().string())) ++failedSide;
        return failedSide == 0 ? 0 : 1;
    }

    xmpkit::Initialize();
    RawImageContext context;
    std::unique_ptr<ToneCurveLut> toneCurves;
    int failed = 0;
    for (const fs::path& file : files) {
        const std::string prefix = "[T1] " + file.filename().string();
        fs::path out = outputDir.empty() ? file.parent_path() : fs::path(outputDir);
        fs::path name = file.filename();
        name.replace_extension(".dng");
        out /= name;

        PipelineCallbacks callbacks;
        callbacks.postLine = [&prefix](const std::string& text, int32_t) {
            std::fputs((prefix + text).c_str(), stdout);
            std::fflush(stdout);
        };
        context.Reset();
        std::wstring outputPath = Utf8ToWide(out.string());
        std::string detail;
        const int st = RunConversionPipeline(options, Utf8ToWide(file.string()), outputPath, overwrite, context,
                                             toneCurves, callbacks, &detail);
        if (st != 0) {
            ++failed;
            std::printf("%s%serr=%d).\n", prefix.c_str(), ErrorHead(st), st);
            std::fflush(stdout);
            if (!detail.empty()) std::fprintf(stderr, "quillmark-convert: %s: %s\n", file.c_str(), detail.c_str());
        }
        context.Release();
    }
    xmpkit::Terminate();
    return failed == 0 ? 0 : 1;
}
