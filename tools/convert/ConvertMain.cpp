// quillmark-convert: converts RAF files and folders to DNG, headless, with the options of the
// settings store as the window left them and the flags on top.
// With --preview-jpeg or --split-hdr each RAF gets that side job instead of a conversion.
// The files are jobs on the batch engine's queue, run by its workers; the output is the workers'
// lines. Exits 1 when any job failed, 2 on a usage error or a preset, file or folder named that
// cannot be used, 130 / 143 when SIGINT / SIGTERM cancelled the batch.
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchRun.h"
#include "ConvertArgs.h"
#include "ConverterSettings.h"
#include "JobChecks.h"
#include "MemoryInfo.h"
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
                 "usage: quillmark-convert [-p FILE] [-o DIR] [--bits N] [--compression CODE] [--option FIELD=VALUE]...\n"
                 "                         [--overwrite] [--workers N|auto] PATH...\n"
                 "       quillmark-convert --preview-jpeg PATH...\n"
                 "       quillmark-convert --split-hdr PATH...\n"
                 "       (after \"--\" every argument is a path, also one that starts with \"-\")\n"
                 "\n"
                 "Converts each RAF file (a folder gives its RAF files, not recursively) to a DNG beside it,\n"
                 "under the RAF's name with \".dng\", with the conversion options of the settings store\n"
                 "(as the window last left them; the defaults on a fresh store) and the flags below on top.\n"
                 "\n"
                 "  -p, --preset FILE      start from the options of a preset file (.vqmp) instead; the\n"
                 "                         settings store is not changed\n"
                 "  -o DIR                 write the DNG files into DIR\n"
                 "  --bits N               bits per channel: 0 (the sensor's), 8 to 16\n"
                 "  --compression CODE     0 none, 1 lossless JPEG, 3 and 4 lossy JPEG (8 bits),\n"
                 "                         10 (default) and 12 lossless JPEG XL, 20 25 30 35 lossy JPEG XL;\n"
                 "                         JPEG XL needs a DNG 1.7 reader: use 1 for older ones\n"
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

// A preset, file or folder the command line or the settings name that cannot be used: refused as a
// usage error is, but --help has nothing to say about it.
int Refused(const std::string& message) {
    std::fprintf(stderr, "quillmark-convert: %s\n", message.c_str());
    return 2;
}

int UsageError(const std::string& message) {
    Refused(message);
    std::fputs("(see quillmark-convert --help)\n", stderr);
    return 2;
}

// The Save to Folder settings of the store; -o takes the place of the folder.
intake::SaveToOptions SaveToFor(const WindowState& state, const std::string& outputDir) {
    intake::SaveToOptions saveTo;
    saveTo.location = state.saveToLocation;
    saveTo.subfolderName = WideToUtf8(state.subfolderName);
    saveTo.folderPath = fs::path(WideToPath(state.saveToFolderPath));
    saveTo.preserveSubfolders = state.preserveSubfolders;
    if (!outputDir.empty()) {
        saveTo.location = 2;
        saveTo.folderPath = outputDir;
        saveTo.preserveSubfolders = false;
    }
    return saveTo;
}

