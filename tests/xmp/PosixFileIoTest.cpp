// The read-only window over an open C stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "KV_PosixFile_XMP_IO.h"
#include "XmpTestSupport.h"

using namespace xmpkit;

namespace {

// The fixture writes a 5000-byte file in which byte i is char(i * 7), so a byte read back shows
// which offset it came from. It then opens the file for reading as file_, and every test builds
// its windows over that stream.
class PosixFileIo : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.path / "window.bin";
        std::string bytes(5000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
        xmptest::WriteFile(path_, bytes);
        file_ = std::fopen(path_.c_str(), "rb");
        ASSERT_NE(file_, nullptr);
    }
    // Closes file_ only if SetUp managed to open it. Tests that hand ownership to a window open a
    // second stream for that, so file_ is closed exactly once, here.
    void TearDown() override {
        if (file_ != nullptr) std::fclose(file_);
    }
    xmptest::TempDir dir_;
    std::filesystem::path path_;
    FILE* file_ = nullptr;
};

// Holds what FailureOf caught: an id of -1 and empty text mean that nothing was thrown.
struct Failure {
    int32_t id = -1;
    std::string text;
};
// Runs f and returns the id and message of any XMP_Error it throws. Other exception types pass
// straight through to the test.
Failure FailureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const XMP_Error& e) {
        return {e.GetID(), e.GetErrMsg()};
    }
    return {};
}

TEST_F(PosixFileIo, WindowToTheEndSeeksWithinItsBounds) {
    // A length of -1 stretches the window from offset 1000 to the end of the file, giving 5000 -
    // 1000 = 4000 bytes. Window position 4000 is stream offset 1000 + 4000 = 5000.
    KV_PosixFile_XMP_IO io(file_, 1000, -1, false);
    EXPECT_EQ(io.Length(), 4000);
    EXPECT_EQ(io.Seek(0, kXMP_SeekFromEnd), 4000);
    EXPECT_EQ(ftello(file_), 5000);
    // Three seeks are refused with EnforceFailure: one past the end, one before the start, and one
    // whose offset overflows when added to the current position.
    EXPECT_EQ(FailureOf([&] { io.Seek(1, kXMP_SeekFromEnd); }).id, kXMPErr_EnforceFailure);
    EXPECT_EQ(FailureOf([&] { io.Seek(-1, kXMP_SeekFromStart); }).id, kXMPErr_EnforceFailure);
    EXPECT_EQ(FailureOf([&] { io.Seek(INT64_MAX, kXMP_SeekFromCurrent); }).id, kXMPErr_EnforceFailure);
    EXPECT_EQ(io.Position(), 4000);  // a refused seek leaves the position
    EXPECT_EQ(io.Seek(-10, kXMP_SeekFromCurrent), 3990);

    std::vector<unsigned char> buffer(10000);
    // From position 3990 only 10 bytes are left, so a request for 10000 returns 10. The first byte
    // comes from file offset 1000 + 3990 = 4990.
    EXPECT_EQ(io.Read(buffer.data(), 10000), 10u);
    EXPECT_EQ(buffer[0], static_cast<unsigned char>(4990 * 7));
    EXPECT_EQ(io.Position(), 4000);
    EXPECT_EQ(io.Read(buffer.data(), 10000), 0u);
}

TEST_F(PosixFileIo, WindowBoundToTheJpegStopsThere) {
    // A declared length of 300 stops reads after 300 bytes, although the file holds 4000 more past
    // offset 1000.
    KV_PosixFile_XMP_IO io(file_, 1000, 300, false);
    EXPECT_EQ(io.Length(), 300);
    std::vector<unsigned char> buffer(1000);
    EXPECT_EQ(io.Read(buffer.data(), 1000), 300u);
    EXPECT_EQ(io.Read(buffer.data(), 1000), 0u);
    EXPECT_EQ(FailureOf([&] { io.Seek(301, kXMP_SeekFromStart); }).id, kXMPErr_EnforceFailure);
    // A declared length past the end of the file is clipped to it.
    KV_PosixFile_XMP_IO longer(file_, 4900, 1000000, false);
    // 4900 + 1000000 runs past the 5000-byte file, so the length is clipped to 5000 - 4900 = 100.
    EXPECT_EQ(longer.Length(), 100);
}

