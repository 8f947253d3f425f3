// The steps of the output packet, each on a small working XMP.
#include <gtest/gtest.h>

#include "OutputXmpSteps.h"
#include "XmpTestSupport.h"

using namespace xmpkit;
using namespace outxmp;
using xmptest::Meta;
using xmptest::Value;

namespace {

// The expected value for a property that must not exist. The checks rely on Value giving this same
// text for a missing property.
constexpr char kAbsent[] = "<absent>";

// Path is relative to ns and may hold array indices such as [3] or struct steps such as
// Look/crs:Name.
struct Expect {
    const char* ns;
    const char* path;
    const char* value;
};

// The path is streamed into each failure message, so a failed check names its property.
void Check(const TXMPMeta& m, std::initializer_list<Expect> expects) {
    for (const Expect& e : expects) EXPECT_EQ(Value(m, e.ns, e.path), e.value) << e.path;
}

// The toolkit is initialised once for the whole suite. TearDown clears any fault hook, so a test
// that fails between installing and clearing a hook can't affect later tests.
class Steps : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xmptest::InitToolkit(); }
    void TearDown() override { SetFaultHookForTesting(nullptr); }
};

// ---- A: Exif 2.3 properties back to their older names -----------------------------------------

struct Exif23Case {
    // The name becomes the suffix of the generated test name.
    const char* name;
    // RDF property elements that Meta wraps into a packet.
    const char* body;
    // Passed to CarryBackExif23 as the camera's ISO.
    uint16_t iso;
    std::vector<Expect> expects;
};

// The cases below cover these rules. The exifEX property is removed whenever it is carried back,
// even when an existing older value wins, as with aux A1. SensitivityType values that fall outside
// 0..65535, or are not integers, stay in exifEX and are not carried back. With ISO 65535, ISO and
// ISOSpeed are written and SensitivityType becomes 2 whatever the body said. LensSpecification
// text is split on runs of whitespace: the double space before 28/10 yields no empty item. The
// array form and an existing LensInfo both leave no new LensInfo behind.
const Exif23Case kExif23Cases[] = {
    {"SerialCarriedBack",
     "<exifEX:BodySerialNumber>B1</exifEX:BodySerialNumber>",
     200,
     {{kXMP_NS_EXIF_Aux, "SerialNumber", "B1"}, {kXMP_NS_ExifEX, "BodySerialNumber", kAbsent}}},
    {"ExistingSerialKept",
     "<aux:SerialNumber>A1</aux:SerialNumber><exifEX:BodySerialNumber>B1</exifEX:BodySerialNumber>",
     200,
     {{kXMP_NS_EXIF_Aux, "SerialNumber", "A1"}, {kXMP_NS_ExifEX, "BodySerialNumber", kAbsent}}},
    {"TextPairs",
     "<exifEX:CameraOwnerName>Ann</exifEX:CameraOwnerName><exifEX:LensMake>FUJIFILM</exifEX:LensMake>"
     "<exifEX:LensModel>XF35</exifEX:LensModel><exifEX:LensSerialNumber>L9</exifEX:LensSerialNumber>",
     200,
     {{kXMP_NS_EXIF_Aux, "OwnerName", "Ann"},
      {kXMP_NS_EXIF, "LensMake", "FUJIFILM"},
      {kXMP_NS_EXIF_Aux, "Lens", "XF35"},
      {kXMP_NS_EXIF_Aux, "LensSerialNumber", "L9"},
      {kXMP_NS_ExifEX, "CameraOwnerName", kAbsent},
      {kXMP_NS_ExifEX, "LensMake", kAbsent},
      {kXMP_NS_ExifEX, "LensModel", kAbsent},
      {kXMP_NS_ExifEX, "LensSerialNumber", kAbsent}}},
    {"SensitivityTypeCarried",
     "<exifEX:SensitivityType>1</exifEX:SensitivityType><exifEX:PhotographicSensitivity>200"
     "</exifEX:PhotographicSensitivity>",
     200,
     {{kXMP_NS_EXIF, "SensitivityType", "1"},
      {kXMP_NS_ExifEX, "SensitivityType", kAbsent},
      {kXMP_NS_ExifEX, "PhotographicSensitivity", kAbsent}}},
    {"SensitivityTypeExistingWins",
     "<exif:SensitivityType>3</exif:SensitivityType><exifEX:SensitivityType>1</exifEX:SensitivityType>",
     200,
     {{kXMP_NS_EXIF, "SensitivityType", "3"}, {kXMP_NS_ExifEX, "SensitivityType", kAbsent}}},
    {"SensitivityTypeTooLarge",
     "<exifEX:SensitivityType>70000</exifEX:SensitivityType>",
     200,
     {{kXMP_NS_EXIF, "SensitivityType", kAbsent}, {kXMP_NS_ExifEX, "SensitivityType", "70000"}}},
    {"SensitivityTypeNegative",
     "<exifEX:SensitivityType>-1</exifEX:SensitivityType>",
     200,
     {{kXMP_NS_EXIF, "SensitivityType", kAbsent}, {kXMP_NS_ExifEX, "SensitivityType", "-1"}}},
    // Sidecar text that is no integer is treated as absent instead of failing the conversion.
    {"SensitivityNotAnInteger",
     "<exifEX:SensitivityType>standard</exifEX:SensitivityType><exifEX:PhotographicSensitivity>high"
     "</exifEX:PhotographicSensitivity>",
     200,
     {{kXMP_NS_EXIF, "SensitivityType", kAbsent},
      {kXMP_NS_ExifEX, "SensitivityType", "standard"},
      {kXMP_NS_ExifEX, "PhotographicSensitivity", "high"}}},
    {"SaturatedIso",
     "<exifEX:SensitivityType>1</exifEX:SensitivityType>",
     65535,
     {{kXMP_NS_EXIF, "ISO", "65535"},
      {kXMP_NS_EXIF, "ISOSpeed", "65535"},
      {kXMP_NS_EXIF, "SensitivityType", "2"}}},
    {"LensSpecificationFromText",
     "<exifEX:LensSpecification>18/1 55/1  28/10 4/1</exifEX:LensSpecification>",
     200,
     {{kXMP_NS_EXIF_Aux, "LensInfo[1]", "18/1"},
      {kXMP_NS_EXIF_Aux, "LensInfo[3]", "28/10"},
      {kXMP_NS_EXIF_Aux, "LensInfo[4]", "4/1"},
      {kXMP_NS_EXIF_Aux, "LensInfo[5]", kAbsent},
      {kXMP_NS_ExifEX, "LensSpecification", kAbsent}}},
    {"LensSpecificationArray",
     "<exifEX:LensSpecification><rdf:Seq><rdf:li>18/1</rdf:li><rdf:li>55/1</rdf:li></rdf:Seq>"
     "</exifEX:LensSpecification>",
     200,
     {{kXMP_NS_EXIF_Aux, "LensInfo", kAbsent}, {kXMP_NS_ExifEX, "LensSpecification", kAbsent}}},
    {"LensInfoExisting",
     "<aux:LensInfo>1 2 3 4</aux:LensInfo><exifEX:LensSpecification>5 6</exifEX:LensSpecification>",
     200,
     {{kXMP_NS_EXIF_Aux, "LensInfo", "1 2 3 4"}, {kXMP_NS_ExifEX, "LensSpecification", kAbsent}}},
};

