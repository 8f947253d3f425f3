/*
 * Walks argv once, turning each flag into a field of ConvertArgs and every other argument into an
 * input path, and stops at the first usage error with a message in `error`. Option values go
 * through SetOptionField, which holds the ranges and reads the profile file. Nothing here clears
 * what `a` already holds: options start from the caller's values and inputs are appended, so the
 * caller resets `a` before a second parse.
 */
#include "ConvertArgs.h"

#include <cstring>

#include "OptionFields.h"
#include "PathText.h"

bool ParseConvertArgs(int argc, char** argv, ConvertArgs* a, std::string* error, bool* fileRefused) {
    auto fail = [error](const std::string& text) {
        *error = text;
        return false;
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An empty argument and a lone "-" count as paths, as does every argument after "--".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            a->inputs.push_back(arg);
            continue;
        }
        // `v` is the next argument, or null after the last one. It is consumed only when takeValue
        // advances i, so a flag with no value never swallows the argument after it.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto takeValue = [&] { ++i; };
        std::string why;
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            a->help = true;
        } else if (arg == "-o") {
            // An empty -o value is refused too, because an empty outputDir means writing beside
            // each RAF.
            if (!v || !*v) return fail("-o needs a folder");
            // A flag typed after -o must not become the output folder.
            if (v[0] == '-') {
                const std::string shown = PathForLog(v);
                return fail("-o needs a folder, not the flag " + shown +
                            " (a folder that starts with \"-\" is given as ./" + shown + ")");
            }
            takeValue();
            a->outputDir = v;
        } else if (arg == "-p" || arg == "--preset") {
            if (!v || !*v) return fail(arg + " needs a preset file");
            takeValue();
            a->presetPath = v;
        } else if (arg == "--bits") {
            // An empty value is taken here and refused by SetOptionField, whose integer parse
            // rejects empty text.
            if (!v) return fail("--bits needs a number");
            takeValue();
            if (!SetOptionField(a->options, "bitsPerChannel", v, &why)) return fail(why);
        } else if (arg == "--compression") {
            if (!v) return fail("--compression needs a code");
            takeValue();
            if (!SetOptionField(a->options, "compressionCode", v, &why)) return fail(why);
        } else if (arg == "--option") {
            if (!v) return fail("--option needs FIELD=VALUE");
            takeValue();
            const char* eq = std::strchr(v, '=');
            if (!eq) return fail("--option needs FIELD=VALUE: " + PathForLog(v));
            // Only the first '=' splits: "make=A=B" sets make to "A=B". `fileRefused` is passed on
            // so that an unreadable cameraProfileData file is told apart from a usage error.
            if (!SetOptionField(a->options, std::string(v, eq), eq + 1, &why, fileRefused)) return fail(why);
        } else if (arg == "--workers") {
            if (!v || !ParseWorkerChoice(v, &a->workers))
                return fail("--workers needs a count from 1 to " + std::to_string(kMaxWorkers) + " or auto");
            takeValue();
        } else if (arg == "--overwrite") {
            a->overwrite = true;
        } else if (arg == "--preview-jpeg" || arg == "--split-hdr") {
            const JobKind wanted = arg == "--preview-jpeg" ? JobKind::kPreviewJpeg : JobKind::kSplitHdr;
            // `kind` starts at kConvert, so repeating the same side-job flag is accepted; only
            // mixing the two is refused.
            if (a->kind != JobKind::kConvert && a->kind != wanted)
                return fail("--preview-jpeg and --split-hdr exclude each other");
            a->kind = wanted;
        } else {
            // Most often a file name: shown as names are, control bytes escaped.
            return fail("unknown flag " + PathForLog(arg) + " (a path that starts with \"-\" goes after \"--\")");
        }
    }
    return true;
}