TEST_F(PosixFileIo, FailedReadIsReportedAndThePositionFollowsTheBytes) {
    xmptest::WriteFile(path_, std::string(100000, 'r'));
    FILE* file = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    {
        // The window is built while the file holds 100000 bytes, so its length is fixed at 99000.
        // The truncate that follows leaves only 100 bytes past the window's start.
        KV_PosixFile_XMP_IO io(file, 1000, -1, false);
        ASSERT_EQ(truncate(path_.c_str(), 1100), 0);  // the file shrinks under the fixed window
        std::vector<unsigned char> buffer(50000);
        EXPECT_EQ(FailureOf([&] { io.Read(buffer.data(), 50000); }).id, kXMPErr_ReadError);
        // Position counts only the bytes actually delivered, so it stays below the 50000 that were
        // asked for. Subtracting the window start of 1000 from the stream offset must give the
        // same number.
        EXPECT_LT(io.Position(), 50000);
        EXPECT_EQ(io.Position(), ftello(file) - 1000);  // still in step with the stream
    }
    // The window was built with ownsFile false, so the test closes this stream itself once the
    // window is gone.
    std::fclose(file);
}

TEST_F(PosixFileIo, ModifyingRequestsThrowTheirIdsAndTexts) {
    // Each case checks both the error id and the exact message text.
    KV_PosixFile_XMP_IO io(file_, 0, -1, false);
    const struct {
        std::function<void()> call;
        int32_t id;
        const char* text;
    } cases[] = {
        {[&] { io.Write("x", 1); }, kXMPErr_FilePermission,
         "KV_PosixFile_XMP_IO, write not permitted on read only file"},
        {[&] { io.Truncate(0); }, kXMPErr_FilePermission,
         "KV_PosixFile_XMP_IO, truncate not permitted on read only file"},
        {[&] { io.DeriveTemp(); }, kXMPErr_InternalFailure,
         "KV_PosixFile_XMP_IO::DeriveTemp, can't derive from read-only"},
        {[&] { io.AbsorbTemp(); }, kXMPErr_InternalFailure, "XMPFiles_IO::AbsorbTemp, no temp to absorb"},
    };
    for (const auto& c : cases) {
        const Failure f = FailureOf(c.call);
        EXPECT_EQ(f.id, c.id);
        EXPECT_EQ(f.text, c.text);
    }
    // DeleteTemp with no temp file must simply return, unlike AbsorbTemp, which throws.
    io.DeleteTemp();
    const Failure null = FailureOf([] { KV_PosixFile_XMP_IO none(nullptr, 0, -1, false); });
    EXPECT_EQ(null.id, kXMPErr_InternalFailure);
    EXPECT_EQ(null.text, "Unable to open file at path for KV_PosixFile_XMP_IO");
    // A start offset of 6000 lies past the 5000-byte file. Only the fact that some XMP_Error is
    // thrown is checked, not its id.
    EXPECT_NE(FailureOf([&] { KV_PosixFile_XMP_IO beyond(file_, 6000, -1, false); }).id, -1);
}

TEST_F(PosixFileIo, OwnsFileDecidesWhoCloses) {
    { KV_PosixFile_XMP_IO borrowed(file_, 0, -1, false); }
    // A successful fseeko shows that destroying a non-owning window left the stream open.
    EXPECT_EQ(fseeko(file_, 10, SEEK_SET), 0);  // still open
    FILE* own = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(own, nullptr);
    // The descriptor is taken before the window is destroyed, because the FILE pointer can't be
    // used once the stream is closed.
    const int fd = fileno(own);
    { KV_PosixFile_XMP_IO owner(own, 0, -1, true); }
    // F_GETFD returns -1 for a descriptor that is no longer open.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // descriptor closed with the stream
}

}  // namespace
