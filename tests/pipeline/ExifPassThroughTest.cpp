// The source's Exif reaches the DNG's own Exif and GPS directories, as exiftool reads them.
#include <gtest/gtest.h>

#include "DngTestKit.h"
#include "PipelineTestKit.h"

namespace {
std::string Exif(const std::filesystem::path& file, const std::string& tags) {
    return dngtest::RunCommand("exiftool -n -s3 " + tags + " '" + file.string() + "'");
}
}  // namespace

TEST(ExifPassThrough, GpsPositionAndLensMakeReachTheDngDirectories) {
    if (dngtest::RunCommand("command -v exiftool").empty()) GTEST_SKIP() << "exiftool not installed";
    const struct {
        double lat, lon, alt;
        const char* want;  // as kGpsTags lists them
    } cases[] = {
        {48 + 51.49 / 60, 2 + 17.67 / 60, 35.5, "N\n48.8581666666667\nE\n2.2945\n0\n35.5\n"},
        {-(33 + 51.36 / 60), -(151 + 12.93 / 60), -12.25, "S\n33.856\nW\n151.2155\n1\n12.25\n"},
    };
    const std::string kGpsTags = "-GPS:GPSLatitudeRef -GPS:GPSLatitude -GPS:GPSLongitudeRef -GPS:GPSLongitude "
                                 "-GPS:GPSAltitudeRef -GPS:GPSAltitude";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lat);
        dngtest::TempDir dir;
        rafkit::RafSpec spec = rafkit::XT3Like(true);
        spec.writeGps = true;
        spec.gpsLatitude = c.lat;
        spec.gpsLongitude = c.lon;
        spec.gpsAltitude = c.alt;
        spec.lensMake = "FUJIFILM";
        const pipetest::Result r = pipetest::Convert(spec, pipetest::ShortRoad(), dir.Path(), "gps");
        ASSERT_EQ(r.status, 0) << r.detail;
        // The builder's RAF as exiftool reads it, then the DNG's own directories.
        EXPECT_EQ(Exif(dir / "gps.RAF", kGpsTags), c.want);
        EXPECT_EQ(Exif(r.written, kGpsTags), c.want);
        EXPECT_EQ(Exif(r.written, "-GPS:GPSVersionID -ExifIFD:LensMake"), "2 3 0 0\nFUJIFILM\n");
    }
}