// Combines the Steps fixture, which handles toolkit setup and resetting the hook, with a case
// table as the parameter.
class Exif23 : public Steps, public ::testing::WithParamInterface<Exif23Case> {};

TEST_P(Exif23, CarriedBack) {
    TXMPMeta m = Meta(GetParam().body);
    // The step must not throw, not even on sensitivity text that is out of range or not an
    // integer.
    ASSERT_NO_THROW(CarryBackExif23(m, GetParam().iso));
    for (const Expect& e : GetParam().expects) EXPECT_EQ(Value(m, e.ns, e.path), e.value) << e.path;
}

// Each case name becomes the test name, so names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Steps, Exif23, ::testing::ValuesIn(kExif23Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Beyond the item values, the LensInfo built from text must be an ordered array, so its four items
// keep their positions.
TEST_F(Steps, LensInfoFromTextIsAnOrderedArray) {
    TXMPMeta m = Meta("<exifEX:LensSpecification>18/1 55/1 28/10 4/1</exifEX:LensSpecification>");
    CarryBackExif23(m, 200);
    uint32_t options = 0;
    ASSERT_TRUE(m.GetProperty(kXMP_NS_EXIF_Aux, "LensInfo", nullptr, &options));
    EXPECT_NE(options & kXMP_PropArrayIsOrdered, 0u);
}

// ---- B to F ----------------------------------------------------------------------------------

