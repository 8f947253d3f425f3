#pragma once
// The command lines of the small tools: "--help" (or "-h") asks for the usage, "--" ends the
// flags, and any other argument that starts with "-" is refused, so that a mistyped flag never
// becomes the name of a file the tool writes.
#include <cstdio>
#include <string>
#include <vector>

struct ToolArgs {
    bool help = false;
    std::vector<std::string> operands;
    std::string error;  // why the command line was refused; empty when it was not
};

inline ToolArgs ParseToolArgs(int argc, char** argv) {
    ToolArgs args;
    bool flagsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (flagsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            args.operands.push_back(arg);
        } else if (arg == "--") {
            flagsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            args.help = true;
        } else if (args.error.empty()) {
            args.error = "unknown flag " + arg + " (a name that starts with \"-\" goes after \"--\")";
        }
    }
    return args;
}

// Answers --help (the usage on stdout, 0) and a refused command line or operands that do not fit
// (the reason and the usage on stderr, 2); -1 when the tool goes on.
inline int AnswerHelpOrMisuse(const ToolArgs& args, const char* tool, const char* usage, bool operandsFit) {
    if (args.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (args.error.empty() && operandsFit) return -1;
    if (!args.error.empty()) std::fprintf(stderr, "%s: %s\n", tool, args.error.c_str());
    std::fputs(usage, stderr);
    return 2;
}
