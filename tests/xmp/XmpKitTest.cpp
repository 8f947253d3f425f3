// The layer over Exempi: error ids, namespaces, file access through a client I/O object and the
// template merge.
#include <gtest/gtest.h>

#include <cstring>

#include "XmpTestSupport.h"
#include "XmpToolkit.h"

using namespace xmpkit;
using xmptest::Meta;
using xmptest::SortedDump;

namespace {

// The toolkit is initialised once for the suite. TearDown clears the fault hook so that a failed
// test can't leave it installed.
class XmpKit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xmptest::InitToolkit(); }
    void TearDown() override { SetFaultHookForTesting(nullptr); }
};

// Returns -1 when f throws nothing. Only XMP_Error is caught, so any other exception fails the
// test.
int32_t ErrorIdOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const XMP_Error& e) {
        return e.GetID();
    }
    return -1;
}

TEST_F(XmpKit, ToolkitFailuresCarryTheirIds) {
    // Rating holds text that is not an integer, which sets up the BadParam check that follows.
    TXMPMeta meta = Meta("<xmp:Rating>high</xmp:Rating>");
    int32_t v = 0;
    EXPECT_EQ(ErrorIdOf([&] { meta.GetProperty_Int(kXMP_NS_XMP, "Rating", &v, nullptr); }), kXMPErr_BadParam);
    EXPECT_EQ(ErrorIdOf([&] { meta.DeleteProperty(kXMP_NS_XMP, ""); }), kXMPErr_BadXPath);
    // The toolkit refuses text that is not valid UTF-8 with BadParam rather than storing it.
    EXPECT_EQ(ErrorIdOf([&] { meta.SetProperty(kXMP_NS_XMP, "Label", "bad \xFF byte"); }), kXMPErr_BadParam);
    // The length 20 covers the whole literal, 11 bytes of x:xmpmeta tag plus 9 of the unclosed
    // one, so the parse sees the unclosed element and throws.
    EXPECT_NE(ErrorIdOf([] { TXMPMeta bad("<x:xmpmeta><unclosed", 20); }), -1);
    // Absent is an answer, not an error.
    EXPECT_FALSE(meta.GetProperty_Int(kXMP_NS_XMP, "Nothing", &v, nullptr));
    EXPECT_FALSE(meta.DoesPropertyExist(kXMP_NS_XMP, "Nothing"));
}

TEST_F(XmpKit, ExifExAndIptcExtUseTheirPrefixes) {
    TXMPMeta meta;
    meta.SetProperty(kXMP_NS_ExifEX, "BodySerialNumber", "123");
    meta.AppendArrayItem(kXMP_NS_IPTCExt, "PersonInImage", kXMP_PropValueIsArray, "Ann");
    std::string text;
    // The read-only packet option is what gives the end="r" trailer checked below.
    meta.SerializeToBuffer(&text, kXMP_ReadOnlyPacket, 0);
    EXPECT_NE(text.find("<exifEX:BodySerialNumber>123</exifEX:BodySerialNumber>"), std::string::npos) << text;
    EXPECT_NE(text.find("Iptc4xmpExt:PersonInImage"), std::string::npos) << text;
    EXPECT_NE(text.find("<?xpacket end=\"r\"?>"), std::string::npos);
}

TEST_F(XmpKit, StructFieldsAndLanguageAlternatives) {
    TXMPMeta meta;
    // Setting a field through the Look/crs:Parameters path creates the nested struct as needed.
    meta.SetStructField(kXMP_NS_CameraRaw, "Look", kXMP_NS_CameraRaw, "Name", "N");
    meta.SetStructField(kXMP_NS_CameraRaw, "Look/crs:Parameters", kXMP_NS_CameraRaw, "Version", "15.0");
    // The language alternative is created with an x-default item, which GetLocalizedText then
    // finds.
    meta.SetLocalizedText(kXMP_NS_CameraRaw, "Look/crs:Group", "", "x-default", "Profiles");
    EXPECT_EQ(xmptest::Value(meta, kXMP_NS_CameraRaw, "Look/crs:Parameters/crs:Version"), "15.0");
    std::string lang, value;
    ASSERT_TRUE(meta.GetLocalizedText(kXMP_NS_CameraRaw, "Look/crs:Group", "", "x-default", &lang, &value));
    EXPECT_EQ(value, "Profiles");
}

