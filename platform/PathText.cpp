/*
 * Converts Linux path bytes to and from wide strings without loss, and makes them printable for
 * logs. Utf8Sequence is the single decoder: IsValidUtf8 walks it to the end, PathToWide turns each
 * failure into one escaped code point, and PathForLog turns each failure or control character into
 * hex. WideToPath reverses PathToWide, writing escapes back as single bytes and everything else
 * through AppendUtf8. IsSameFile compares the device and inode that stat reports.
 */
#include "PathText.h"

#include <sys/stat.h>

#include <cstdint>

namespace {

// The length of the valid UTF-8 sequence at s[i] (shortest form, no surrogates, at most
// U+10FFFF) with its code point, or 0 when the bytes there are not one.
size_t Utf8Sequence(const unsigned char* s, size_t n, size_t i, uint32_t* cp) {
    const unsigned char c = s[i];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    // The lead byte's top bits give the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4; a
    // continuation byte (10xxxxxx) or 0xF8 and above gives 0.
    size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return 0;
    // Keeps the lead byte's payload bits (0x1F, 0x0F or 0x07). For C3 A9 that is 0x03, then (0x03
    // << 6) | 0x29 gives U+00E9.
    uint32_t v = c & (0x3F >> (len - 1));
    for (size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (s[i + k] & 0x3F);
    }
    // Smallest code point each length may encode: C0 80 decodes to 0, below 0x80, and is refused
    // as overlong. Leads F5 to F7 decode past U+10FFFF and are refused by IsUnicodeScalar.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[len] || !IsUnicodeScalar(v)) return 0;
    *cp = v;
    return len;
}


}  // namespace

bool IsValidUtf8(std::string_view s) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    uint32_t cp = 0;
    for (size_t i = 0, len = 0; i < s.size(); i += len)
        if ((len = Utf8Sequence(bytes, s.size(), i, &cp)) == 0) return false;
    return true;
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::wstring PathToWide(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        const size_t len = Utf8Sequence(s, n, i, &cp);
        if (len == 0) {
            // Only bytes 0x80 to 0xFF fail here, since ASCII always decodes, so escapes land in
            // U+DC80..U+DCFF, the range WideToPath turns back into bytes; a Latin-1 E9 becomes
            // U+DCE9.
            out.push_back(static_cast<wchar_t>(0xDC00 + s[i]));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(cp));
            i += len;
        }
    }
    return out;
}

std::string WideToPath(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        // Escapes are checked first; valid UTF-8 never decodes to these code points, because
        // Utf8Sequence refuses surrogates.
        if (c >= 0xDC80 && c <= 0xDCFF) {
            out += static_cast<char>(c - 0xDC00);
            continue;
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

std::string PathForLog(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        size_t len = Utf8Sequence(s, n, i, &cp);
        // Control characters (C0, DEL, C1) would move the cursor, forge a line or start a
        // terminal sequence: their bytes are shown like those that are not UTF-8.
        const bool control = len != 0 && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F));
        // A C1 character such as U+0085 arrives as C2 85, so both of its bytes are shown:
        // \xC2\x85.
        if (len == 0 || control) {
            if (len == 0) len = 1;
            for (size_t k = i; k < i + len; ++k) {
                out += "\\x";
                out += kHex[s[k] >> 4];
                out += kHex[s[k] & 15];
            }
        } else {
            out.append(bytes, i, len);
        }
        i += len;
    }
    return out;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
