#pragma once
// Helpers shared by this layer's sources; not part of its public header.
#include <exempi/xmp.h>

#include <string>
#include <string_view>

namespace xmpkit::detail {

// Throws XMP_Error with the toolkit id of Exempi's last failure on this thread.
[[noreturn]] void ThrowLastError(const char* operation, const char* path);
// Exempi returns false for both "failed" and "not found"; only a set error id is a failure.
void CheckResult(bool ok, const char* operation, const char* path);
bool CheckFound(bool ok, const char* operation, const char* path);
void AskFaultHook(std::string_view operation, const char* ns, const char* path);

struct XmpStr {
    XmpStr();
    ~XmpStr();
    XmpStr(const XmpStr&) = delete;
    XmpStr& operator=(const XmpStr&) = delete;
    std::string str() const;
    XmpStringPtr s;
};

}  // namespace xmpkit::detail
