#pragma once
// The command lines of the small tools: "--help" (or "-h") asks for the usage, "--" ends the
// flags, and any other argument that starts with "-" is refused, so that a mistyped flag never
// becomes the name of a file the tool writes.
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