// ---- file access ---------------------------------------------------------------------------

class StringIO : public XMP_IO {
public:
    // Serves a fixed byte string as a read-only XMP_IO. lie is added to the length it reports, so
    // a positive lie claims more bytes than Read can deliver.
    explicit StringIO(std::string bytes, int64_t lie = 0) : bytes_(std::move(bytes)), lie_(lie) {}
    // Copies up to count bytes from the current position and advances past them. It returns the
    // number copied, which is 0 at the end. The flag argument is ignored.
    uint32_t Read(void* buffer, uint32_t count, bool) override {
        const size_t n = std::min<size_t>(count, bytes_.size() - pos_);
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return uint32_t(n);
    }
    // Any write is refused with FilePermission.
    void Write(const void*, uint32_t) override { throw XMP_Error(kXMPErr_FilePermission, "read only"); }
    // Turns offset and mode into an absolute position measured from the start, the current
    // position or the end, and returns it.
    int64_t Seek(int64_t offset, SeekMode mode) override {
        pos_ = size_t(offset + (mode == kXMP_SeekFromCurrent ? int64_t(pos_) : 0) +
                      (mode == kXMP_SeekFromEnd ? int64_t(bytes_.size()) : 0));
        return int64_t(pos_);
    }
    // Reports the real size plus lie_.
    int64_t Length() override { return int64_t(bytes_.size()) + lie_; }
    void Truncate(int64_t) override {}
    // Returns nullptr, so this object never offers a temp file.
    XMP_IO* DeriveTemp() override { return nullptr; }
    void AbsorbTemp() override {}
    void DeleteTemp() override {}

private:
    std::string bytes_;
    int64_t lie_;
    size_t pos_ = 0;
};

TEST_F(XmpKit, FilesReadTheJpegsXmpAndImportItsExif) {
    // Builds an EXIF TIFF block holding two ASCII tags and one short tag, then wraps it with an
    // XMP packet into a JPEG in memory.
    const std::string tiff =
        xmptest::BuildExifTiff({xmptest::Ascii(0x10F, "FUJIFILM"), xmptest::Ascii(0x110, "X-T5")},
                               {xmptest::Short(0x8827, 400)}, {});
    const std::string packet = xmptest::Rdf("<xmp:Label>Red</xmp:Label>");
    StringIO io(xmptest::BuildJpeg(tiff, packet));
    TXMPFiles files;
    // The smart handler is what imports the EXIF tags into the XMP. The checks below expect the
    // packet's Label and also tiff Make and Model taken from the EXIF.
    ASSERT_TRUE(files.OpenFile(
        &io, kXMP_JPEGFile, kXMPFiles_OpenForRead | kXMPFiles_OpenOnlyXMP | kXMPFiles_OpenUseSmartHandler));
    TXMPMeta meta;
    EXPECT_TRUE(files.GetXMP(&meta));
    files.CloseFile();
    EXPECT_EQ(xmptest::Value(meta, kXMP_NS_XMP, "Label"), "Red");
    EXPECT_EQ(xmptest::Value(meta, kXMP_NS_TIFF, "Make"), "FUJIFILM");
    EXPECT_EQ(xmptest::Value(meta, kXMP_NS_TIFF, "Model"), "X-T5");
}