// Output names and folders as the window plans them: the File Naming and Save to Folder settings
// of the store. The store is only read, so the sequence counter starts from the stored value on
// every run. False when a file could not be planned (said on stderr).
bool PlanConversions(const WindowState& state, const std::string& outputDir, const std::vector<fs::path>& files,
                     std::vector<intake::IntakeJob>& planned) {
    intake::IntakeSettings settings;
    naming::NamingOptions& n = settings.naming;
    n.part1 = WideToUtf8(state.fileNamePart1);
    n.part2 = WideToUtf8(state.fileNamePart2);
    n.part3 = WideToUtf8(state.fileNamePart3);
    n.part4 = WideToUtf8(state.fileNamePart4);
    n.caseFormat = state.fileNameCase;
    n.extFormat = state.fileNameExt;
    n.dateFormat = state.dateFormat;
    n.separatorFormat = state.dateSeparator;
    n.sequenceDigits = state.sequenceDigits;
    settings.saveTo = SaveToFor(state, outputDir);
    naming::SequenceCounter counter(state.sequenceCounter, state.sequenceIncrement);
    bool told = false;
    intake::IntakeCallbacks callbacks;
    callbacks.queue = [&planned](intake::IntakeJob&& job) { planned.push_back(std::move(job)); };
    callbacks.message = [&told](const std::string& text) {
        told = true;
        std::fprintf(stderr, "quillmark-convert: %s\n", text.c_str());
    };
    intake::OpenFiles(settings, [&counter] { return counter.Take(); }, files, false, -1, callbacks);
    return !told && planned.size() == files.size();
}

int Run(int argc, char** argv) {
    ConvertArgs args;
    std::string error;
    bool fileRefused = false;
    const auto argsRefused = [&] { return fileRefused ? Refused(error) : UsageError(error); };
    if (!ParseConvertArgs(argc, argv, &args, &error, &fileRefused)) return argsRefused();
    if (args.help) {
        PrintUsage(stdout);
        return 0;
    }
    // The flags go on top of the options the settings store holds.
    ConverterStart start;
    if (!LoadConverterStart(stderr, args.presetPath, &start, &error)) return Refused(error);
    SetReduceProcessorUse(start.state.reduceProcessorUse);
    args = ConvertArgs{};
    args.options = start.options;
    if (!ParseConvertArgs(argc, argv, &args, &error, &fileRefused)) return argsRefused();
    if (args.inputs.empty()) return UsageError("no RAF file or folder given");
    // Conversions are jobs of the RAW-process kinds below 100.
    if (args.options.rawProcessType >= 100) return UsageError("rawProcessType must be a demosaic method");
    // What can be refused without a file is refused before the first one.
    if (args.kind == JobKind::kConvert) {
        if (CheckOptionsBeforeLoad(args.options, &error) != 0) return UsageError(error);
        if (!args.outputDir.empty() && !CheckOutputFolder(args.outputDir, &error)) return Refused(error);
        // A stored folder that is gone, or a subfolder name that cannot be used, is refused like a
        // missing -o folder, not replaced by the source's folder.
        const std::string saveTo = intake::SaveToProblem(SaveToFor(start.state, args.outputDir));
        if (!saveTo.empty()) return Refused(saveTo + " (Save to Folder setting)");
    }

    const intake::GatheredItems gathered =
        intake::GatherCommandLineItems(std::vector<fs::path>(args.inputs.begin(), args.inputs.end()));
    for (const std::string& note : gathered.notes) std::fprintf(stderr, "quillmark-convert: %s\n", note.c_str());
    if (gathered.files.empty()) {
        std::fprintf(stderr, "quillmark-convert: nothing to convert: no RAF file found\n");
        return 1;
    }

    // One job per file on the batch engine, as the window queues them.
    BatchRequest request;
    request.options = args.options;
    if (args.kind != JobKind::kConvert)
        request.options.rawProcessType = request.options.rawProcessTypeBayer = static_cast<int32_t>(args.kind);
    bool notQueued = false;
    if (args.kind == JobKind::kConvert)
        notQueued = !PlanConversions(start.state, args.outputDir, gathered.files, request.planned);
    else
        for (const fs::path& file : gathered.files) request.files.push_back(file.string());
    request.outputDir = args.outputDir;
    request.overwrite = args.overwrite;
    request.workers = WorkerCountFor(args.workers, start.state.batchImagesOneByOne, GetPhysicalCoreCount(),
                                     platform::ReadAvailableMemory());
    const int status = RunBatch(request);
    return status == 0 && notQueued ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) fails the write with EFBIG, which is reported and cleaned up
    // like a full disk, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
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