TEST_F(Steps, TiffReducedToFiveAndJpegExifRemoved) {
    // ModelExtra survives although its name begins with Model, which shows that tiff names are
    // matched in full. The array ComponentsConfiguration and the struct CFAPattern are removed
    // whole. ExposureTime shows that exif properties not on the removal list stay.
    TXMPMeta m = Meta(
        "<tiff:ImageWidth>160</tiff:ImageWidth><tiff:Orientation>1</tiff:Orientation>"
        "<tiff:XResolution>72/1</tiff:XResolution><tiff:Make>FUJIFILM</tiff:Make><tiff:Model>X-T1</"
        "tiff:Model>"
        "<tiff:ModelExtra>kept, begins with Model</tiff:ModelExtra>"
        "<exif:ColorSpace>1</exif:ColorSpace><exif:CompressedBitsPerPixel>2/1</exif:CompressedBitsPerPixel>"
        "<exif:FlashpixVersion>0100</exif:FlashpixVersion><exif:PixelXDimension>1920</exif:PixelXDimension>"
        "<exif:PixelYDimension>1280</exif:PixelYDimension><exif:ComponentsConfiguration><rdf:Seq><rdf:li>1</"
        "rdf:li>"
        "</rdf:Seq></exif:ComponentsConfiguration><exif:CFAPattern rdf:parseType='Resource'><exif:Columns>2"
        "</exif:Columns></exif:CFAPattern><exif:ExposureTime>1/250</exif:ExposureTime>");
    ReduceTiffProperties(m);
    RemoveJpegExifProperties(m);
    Check(m, {{kXMP_NS_TIFF, "ImageWidth", kAbsent},
              {kXMP_NS_TIFF, "Orientation", kAbsent},
              {kXMP_NS_TIFF, "XResolution", kAbsent},
              {kXMP_NS_TIFF, "Make", "FUJIFILM"},
              {kXMP_NS_TIFF, "Model", "X-T1"},
              {kXMP_NS_TIFF, "ModelExtra", "kept, begins with Model"},
              {kXMP_NS_EXIF, "ColorSpace", kAbsent},
              {kXMP_NS_EXIF, "CompressedBitsPerPixel", kAbsent},
              {kXMP_NS_EXIF, "FlashpixVersion", kAbsent},
              {kXMP_NS_EXIF, "ComponentsConfiguration", kAbsent},
              {kXMP_NS_EXIF, "PixelXDimension", kAbsent},
              {kXMP_NS_EXIF, "PixelYDimension", kAbsent},
              {kXMP_NS_EXIF, "CFAPattern", kAbsent},
              {kXMP_NS_EXIF, "ExposureTime", "1/250"}});
}

// When only one of the two creation dates is present, it is copied to the other. When both are
// present, both are kept even if they differ, as with the date-only DateCreated. When neither is
// present, neither is created. CreatorTool and dc:format are written in every case, including the
// empty packet.
TEST_F(Steps, CreationDatesPairedAndCreatorSet) {
    const struct {
        const char* body;
        const char* create;
        const char* created;
    } cases[] = {
        {"<photoshop:DateCreated>2014-01-30T12:49:13</photoshop:DateCreated>", "2014-01-30T12:49:13",
         "2014-01-30T12:49:13"},
        {"<xmp:CreateDate>2015-02-01T10:00:00</xmp:CreateDate>", "2015-02-01T10:00:00",
         "2015-02-01T10:00:00"},
        {"<xmp:CreateDate>2015-02-01T10:00:00</xmp:CreateDate><photoshop:DateCreated>2014-01-30"
         "</photoshop:DateCreated>",
         "2015-02-01T10:00:00", "2014-01-30"},
        {"", kAbsent, kAbsent},
    };
    for (const auto& c : cases) {
        // Each case starts from a freshly parsed packet, so results from an earlier case can't
        // carry over.
        TXMPMeta m = Meta(c.body);
        PairCreationDates(m);
        SetCreatorAndFormat(m);
        Check(m, {{kXMP_NS_XMP, "CreateDate", c.create},
                  {kXMP_NS_Photoshop, "DateCreated", c.created},
                  {kXMP_NS_XMP, "CreatorTool", "Vantorel Quillmark 4.0 (Win64)"},
                  {kXMP_NS_DC, "format", "image/dng"}});
    }
}

TEST_F(Steps, CameraRawSettingsRemoved) {
    // Both the simple value and the array-valued crs property must go, while xmp:Rating in another
    // namespace stays.
    TXMPMeta m = Meta(
        "<crs:Exposure2012>+1</crs:Exposure2012><crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li>"
        "</rdf:Seq></crs:ToneCurvePV2012><xmp:Rating>2</xmp:Rating>");
    RemoveCameraRawSettings(m);
    Check(m, {{kXMP_NS_CameraRaw, "Exposure2012", kAbsent},
              {kXMP_NS_CameraRaw, "ToneCurvePV2012", kAbsent},
              {kXMP_NS_XMP, "Rating", "2"}});
}

// ---- G and H: the user's removals ---------------------------------------------------------------