TEST_F(XmpKit, FilesRefuseDataThatIsNotAJpeg) {
    // The inputs are text, a PNG signature, empty data, and a 2-byte start marker with nothing
    // after it.
    const std::string notJpeg[] = {"plain text, not an image", std::string("\x89PNG\r\n\x1a\n", 8) + "rest",
                                   "", std::string("\xFF\xD8", 2)};
    for (const std::string& bytes : notJpeg) {
        StringIO io(bytes);
        TXMPFiles files;
        // Each input must make OpenFile return false rather than throw. The size is streamed so
        // that a failure identifies its input.
        EXPECT_FALSE(
            files.OpenFile(&io, kXMP_JPEGFile, kXMPFiles_OpenForRead | kXMPFiles_OpenUseSmartHandler))
            << bytes.size();
    }
}

TEST_F(XmpKit, FilesReportAClientThatDeliversLessThanItsLength) {
    // A JPEG with an empty EXIF block and an empty packet, over an I/O object that claims 100
    // bytes more than it holds. Opening must raise ReadError when reads fall short of that length.
    StringIO io(xmptest::BuildJpeg("", xmptest::Rdf("")), 100);
    TXMPFiles files;
    EXPECT_EQ(ErrorIdOf([&] { files.OpenFile(&io, kXMP_JPEGFile, kXMPFiles_OpenForRead); }),
              kXMPErr_ReadError);
}

// ---- template merge --------------------------------------------------------------------------

struct TemplateCase {
    // Becomes the suffix of the generated test name.
    const char* name;
    const char* working;
    const char* templ;
    // One path=value line per node, sorted. Struct and array nodes appear with an empty value, and
    // qualifiers appear as /?name.
    const char* expected;  // sorted dump
};

