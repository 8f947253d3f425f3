/*
 * Builds dng_exception objects whose what() text joins the code and the optional message. Each
 * helper throws one fixed code through ThrowDngError.
 */
#include "dng_errors.h"

dng_exception::dng_exception(int32_t code, const char* message)
    : fErrorCode(code), fMessage(message ? message : "") {
    // Example: code 100003 with no message gives "dng error 100003"; code 100000 with message x
    // gives "dng error 100000: x".
    fWhat = "dng error " + std::to_string(code);
    if (!fMessage.empty()) fWhat += ": " + fMessage;
}

const char* dng_exception::what() const noexcept { return fWhat.c_str(); }

void ThrowDngError(int32_t code, const char* message) { throw dng_exception(code, message); }
void ThrowProgramError(const char* message) { ThrowDngError(dng_error_unknown, message); }
void ThrowUserCanceled() { ThrowDngError(dng_error_user_canceled); }
void ThrowMemoryFull(const char* message) { ThrowDngError(dng_error_memory, message); }
void ThrowOpenFile() { ThrowDngError(dng_error_open_file); }
void ThrowReadFile() { ThrowDngError(dng_error_read_file); }
void ThrowWriteFile() { ThrowDngError(dng_error_write_file); }
