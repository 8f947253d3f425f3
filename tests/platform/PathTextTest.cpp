// Paths are bytes: the wide form must give back exactly the bytes it came from.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "PathText.h"

namespace {

// Valid UTF-8 decodes to its code points. Each byte outside a valid sequence becomes 0xDC00 plus
// that byte, which lets the reverse conversion restore it.
TEST(PathTextTest, BytesSurviveTheWideFormAndLogShowsThemEscaped) {
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring wide;  // what PathToWide must give
        std::string log;
    };
    const Case cases[] = {
        {"ASCII", "/a/DSCF0001.RAF", L"/a/DSCF0001.RAF", "/a/DSCF0001.RAF"},
        {"UTF-8 e acute and a 4-byte emoji", "caf\xC3\xA9-\xF0\x9F\x93\xB7.RAF", L"caf\u00E9-\U0001F4F7.RAF",
         "caf\xC3\xA9-\xF0\x9F\x93\xB7.RAF"},
        {"Latin-1 e acute", "caf\xE9.RAF", std::wstring(L"caf") + wchar_t(0xDCE9) + L".RAF", "caf\\xE9.RAF"},
        {"lead byte without its continuation", "a\xC3", std::wstring(L"a") + wchar_t(0xDCC3), "a\\xC3"},
        {"overlong slash", "\xC0\xAF", std::wstring{wchar_t(0xDCC0), wchar_t(0xDCAF)}, "\\xC0\\xAF"},
        {"encoded surrogate", "\xED\xA0\x80", std::wstring{wchar_t(0xDCED), wchar_t(0xDCA0), wchar_t(0xDC80)},
         "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80",
         std::wstring{wchar_t(0xDCF4), wchar_t(0xDC90), wchar_t(0xDC80), wchar_t(0xDC80)}, "\\xF4\\x90\\x80\\x80"},
        {"lone continuation and 0xFF", "\x80x\xFF", std::wstring{wchar_t(0xDC80), L'x', wchar_t(0xDCFF)},
         "\\x80x\\xFF"},
        // Control characters are UTF-8 but must not reach a log or a terminal as they are.
        {"newline forging a log line", "a\n[T2] b.RAF", L"a\n[T2] b.RAF", "a\\x0A[T2] b.RAF"},
        {"ESC sequence", "\x1B[2J\x1B]0;t\x07.RAF", L"\x1B[2J\x1B]0;t\x07.RAF", "\\x1B[2J\\x1B]0;t\\x07.RAF"},
        {"tab, carriage return and DEL", "a\tb\rc\x7F", L"a\tb\rc\x7F", "a\\x09b\\x0Dc\\x7F"},
        {"C1 CSI and NEL in UTF-8", "a\xC2\x9B" "1m\xC2\x85", L"a\u009B1m\u0085", "a\\xC2\\x9B1m\\xC2\\x85"},
        {"printable neighbours of the controls", " ~\xC2\xA0\xC2\xA9", L" ~\u00A0\u00A9", " ~\xC2\xA0\xC2\xA9"},
    };
    // For each case there are three checks: the wide form, the round trip back to the same bytes,
    // and the escaped log form.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PathToWide(c.bytes), c.wide);
        EXPECT_EQ(WideToPath(PathToWide(c.bytes)), c.bytes);
        // In the log form, C0 controls, DEL and the bytes of C1 controls become \xHH, and so do
        // bytes that are not valid UTF-8. Printable UTF-8, such as the no-break space, is kept as
        // it is.
        EXPECT_EQ(PathForLog(c.bytes), c.log);
    }
    // Every single byte comes back.
    for (int b = 1; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(WideToPath(PathToWide(one)), one) << b;
    }
    // A surrogate outside the escape range has no bytes of its own.
    EXPECT_EQ(WideToPath(std::wstring{wchar_t(0xD800)}), "\xEF\xBF\xBD");
}

// The same file is recognised under a hard link, a symbolic link and a path with a "." component.
// A different file and a missing path are not the same file.
TEST(PathTextTest, SameFileWhateverTheName) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-same-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string a = (dir / "y.RAF").string(), link = (dir / "y.dng").string(), sym = (dir / "s.dng").string(),
                      other = (dir / "z.RAF").string();
    // Opening with O_CREAT and closing at once leaves each file empty but present, ready for the
    // links.
    close(open(a.c_str(), O_CREAT | O_WRONLY, 0644));
    close(open(other.c_str(), O_CREAT | O_WRONLY, 0644));
    ASSERT_EQ(::link(a.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink(a.c_str(), sym.c_str()), 0);
    EXPECT_TRUE(IsSameFile(a, a));
    // The name differs only by "/./", so a plain string comparison would not match it.
    EXPECT_TRUE(IsSameFile(a, (dir / "." / "y.RAF").string()));
    EXPECT_TRUE(IsSameFile(a, link));
    EXPECT_TRUE(IsSameFile(sym, a));
    EXPECT_FALSE(IsSameFile(a, other));
    EXPECT_FALSE(IsSameFile(a, (dir / "missing").string()));
    std::filesystem::remove_all(dir);
}

}  // namespace