// The cases cover these merge rules. Empty template values, empty structs and empty arrays are
// ignored. A property whose form differs from the template's is left alone. Structs are merged
// field by field, keeping fields the template lacks. Alt text is merged by language, ignoring
// empty items and putting a new x-default first. A Bag gains only the items it lacks. Struct items
// are compared by their fields in any order. Qualifiers and URI values are copied. A replaced
// simple value takes the template's qualifiers instead of its own.
const TemplateCase kTemplateCases[] = {
    {"SimpleReplacedOthersKeptNewAdded", "<xmp:Label>old</xmp:Label><xmp:Rating>1</xmp:Rating>",
     "<xmp:Label>new</xmp:Label><crs:Exposure2012>+0.5</crs:Exposure2012>",
     "crs:Exposure2012=+0.5\nxmp:Label=new\nxmp:Rating=1\n"},
    {"EmptyTemplateValueIgnored", "<xmp:Label>keep</xmp:Label>", "<xmp:Label></xmp:Label><xmp:Nickname/>",
     "xmp:Label=keep\n"},
    {"DifferentFormsLeftAlone", "<dc:source>plain</dc:source>",
     "<dc:source><rdf:Bag><rdf:li>x</rdf:li></rdf:Bag></dc:source>", "dc:source=plain\n"},
    {"StructMergedFieldByField",
     "<crs:Look rdf:parseType='Resource'><crs:Name>A</crs:Name><crs:Amount>1</crs:Amount>"
     "<crs:Parameters rdf:parseType='Resource'><crs:Version>14.0</crs:Version><crs:RGBTable>X</crs:RGBTable>"
     "</crs:Parameters></crs:Look>",
     "<crs:Look rdf:parseType='Resource'><crs:Name>B</crs:Name><crs:Parameters rdf:parseType='Resource'>"
     "<crs:Version>15.0</crs:Version></crs:Parameters><crs:Cluster>c</crs:Cluster></crs:Look>",
     "crs:Look/crs:Amount=1\ncrs:Look/crs:Cluster=c\ncrs:Look/crs:Name=B\ncrs:Look/crs:Parameters/"
     "crs:RGBTable=X\ncrs:Look/crs:Parameters/crs:Version=15.0\ncrs:Look/crs:Parameters=\ncrs:Look=\n"},
    // Three languages at least: the toolkit's parser copies x-default over the only other one.
    {"AltTextMergedByLanguage",
     "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>a</rdf:li><rdf:li xml:lang='de'>b</rdf:li>"
     "<rdf:li xml:lang='it'>e</rdf:li></rdf:Alt></dc:title>",
     "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>c</rdf:li><rdf:li xml:lang='fr'>d</rdf:li>"
     "<rdf:li xml:lang='es'></rdf:li></rdf:Alt></dc:title>",
     "dc:title=\ndc:title[1]/?xml:lang=x-default\ndc:title[1]=c\ndc:title[2]/?xml:lang=de\ndc:title[2]=b\n"
     "dc:title[3]/?xml:lang=it\ndc:title[3]=e\ndc:title[4]/?xml:lang=fr\ndc:title[4]=d\n"},
    {"AltTextNewDefaultGoesFirst",
     "<dc:rights><rdf:Alt><rdf:li xml:lang='de'>b</rdf:li><rdf:li "
     "xml:lang='it'>e</rdf:li></rdf:Alt></dc:rights>",
     "<dc:rights><rdf:Alt><rdf:li xml:lang='x-default'>a</rdf:li></rdf:Alt></dc:rights>",
     "dc:rights=\ndc:rights[1]/?xml:lang=x-default\ndc:rights[1]=a\ndc:rights[2]/"
     "?xml:lang=de\ndc:rights[2]=b\n"
     "dc:rights[3]/?xml:lang=it\ndc:rights[3]=e\n"},
    {"BagGainsMissingItemsOnly",
     "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>",
     "<dc:subject><rdf:Bag><rdf:li>b</rdf:li><rdf:li>c</rdf:li></rdf:Bag></dc:subject>",
     "dc:subject=\ndc:subject[1]=a\ndc:subject[2]=b\ndc:subject[3]=c\n"},
    {"SeqOfStructsComparedByFields",
     "<crs:Masks><rdf:Seq><rdf:li rdf:parseType='Resource'><crs:A>1</crs:A><crs:B>2</crs:B></rdf:li>"
     "</rdf:Seq></crs:Masks>",
     "<crs:Masks><rdf:Seq><rdf:li rdf:parseType='Resource'><crs:B>2</crs:B><crs:A>1</crs:A></rdf:li>"
     "<rdf:li rdf:parseType='Resource'><crs:A>3</crs:A></rdf:li></rdf:Seq></crs:Masks>",
     "crs:Masks=\ncrs:Masks[1]/crs:A=1\ncrs:Masks[1]/crs:B=2\ncrs:Masks[1]=\ncrs:Masks[2]/"
     "crs:A=3\ncrs:Masks[2]=\n"},
    {"QualifiersAndUrisCopied", "",
     "<dc:creator><rdf:Seq><rdf:li "
     "rdf:parseType='Resource'><rdf:value>Ann</rdf:value><xmp:role>author</xmp:role>"
     "</rdf:li></rdf:Seq></dc:creator><xmp:BaseURL rdf:resource='http://example.com/a'/>",
     "dc:creator=\ndc:creator[1]/?xmp:role=author\ndc:creator[1]=Ann\nxmp:BaseURL=http://example.com/a\n"},
    {"EmptyStructAndArrayIgnored", "<xmp:Label>l</xmp:Label>",
     "<crs:Look rdf:parseType='Resource'/><dc:subject><rdf:Bag/></dc:subject>", "xmp:Label=l\n"},
    {"SimpleValueTakesTemplateQualifiers", "<dc:source xml:lang='en'>a</dc:source>",
     "<dc:source xml:lang='de'>b</dc:source>", "dc:source/?xml:lang=de\ndc:source=b\n"},
};

