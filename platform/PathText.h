#pragma once
#include <cstdint>
// A Linux path is a string of bytes, not text: a name copied from another system may hold bytes
// that are not UTF-8 (a Latin-1 "caf\xE9.RAF"). Wherever a path travels as a wide string it
// goes through this one pair of functions, which is lossless: valid UTF-8 becomes its code
// points, each byte of an invalid sequence becomes U+DC80 + byte ("surrogate escape"), and the
// way back restores exactly those bytes.
#include <string>
#include <string_view>

// Path bytes to wide text, losslessly.
std::wstring PathToWide(const std::string& bytes);
// Wide text to path bytes: the inverse of PathToWide; other code points are written as UTF-8
// (lone surrogates outside U+DC80..U+DCFF, which no byte string produces, as U+FFFD).
std::string WideToPath(const std::wstring& text);

// A code point that UTF-8 can hold: no surrogate, nothing past U+10FFFF.
constexpr bool IsUnicodeScalar(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }
// True for well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsValidUtf8(std::string_view s);

// Appends one code point (at most U+10FFFF) in UTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);
// The path bytes for a log line or a message: printable UTF-8 as it is; every byte that is not
// UTF-8, and those of control characters (C0 such as newline, tab and ESC, DEL, C1), as \xHH.
std::string PathForLog(const std::string& bytes);
inline std::string PathForLog(const std::wstring& text) { return PathForLog(WideToPath(text)); }
// True when both paths name one existing file (same device and inode), whatever the names,
// their case or the links between them.
bool IsSameFile(const std::string& a, const std::string& b);