const char kPrivate[] =
    "<exif:GPSLatitude>48,51.5N</exif:GPSLatitude><exif:GPSLongitude>2,21.0E</exif:GPSLongitude>"
    "<exif:ExposureTime>1/250</exif:ExposureTime><exifEX:BodySerialNumber>B1</exifEX:BodySerialNumber>"
    "<aux:SerialNumber>S1</aux:SerialNumber><aux:LensInfo>1 2 3 4</aux:LensInfo>"
    "<xmp:CreateDate>2014-01-30</xmp:CreateDate><photoshop:DateCreated>2014-01-30</photoshop:DateCreated>"
    "<xmp:Rating>4</xmp:Rating><xmp:Identifier><rdf:Bag><rdf:li>id1</rdf:li></rdf:Bag></xmp:Identifier>"
    "<xmp:Nickname xml:lang='en'>n</xmp:Nickname><xmp:Label rdf:parseType='Resource'><rdf:value>v</rdf:value>"
    "<xmp:Note>q</xmp:Note></xmp:Label>"
    "<Iptc4xmpCore:Location>Paris</Iptc4xmpCore:Location><Iptc4xmpExt:PersonInImage><rdf:Bag><rdf:li>Ann"
    "</rdf:li></rdf:Bag></Iptc4xmpExt:PersonInImage><tiff:Make>FUJIFILM</tiff:Make><dc:format>image/dng</"
    "dc:format>";