class ApplyTemplateCases : public XmpKit, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(ApplyTemplateCases, MergesAsDocumented) {
    const TemplateCase& c = GetParam();
    TXMPMeta working = Meta(c.working);
    const TXMPMeta templ = Meta(c.templ);
    // All three flags together: replace existing properties, add new ones, and include internal
    // properties.
    TXMPUtils::ApplyTemplate(&working, templ,
                             kXMPTemplate_IncludeInternalProperties | kXMPTemplate_ReplaceExistingProperties |
                                 kXMPTemplate_AddNewProperties);
    EXPECT_EQ(SortedDump(working), c.expected);
    // The result must serialise and parse back to the same object.
    std::string text;
    working.SerializeToBuffer(&text, kXMP_ReadOnlyPacket, 0);
    // The merge result is serialised and parsed again to check that it survives a round trip and
    // still matches the expected dump.
    EXPECT_EQ(SortedDump(TXMPMeta(text.data(), text.size())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(XmpKit, ApplyTemplateCases, ::testing::ValuesIn(kTemplateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XmpKit, ApplyTemplateReplaceOrAddAlone) {
    const char* working =
        "<xmp:Label>old</xmp:Label><dc:subject><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag></dc:subject>";
    const char* templ =
        "<xmp:Label>new</xmp:Label><xmp:Rating>2</xmp:Rating><dc:subject><rdf:Bag><rdf:li>b</rdf:li></"
        "rdf:Bag>"
        "</dc:subject>";
    TXMPMeta replaced = Meta(working);
    // With replace alone, Label and the whole subject array take the template's values, and Rating
    // is not added.
    TXMPUtils::ApplyTemplate(&replaced, Meta(templ),
                             kXMPTemplate_IncludeInternalProperties | kXMPTemplate_ReplaceExistingProperties);
    EXPECT_EQ(SortedDump(replaced), "dc:subject=\ndc:subject[1]=b\nxmp:Label=new\n");
    TXMPMeta added = Meta(working);
    // With add alone, Label keeps its old value, Rating is added, and the Bag gains b after a.
    TXMPUtils::ApplyTemplate(&added, Meta(templ),
                             kXMPTemplate_IncludeInternalProperties | kXMPTemplate_AddNewProperties);
    EXPECT_EQ(SortedDump(added),
              "dc:subject=\ndc:subject[1]=a\ndc:subject[2]=b\nxmp:Label=old\nxmp:Rating=2\n");
}

TEST_F(XmpKit, ApplyTemplateFailingHalfWayChangesNothing) {
    TXMPMeta working = Meta("<xmp:Label>old</xmp:Label>");
    const TXMPMeta templ =
        Meta("<xmp:Label>new</xmp:Label><xmp:Rating>3</xmp:Rating><xmp:Nickname>n</xmp:Nickname>");
    const std::string before = SortedDump(working);
    // Makes the toolkit's SetProperty of xmp:Nickname fail, partway through a merge that also
    // changes Label and adds Rating.
    SetFaultHookForTesting([](std::string_view op, std::string_view, std::string_view path) {
        return op == "SetProperty" && path == "xmp:Nickname";
    });
    EXPECT_EQ(ErrorIdOf([&] {
                  TXMPUtils::ApplyTemplate(&working, templ,
                                           kXMPTemplate_IncludeInternalProperties |
                                               kXMPTemplate_ReplaceExistingProperties |
                                               kXMPTemplate_AddNewProperties);
              }),
              kXMPErr_InternalFailure);
    SetFaultHookForTesting(nullptr);
    // Neither the Label change nor the new Rating is left behind, so the working object must match
    // its dump from before the merge.
    EXPECT_EQ(SortedDump(working), before);
}

TEST_F(XmpKit, ApplyTemplateRefusesActionsItCannotHonour) {
    TXMPMeta working;
    const TXMPMeta templ = Meta("<xmp:Label>x</xmp:Label>");
    // AddNewProperties without IncludeInternalProperties is refused with Unimplemented rather than
    // merging only part of the template.
    EXPECT_EQ(ErrorIdOf([&] { TXMPUtils::ApplyTemplate(&working, templ, kXMPTemplate_AddNewProperties); }),
              kXMPErr_Unimplemented);
    // This raw combination of flags is refused with the same Unimplemented id.
    EXPECT_EQ(ErrorIdOf([&] { TXMPUtils::ApplyTemplate(&working, templ, 0x04 | 0x01); }),
              kXMPErr_Unimplemented);
}

}  // namespace
