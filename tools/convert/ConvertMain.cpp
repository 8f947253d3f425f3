// quillmark-convert: converts RAF files and folders to DNG with the default options, headless.
// With --preview-jpeg or --split-hdr each RAF gets that side job instead of a conversion.
// The files are jobs on the batch engine's queue, run by its workers; the output is the workers'
// lines. Exits 1 when any job failed, 2 on a usage error, 130 / 143 when SIGINT / SIGTERM
// cancelled the batch.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BatchRun.h"
#include "ConverterSettings.h"
#include "OptionFields.h"
#include "ThreadCount.h"

namespace fs = std::filesystem;

namespace {

void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "usage: quillmark-convert [-o DIR] [--bits N] [--compression CODE] [--option FIELD=VALUE]...\n"
                 "                         [--overwrite] [--workers N|auto] PATH...\n"
                 "       quillmark-convert --preview-jpeg PATH...\n"
                 "       quillmark-convert --split-hdr PATH...\n"
                 "\n"
                 "Converts each RAF file (a folder gives its RAF files, not recursively) to a DNG beside it,\n"
                 "under the RAF's name with \".dng\", with the default conversion options.\n"
                 "\n"
                 "  -o DIR                 write the DNG files into DIR\n"
                 "  --bits N               bits per channel: 0 (the sensor's), 8 to 16\n"
                 "  --compression CODE     0 none, 1 lossless JPEG, 3 and 4 lossy JPEG (8 bits),\n"
                 "                         10 and 12 lossless JPEG XL, 20 25 30 35 lossy JPEG XL\n"
                 "  --option FIELD=VALUE   sets a conversion option by its name; the fields are:\n"
                 "                         %s\n"
                 "  --overwrite            replace an existing DNG instead of numbering the new one\n"
                 "  --workers N|auto       files converted at once: N (1 to 256) or one per physical core;\n"
                 "                         one by default\n"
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

}  // namespace

int main(int argc, char** argv) {
    const ConverterSettings settings = LoadConverterSettings();
    ConversionOptions options = settings.options;
    WorkerChoice workers;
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
        } else if (arg == "--workers") {
            const char* v = next("--workers");
            if (!v || !ParseWorkerChoice(v, &workers))
                return UsageError("--workers needs a count from 1 to " + std::to_string(kMaxWorkers) + " or auto");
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

    BatchRequest request;
    request.options = options;
    if (kind != JobKind::kConvert) request.options.rawProcessType = request.options.rawProcessTypeBayer = static_cast<int>(kind);
    for (const fs::path& file : files) request.files.push_back(file.string());
    request.outputDir = outputDir;
    request.overwrite = overwrite;
    request.workers = WorkerCountFor(workers, settings.batchImagesOneByOne, GetPhysicalCoreCount());
    return RunBatch(request);
}