// Searching the dump for "exif" catches exif, exifEX and the GPS properties together. The creation
// dates in xmp and photoshop are removed by this step too, while tiff and xmp:Rating stay.
TEST_F(Steps, ExifGroupsRemovedWhole) {
    TXMPMeta m = Meta(kPrivate);
    RemoveExifGroups(m);
    const std::string dump = xmptest::Dump(m);
    EXPECT_EQ(dump.find("exif"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("aux:"), std::string::npos) << dump;
    Check(m, {{kXMP_NS_XMP, "CreateDate", kAbsent},
              {kXMP_NS_Photoshop, "DateCreated", kAbsent},
              {kXMP_NS_TIFF, "Make", "FUJIFILM"},
              {kXMP_NS_XMP, "Rating", "4"}});
}

// Every xmp property goes, whatever its form: a simple value, the Bag Identifier, the
// language-qualified Nickname and the Label struct. Both Iptc4xmp namespaces go as well, along
// with photoshop:DateCreated. dc:format and the exif GPS data stay.
TEST_F(Steps, IptcAndBasicXmpRemovedWhole) {
    TXMPMeta m = Meta(kPrivate);
    RemoveIptcAndBasicXmp(m);
    const std::string dump = xmptest::Dump(m);
    EXPECT_EQ(dump.find("xmp:"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Iptc4xmp"), std::string::npos) << dump;
    Check(m, {{kXMP_NS_Photoshop, "DateCreated", kAbsent},
              {kXMP_NS_DC, "format", "image/dng"},
              {kXMP_NS_EXIF, "GPSLatitude", "48,51.5N"}});
}

// A removal that fails half-way must fail the packet, not leave the GPS position in it.
TEST_F(Steps, RemovalFailingHalfWayFailsTheStep) {
    // Each case names a removal step and the one path whose deletion the hook makes fail. The
    // paths include the first GPS property and properties from later groups.
    const struct {
        void (*step)(TXMPMeta&);
        const char* failingPath;
    } cases[] = {{RemoveExifGroups, "exif:GPSLatitude"},
                 {RemoveExifGroups, "aux:SerialNumber"},
                 {RemoveIptcAndBasicXmp, "Iptc4xmpCore:Location"},
                 {RemoveIptcAndBasicXmp, "xmp:Identifier"}};
    for (const auto& c : cases) {
        TXMPMeta m = Meta(kPrivate);
        const std::string failing = c.failingPath;
        // The hook receives the operation name, a second argument that is ignored here, and the
        // prefixed path. Returning true makes that toolkit call fail. The path is captured by
        // copy, so the lambda keeps its own string.
        SetFaultHookForTesting([failing](std::string_view op, std::string_view, std::string_view path) {
            return op == "DeleteProperty" && path == failing;
        });
        // The step must pass the failure on as an XMP_Error instead of skipping that property and
        // carrying on.
        EXPECT_THROW(c.step(m), XMP_Error) << failing;
        SetFaultHookForTesting(nullptr);
    }
}

TEST_F(Steps, CameraOverridesWriteUtf8) {
    // An empty override leaves its property alone, so the first call changes only Make.
    TXMPMeta m = Meta("<tiff:Make>FUJIFILM</tiff:Make><tiff:Model>X-T1</tiff:Model>");
    ApplyCameraOverrides(m, "Fujifilm \xC3\x9C", "");
    Check(m, {{kXMP_NS_TIFF, "Make", "Fujifilm \xC3\x9C"}, {kXMP_NS_TIFF, "Model", "X-T1"}});
    // The lone byte \xE9 is replaced by the three-byte replacement sequence before it is written,
    // so the toolkit never sees invalid UTF-8.
    ApplyCameraOverrides(m, "", "Caf\xE9");  // not UTF-8: converted, not refused by the toolkit
    Check(m, {{kXMP_NS_TIFF, "Model", "Caf\xEF\xBF\xBD"}});
}

// ---- I: rating --------------------------------------------------------------------------------

TEST_F(Steps, RatingFromCamera) {
    // The cases show these rules. A camera rating of 1 to 5 is written when xmp:Rating is missing,
    // is 0, or is not an integer. Any other existing value, including -1, is kept. Camera values
    // 0, -1 and 6 write nothing.
    const struct {
        int32_t camera;
        const char* existing;  // nullptr: none
        const char* expected;
    } cases[] =
        {
            {3, nullptr, "3"},     {3, "0", "3"},          {3, "5", "5"},         {3, "-1", "-1"},
            {0, nullptr, kAbsent}, {-1, nullptr, kAbsent}, {6, nullptr, kAbsent}, {5, "0", "5"},
            {3, "high", "3"},  // not an integer: treated as absent instead of failing
        };
    for (const auto& c : cases) {
        TXMPMeta m =
            Meta(c.existing ? std::string("<xmp:Rating>") + c.existing + "</xmp:Rating>" : std::string());
        // A non-integer existing rating must not make the step throw.
        ASSERT_NO_THROW(FillRatingFromCamera(m, c.camera));
        EXPECT_EQ(Value(m, kXMP_NS_XMP, "Rating"), c.expected)
            << c.camera << " " << (c.existing ? c.existing : "-");
    }
}

// ---- film simulation -------------------------------------------------------------------------

TEST_F(Steps, FilmModeAndColourModeChooseTheProfile) {
    // A non-zero film mode decides the result alone, and the colour mode is then ignored: 0x120
    // with 0x300 gives ASTIA, and 0x300 with 0x300 gives PROVIA. Film modes not in the table, such
    // as 0x1 and 0xFFFF, fall back to PROVIA. The colour mode is consulted only when the film mode
    // is 0, and unknown colour values also give PROVIA. Some choices pair the PROVIA profile with
    // a look, and look is nullptr when there is none.
    const struct {
        uint16_t film, colour;
        const char* profile;
        const char* look;
    } cases[] = {
        {0x100, 0, "Camera ASTIA/Soft", nullptr},
        {0x110, 0, "Camera ASTIA/Soft", nullptr},
        {0x120, 0x300, "Camera ASTIA/Soft", nullptr},
        {0x130, 0, "Camera ASTIA/Soft", nullptr},
        {0x200, 0, "Camera Velvia/Vivid", nullptr},
        {0x400, 0, "Camera Velvia/Vivid", nullptr},
        {0x500, 0, "Camera Pro Neg Std", nullptr},
        {0x501, 0, "Camera Pro Neg Hi", nullptr},
        {0x600, 0, "Camera CLASSIC CHROME", nullptr},
        {0x700, 0, "Camera ETERNA/Cinema", nullptr},
        {0x800, 0, "Camera PROVIA/Standard", "Camera CLASSIC Neg"},
        {0x900, 0, "Camera PROVIA/Standard", "Camera BLEACH BYPASS"},
        {0xA00, 0, "Camera PROVIA/Standard", "Camera NOSTALGIC Neg"},
        {0xB00, 0, "Camera REALA ACE", nullptr},
        {0x300, 0x300, "Camera PROVIA/Standard", nullptr},
        {0x1, 0, "Camera PROVIA/Standard", nullptr},
        {0xFFFF, 0x500, "Camera PROVIA/Standard", nullptr},
        {0, 0x300, "Camera Monochrome", nullptr},
        {0, 0x301, "Camera Monochrome+R Filter", nullptr},
        {0, 0x302, "Camera Monochrome+Ye Filter", nullptr},
        {0, 0x303, "Camera Monochrome+G Filter", nullptr},
        {0, 0x310, "Camera PROVIA/Standard", "Camera Sepia"},
        {0, 0x500, "Camera ACROS", nullptr},
        {0, 0x501, "Camera ACROS+R Filter", nullptr},
        {0, 0x502, "Camera ACROS+Ye Filter", nullptr},
        {0, 0x503, "Camera ACROS+G Filter", nullptr},
        {0, 0x304, "Camera PROVIA/Standard", nullptr},
        {0, 0x305, "Camera PROVIA/Standard", nullptr},
        {0, 0x30F, "Camera PROVIA/Standard", nullptr},
        {0, 0x8000, "Camera PROVIA/Standard", nullptr},
        {0, 0, "Camera PROVIA/Standard", nullptr},
    };
    for (const auto& c : cases) {
        const CameraProfileChoice choice = ChooseCameraProfile(c.film, c.colour);
        // The inputs are streamed in hex so a failure shows them as they are written in the table.
        EXPECT_STREQ(choice.profile, c.profile) << std::hex << c.film << " " << c.colour;
        EXPECT_STREQ(choice.look, c.look) << std::hex << c.film << " " << c.colour;
    }
}

// The digest depends on both the look and the model. Case does not matter, since x-t5 gives the
// same result as X-T5. A longer name is not matched by a shorter one: X-H2S differs from X-H2,
// X100VI from X100V, and X-T30 III from X-T30. For CLASSIC Neg, an unknown or empty model gets the
// same digest as X100V. An unknown look gives nullptr.
TEST_F(Steps, LookDigestFollowsTheModel) {
    const struct {
        const char* look;
        const char* model;
        const char* digest;
    } cases[] = {
        {"Camera CLASSIC Neg", "X-T5", "FF464EAD00BC484FF7242A5615F1FE4A"},
        {"Camera CLASSIC Neg", "X-H2S", "E4284DDAF6341757B3BF5B6BABBFF4F9"},
        {"Camera CLASSIC Neg", "X-H2", "FF464EAD00BC484FF7242A5615F1FE4A"},
        {"Camera CLASSIC Neg", "X-T50", "FF464EAD00BC484FF7242A5615F1FE4A"},
        {"Camera CLASSIC Neg", "X100VI", "FF464EAD00BC484FF7242A5615F1FE4A"},
        {"Camera CLASSIC Neg", "X100V", "7004D93EE1DBCDADAA2D67BC68C6CB78"},
        {"Camera CLASSIC Neg", "GFX 100 II", "574E3FA9F241281E75E140FA52F938DE"},
        {"Camera CLASSIC Neg", "GFX100RF", "398B4860479C082876D55742F73EF907"},
        {"Camera CLASSIC Neg", "GFX 50R", "EBA99E6018A533E70C555AF69D8B7400"},
        {"Camera CLASSIC Neg", "GFX50S II", "6AD7E15524926B6C8FD9610798218FD8"},
        {"Camera CLASSIC Neg", "X-M5", "E4284DDAF6341757B3BF5B6BABBFF4F9"},
        {"Camera CLASSIC Neg", "x-t5", "FF464EAD00BC484FF7242A5615F1FE4A"},
        {"Camera CLASSIC Neg", "X-T1", "7004D93EE1DBCDADAA2D67BC68C6CB78"},
        {"Camera CLASSIC Neg", "", "7004D93EE1DBCDADAA2D67BC68C6CB78"},
        {"Camera BLEACH BYPASS", "X-H2S", "F310527367B2C3E8A6AB4E73993FD2E2"},
        {"Camera BLEACH BYPASS", "GFX100 II", "3E4967E60B5A1B85307B9FB9BBB1476A"},
        {"Camera BLEACH BYPASS", "GFX100S II", "3E4967E60B5A1B85307B9FB9BBB1476A"},
        {"Camera BLEACH BYPASS", "GFX 100RF", "7F9C43A28B60B281E0974137C9156CC0"},
        {"Camera BLEACH BYPASS", "GFX 50S", "F5622CF7DC60E7D7459A30F2E9815978"},
        {"Camera BLEACH BYPASS", "X-E5", "DC04742AF48C48C8D8A1BB8A758592AB"},
        {"Camera BLEACH BYPASS", "X-Pro2", "43DFC27F7ECCE0353AC8A37392665980"},
        {"Camera NOSTALGIC Neg", "X-T30 III", "E07F743F654B1AA1880ABED9AAB8B96F"},
        {"Camera NOSTALGIC Neg", "X-T30", "F0D0D55C87CAFC0982DF59C5A854B8A8"},
        {"Camera NOSTALGIC Neg", "X-H2", "D2586BEC87DD7D2E326BE4EE7F1D91AB"},
        {"Camera NOSTALGIC Neg", "GFX100", "025FBE7D4A51684B21A2A896E89F35D7"},
        {"Camera NOSTALGIC Neg", "GFX 100 II", "025FBE7D4A51684B21A2A896E89F35D7"},
        {"Camera NOSTALGIC Neg", "GFX100RF", "BFB1AC263A82BAD7BDF3DFFAFED0E073"},
        {"Camera Sepia", "X-T30 III", "C154DAFBF59D3DA4EB18D58FF0771789"},
        {"Camera Sepia", "X-T30", "918A032B5CD5DD34BC6CEF2DADD6372B"},
        {"Camera Sepia", "X-H2S", "A1E6A040FEF6CAB460E3D4DCEB6D56B5"},
        {"Camera Sepia", "GFX100S", "1B89E34FB022539EE091B9E7DFABF200"},
        {"Camera Sepia", "GFX100RF", "DB7AE82E78AF032F75C28963A7D93CCE"},
        {"Camera Sepia", "GFX 50R", "D489A589B253D07EF10F3A4C65EEFC57"},
        {"Camera Sepia", "X-S20", "A1E6A040FEF6CAB460E3D4DCEB6D56B5"},
        {"Camera Sepia", "X-A5", "918A032B5CD5DD34BC6CEF2DADD6372B"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ChooseLookRgbTable(c.look, c.model), c.digest) << c.look << " / " << c.model;
    }
    EXPECT_EQ(ChooseLookRgbTable("Camera Unknown", "X-T5"), nullptr);
}

TEST_F(Steps, FilmSimulationWritesProfileAndLook) {
    // The starting Look has a Name and a UUID, and the profile has a digest. The check after the
    // call shows which of these the step replaces, removes or keeps.
    TXMPMeta m = Meta(
        "<crs:CameraProfile>Adobe Standard</crs:CameraProfile><crs:CameraProfileDigest>D1"
        "</crs:CameraProfileDigest><crs:Look rdf:parseType='Resource'><crs:Name>Old</crs:Name>"
        "<crs:UUID>U1</crs:UUID></crs:Look>");
    // The profile is written and its old digest removed. The look name is replaced, but the
    // existing UUID U1 is kept. The RGBTable is the digest that ChooseLookRgbTable gives for
    // CLASSIC Neg on X-T5 in the test above.
    TranslateFilmSimulation(m, 0x800, 0, "X-T5");
    Check(m, {{kXMP_NS_CameraRaw, "CameraProfile", "Camera PROVIA/Standard"},
              {kXMP_NS_CameraRaw, "CameraProfileDigest", kAbsent},
              {kXMP_NS_CameraRaw, "Look/crs:Name", "Camera CLASSIC Neg"},
              {kXMP_NS_CameraRaw, "Look/crs:UUID", "U1"},
              {kXMP_NS_CameraRaw, "Look/crs:Amount", "1"},
              {kXMP_NS_CameraRaw, "Look/crs:SupportsAmount", "false"},
              {kXMP_NS_CameraRaw, "Look/crs:SupportsMonochrome", "false"},
              {kXMP_NS_CameraRaw, "Look/crs:SupportsOutputReferred", "false"},
              {kXMP_NS_CameraRaw, "Look/crs:Group[1]", "Profiles"},
              {kXMP_NS_CameraRaw, "Look/crs:Parameters/crs:Version", "15.0"},
              {kXMP_NS_CameraRaw, "Look/crs:Parameters/crs:ProcessVersion", "11.0"},
              {kXMP_NS_CameraRaw, "Look/crs:Parameters/crs:ConvertToGrayscale", "False"},
              {kXMP_NS_CameraRaw, "Look/crs:Parameters/crs:CameraProfile", "Camera PROVIA/Standard"},
              {kXMP_NS_CameraRaw, "Look/crs:Parameters/crs:RGBTable", "FF464EAD00BC484FF7242A5615F1FE4A"}});
    // A profile without a look leaves the look there.
    TranslateFilmSimulation(m, 0x120, 0, "X-T5");
    // The second call only rewrites CameraProfile. The Look from the first call is still there.
    Check(m, {{kXMP_NS_CameraRaw, "CameraProfile", "Camera ASTIA/Soft"},
              {kXMP_NS_CameraRaw, "Look/crs:Name", "Camera CLASSIC Neg"}});
    // A look that is not a struct stops the step quietly after the profile.
    TXMPMeta simple = Meta("<crs:Look>flat</crs:Look>");
    // With a simple-valued Look, the profile is still written, and the Look keeps its text without
    // the step throwing.
    ASSERT_NO_THROW(TranslateFilmSimulation(simple, 0x900, 0, "X-H2S"));
    Check(simple, {{kXMP_NS_CameraRaw, "CameraProfile", "Camera PROVIA/Standard"},
                   {kXMP_NS_CameraRaw, "Look", "flat"}});
}

// ---- develop settings and keywords ---------------------------------------------------------------

TEST_F(Steps, DevelopSettingsFollowTheOptions) {
    const char* crs = kXMP_NS_CameraRaw;
    const char* aux = kXMP_NS_EXIF_Aux;
    TXMPMeta kept = Meta(
        "<crs:ProcessVersion>11.0</crs:ProcessVersion><crs:Sharpness>40</crs:Sharpness>"
        "<aux:VignetteCorrectionAlreadyApplied>False</aux:VignetteCorrectionAlreadyApplied>");
    // With default choices, ProcessVersion, Sharpness and the vignette flag keep their existing
    // values, and no noise-reduction fields or lateral CA flag are added. AutoLateralCA is set to
    // 1 regardless.
    WriteDevelopSettings(kept, DevelopChoices{});
    Check(kept, {{crs, "ProcessVersion", "11.0"},
                 {crs, "Sharpness", "40"},
                 {crs, "LuminanceSmoothing", kAbsent},
                 {crs, "ColorNoiseReduction", kAbsent},
                 {crs, "AutoLateralCA", "1"},
                 {aux, "LateralChromaticAberrationCorrectionAlreadyApplied", kAbsent},
                 {aux, "VignetteCorrectionAlreadyApplied", "False"}});
    TXMPMeta all = Meta("<crs:Sharpness>40</crs:Sharpness>");
    // With all five choices on, ProcessVersion is forced to 99.0, Sharpness and both
    // noise-reduction fields become 0, and both AlreadyApplied flags become True.
    WriteDevelopSettings(all, DevelopChoices{true, true, true, true, true});
    Check(all, {{crs, "ProcessVersion", "99.0"},
                {crs, "Sharpness", "0"},
                {crs, "LuminanceSmoothing", "0"},
                {crs, "ColorNoiseReduction", "0"},
                {crs, "AutoLateralCA", "1"},
                {aux, "LateralChromaticAberrationCorrectionAlreadyApplied", "True"},
                {aux, "VignetteCorrectionAlreadyApplied", "True"}});
}

TEST_F(Steps, KeywordsSplitAtEveryComma) {
    // The cases show how keywords are split. Every comma splits, and pieces are not trimmed, so
    // "a, b" gives " b". Empty pieces at the start and in the middle are kept. Only a single
    // trailing empty piece is dropped: "sunset,,beach," gives 3 pieces, ",," gives 2, and "" gives
    // none.
    const struct {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"sunset,beach", {"sunset", "beach"}},
        {"sunset,,beach,", {"sunset", "", "beach"}},
        {",a", {"", "a"}},
        {"a, b", {"a", " b"}},
        {"", {}},
        {"one", {"one"}},
        {",,", {"", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitKeywords(c.text), c.pieces) << c.text;
}

TEST_F(Steps, KeywordsAppendedAfterExistingOnes) {
    TXMPMeta m = Meta("<dc:subject><rdf:Bag><rdf:li>old</rdf:li></rdf:Bag></dc:subject>");
    // New items come after the existing old one. The empty piece from ",," becomes an empty item,
    // and UTF-8 text is stored unchanged.
    AppendKeywords(m, "sunset,,Z\xC3\xBCrich");
    Check(m, {{kXMP_NS_DC, "subject[1]", "old"},
              {kXMP_NS_DC, "subject[2]", "sunset"},
              {kXMP_NS_DC, "subject[3]", ""},
              {kXMP_NS_DC, "subject[4]", "Z\xC3\xBCrich"},
              {kXMP_NS_DC, "subject[5]", kAbsent}});
    TXMPMeta fresh;
    AppendKeywords(fresh, "a");
    uint32_t options = 0;
    ASSERT_TRUE(fresh.GetProperty(kXMP_NS_DC, "subject", nullptr, &options));
    // A dc:subject created from nothing is a plain unordered array: the form bits hold only the
    // array flag, with no ordered or alternative bit.
    EXPECT_EQ(options & kXMP_PropArrayFormMask, uint32_t(kXMP_PropValueIsArray));
    // A dc:subject that is no array stops the keywords, not the packet.
    TXMPMeta simple;
    simple.SetProperty(kXMP_NS_DC, "subject", "s");
    // A simple-valued dc:subject makes the step skip the keywords instead of throwing, and the
    // value stays as it was.
    ASSERT_NO_THROW(AppendKeywords(simple, "a,b"));
    EXPECT_EQ(Value(simple, kXMP_NS_DC, "subject"), "s");
}

TEST_F(Steps, TextsBecomeValidUtf8) {
    // Valid sequences of 2, 3 and 4 bytes pass through unchanged. Each invalid byte gets its own
    // three-byte replacement sequence, so the overlong pair gives 2 replacements, the encoded
    // surrogate gives 3, and the cut-short sequence gives 2.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80",
         "Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80"},
        {"Caf\xE9", "Caf\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"ab\xE6\x9D", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},              // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(ToXmpText(c.in), c.out);
}

}  // namespace
