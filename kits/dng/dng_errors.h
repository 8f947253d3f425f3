#pragma once
#include <cstdint>
#include <exception>
#include <string>

// Errors of the DNG layer travel as exceptions carrying a numeric code; the entry point that
// started the DNG work catches them and turns them into its own status code.
enum : int32_t {
    dng_error_none = 0,
    dng_error_unknown = 100000,
    dng_error_user_canceled = 100003,
    dng_error_memory = 100005,
    dng_error_open_file = 100008,
    dng_error_read_file = 100009,
    dng_error_write_file = 100010,
    dng_error_image_too_big_dng = 100013,
};

class dng_exception : public std::exception {
public:
    explicit dng_exception(int32_t code, const char* message = nullptr);
    int32_t ErrorCode() const { return fErrorCode; }
    // Empty when the error was raised without a text.
    const std::string& Message() const { return fMessage; }
    const char* what() const noexcept override;

private:
    int32_t fErrorCode;
    std::string fMessage;
    std::string fWhat;
};

[[noreturn]] void ThrowDngError(int32_t code, const char* message = nullptr);
[[noreturn]] void ThrowProgramError(const char* message = nullptr);  // dng_error_unknown
[[noreturn]] void ThrowUserCanceled();
[[noreturn]] void ThrowMemoryFull(const char* message = nullptr);
[[noreturn]] void ThrowOpenFile();
[[noreturn]] void ThrowReadFile();
[[noreturn]] void ThrowWriteFile();
