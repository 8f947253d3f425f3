// Writes an X-T3-like sample RAF (full size, plain 16-bit strip) made by the test kit.
#include <cstdio>

#include "RafBuilder.h"
#include "ToolArgs.h"

namespace {

constexpr const char* kUsage =
    "usage: quillmark-makeraf OUT.raf\n"
    "       (after \"--\" every argument is a name, also one that starts with \"-\")\n"
    "Writes an X-T3-like sample RAF of the test kit to OUT.raf.\n";

}  // namespace

int main(int argc, char** argv) {
    const ToolArgs args = ParseToolArgs(argc, argv);
    // A status of 0 or more means help was printed or the arguments were wrong (anything but
    // exactly one operand), and main returns it; a negative status lets the tool go on.
    if (const int status = AnswerHelpOrMisuse(args, "quillmark-makeraf", kUsage, args.operands.size() == 1);
        status >= 0)
        return status;
    const char* out = args.operands[0].c_str();
    rafkit::RafSpec spec = rafkit::XT3Like(false);
    if (!rafkit::WriteRaf(out, spec)) {
        std::fprintf(stderr, "quillmark-makeraf: cannot write %s\n", out);
        return 1;
    }
    // unsigned{} makes bits match %u.
    std::printf("wrote %s (%s, %ux%u, %u-bit)\n", out, spec.model.c_str(), spec.rawWidth, spec.rawHeight,
                unsigned{spec.bits});
    return 0;
}
