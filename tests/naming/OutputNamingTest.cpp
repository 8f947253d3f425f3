// Output names from the File Naming settings: parts and tokens, case and extension, sequence
// numbers, date formats, and names that must stay one visible file in their folder.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

#include "OutputNaming.h"

using naming::DateToken;
using naming::NamingOptions;
using naming::TokenSpot;

namespace naming {
// Lets googletest print a TokenSpot as its offset and token text when a comparison fails; it sits
// in naming so that argument-dependent lookup finds it.
void PrintTo(const TokenSpot& s, std::ostream* os) {
    *os << "{" << s.offset << ", " << DateTokenText(s.token) << "}";
}
}  // namespace naming

namespace {

// Sets the four name parts plus the case, extension and sequence-digit settings; all other options
// keep their defaults.
NamingOptions Parts(std::string p1, std::string p2 = "", std::string p3 = "", std::string p4 = "",
                    int32_t caseFormat = 0, int32_t ext = 0, int32_t digits = 1) {
    NamingOptions o;
    o.part1 = std::move(p1);
    o.part2 = std::move(p2);
    o.part3 = std::move(p3);
    o.part4 = std::move(p4);
    o.caseFormat = caseFormat;
    o.extFormat = ext;
    o.sequenceDigits = digits;
    return o;
}

// One naming case: n is the sequence number passed in, expected is the whole file name, and spots
// are the date tokens left in it.
struct NameCase {
    const char* what;
    NamingOptions options;
    std::string source;
    int64_t n;
    std::string expected;
    // The byte offset in the final name at which each kept date token starts.
    std::vector<TokenSpot> spots;
};

TEST(OutputNamingTest, NamesFromPartsTokensCaseAndExtension) {
    // The token texts as the parts spell them; matching is case-sensitive.
    const std::string ON = "Original Name", SN = "Sequence Number";
    // Digits 2 to 8 zero-pad the number, after any minus sign, while 0, 1 and 9 print it plainly.
    // Case changes come before the extension, and a kept date token's spot is its byte offset in
    // the final name: 9 in dscf0001-Shot Date. Slashes and NUL become underscores, as does a
    // leading dot, so ../../etc/ plus x gives _._.._etc_x. Empty parts fall back to the source
    // name, and an empty source falls back to image.
    const NameCase cases[] = {
        {"default parts", NamingOptions{}, "DSCF0001", 5, "DSCF0001.dng", {}},
        {"name, underscore, 4 digits",
         Parts(ON, "_", SN, "", 0, 0, 4),
         "DSCF0001",
         7,
         "DSCF0001_0007.dng",
         {}},
        {"fixed text around a token", Parts("Trip-" + ON), "DSCF0001", 1, "Trip-DSCF0001.dng", {}},
        {"token twice in one part", Parts(ON + " " + ON), "DSCF0001", 1, "DSCF0001 DSCF0001.dng", {}},
        {"number in part 4", Parts(ON, "", "", SN, 0, 0, 3), "A", 12, "A012.dng", {}},
        {"1 digit prints plainly", Parts(SN, "", "", "", 0, 0, 1), "A", 12, "12.dng", {}},
        {"2 digits", Parts(SN, "", "", "", 0, 0, 2), "A", 3, "03.dng", {}},
        {"8 digits", Parts(SN, "", "", "", 0, 0, 8), "A", 12, "00000012.dng", {}},
        {"9 digits print plainly", Parts(SN, "", "", "", 0, 0, 9), "A", 12, "12.dng", {}},
        {"0 digits print plainly", Parts(SN, "", "", "", 0, 0, 0), "A", 12, "12.dng", {}},
        {"negative number", Parts(SN, "", "", "", 0, 0, 3), "A", -7, "-007.dng", {}},
        {"64-bit number", Parts(SN, "", "", "", 0, 0, 4), "A", 12345678901234, "12345678901234.dng", {}},
        {"upper case", Parts(ON, "-x", "", "", 1), "dscf0001", 1, "DSCF0001-X.dng", {}},
        {"lower case, .DNG after the case change",
         Parts(ON, "", "", "", 2, 1),
         "DSCF0001",
         1,
         "dscf0001.DNG",
         {}},
        {"upper case .DNG", Parts(ON, "", "", "", 1, 1), "dscf", 1, "DSCF.DNG", {}},
        {"unknown case value leaves case", Parts(ON, "", "", "", 5, 3), "DsCf", 1, "DsCf.dng", {}},
        {"upper case beyond ASCII",
         Parts(ON, "", "", "", 1),
         "caf\xC3\xA9-\xCE\xB1",
         1,
         "CAF\xC3\x89-\xCE\x91.dng",
         {}},
        {"bytes that are not UTF-8 stay", Parts(ON, "", "", "", 1), "a\xFF\xC3z", 1, "A\xFF\xC3Z.dng", {}},
        // Two-, three- and four-byte characters, each followed by ASCII: U+00B5 to U+039C,
        // U+1E01 to U+1E00, U+24D0 to U+24B6, U+10428 to U+10400 and back.
        {"upper case of two- to four-byte characters",
         Parts(ON, "", "", "", 1),
         "\xC2\xB5" "a\xE1\xB8\x81" "b\xE2\x93\x90" "c\xF0\x90\x90\xA8" "d",
         1,
         "\xCE\x9C" "A\xE1\xB8\x80" "B\xE2\x92\xB6" "C\xF0\x90\x90\x80" "D.dng",
         {}},
        // U+1E40 and U+118A0 set the lowest bit of their second-to-last six-bit group.
        {"lower case of three- and four-byte characters",
         Parts(ON, "", "", "", 2),
         "\xE1\xB8\x80" "B\xF0\x90\x90\x80" "Z\xE1\xB9\x80" "C\xF0\x91\xA2\xA0" "Y",
         1,
         "\xE1\xB8\x81" "b\xF0\x90\x90\xA8" "z\xE1\xB9\x81" "c\xF0\x91\xA3\x80" "y.dng",
         {}},
        {"tokens are case-sensitive",
         Parts("original name", "sequence number"),
         "A",
         1,
         "original namesequence number.dng",
         {}},
        {"date token kept through lower case",
         Parts(ON, "-", "Shot Date", "", 2),
         "DSCF0001",
         1,
         "dscf0001-Shot Date.dng",
         {{9, DateToken::kShotDate}}},
        {"all six date tokens through upper case",
         Parts("a Shot Date ", "Shot Time Modification Date", "Modification TimeCreation Date",
               "Creation Time", 1),
         "x",
         1,
         "A Shot Date Shot Time Modification DateModification TimeCreation DateCreation Time.dng",
         {{2, DateToken::kShotDate},
          {12, DateToken::kShotTime},
          {22, DateToken::kModificationDate},
          {39, DateToken::kModificationTime},
          {56, DateToken::kCreationDate},
          {69, DateToken::kCreationTime}}},
        // Text brought in by a token is never read as a token.
        {"source named like the number token",
         Parts(ON, SN, "", "", 0, 0, 2),
         "Sequence Number",
         5,
         "Sequence Number05.dng",
         {}},
        {"source holding a date token",
         Parts(ON, "-", "Shot Time"),
         "Shot Date",
         5,
         "Shot Date-Shot Time.dng",
         {{10, DateToken::kShotTime}}},
        // Names that would leave the folder, hide the file or be empty.
        {"all parts empty falls back to the source", Parts(""), "DSCF0001", 1, "DSCF0001.dng", {}},
        {"all parts empty, upper case", Parts("", "", "", "", 1, 1), "dscf", 1, "DSCF.DNG", {}},
        {"slashes and dot-dot", Parts("../../etc/", ON), "x", 1, "_._.._etc_x.dng", {}},
        {"a part of one dot", Parts("."), "x", 1, "_.dng", {}},
        {"a part of two dots", Parts(".."), "x", 1, "_..dng", {}},
        {"NUL in a part", Parts(std::string("a\0b", 3)), "x", 1, "a_b.dng", {}},
        {"hidden source name", NamingOptions{}, ".DSCF0001", 1, "_DSCF0001.dng", {}},
        {"empty parts and empty source", Parts(""), "", 1, "image.dng", {}},
    };
    for (const NameCase& c : cases) {
        // Both the name and the spot list must match, so a token that only appears inside the
        // source text, such as Shot Date as the source, adds no spot.
        const naming::PlannedName name = naming::MakeOutputFileName(c.options, c.source, c.n);
        EXPECT_EQ(name.fileName, c.expected) << c.what;
        EXPECT_EQ(name.dateSpots, c.spots) << c.what;
    }
}

// GetDateFormatString maps a date-format index and a separator index to a strftime pattern.
TEST(OutputNamingTest, DateFormatStrings) {
    // Per date-format index: the format with separator 0, 1 ("_"), 2 (".") and 3 ("-").
    const char* table[12][4] = {
        {"%m%d%Y", "%m_%d_%Y", "%m.%d.%Y", "%m-%d-%Y"},
        {"%m%d%y", "%m_%d_%y", "%m.%d.%y", "%m-%d-%y"},
        {"%Y%m%d", "%Y_%m_%d", "%Y.%m.%d", "%Y-%m-%d"},
        {"%y%m%d", "%y_%m_%d", "%y.%m.%d", "%y-%m-%d"},
        {"%d%m%Y", "%d_%m_%Y", "%d.%m.%Y", "%d-%m-%Y"},
        {"%d%m%y", "%d_%m_%y", "%d.%m.%y", "%d-%m-%y"},
        {"%m%Y", "%m_%Y", "%m.%Y", "%m-%Y"},
        {"%m%y", "%m_%y", "%m.%y", "%m-%y"},
        {"%Y", "%Y", "%Y", "%Y"},
        {"%y", "%y", "%y", "%y"},
        {"%m", "%m", "%m", "%m"},
        {"%d", "%d", "%d", "%d"},
    };
    // Indices 8 to 11 hold one field, so every separator gives the same pattern.
    for (int f = 0; f < 12; ++f)
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(naming::GetDateFormatString(f, s), table[f][s]) << f << " " << s;
    // Any index out of range falls back to %Y%m%d, even a bad separator paired with a one-field
    // format such as {8, 4}.
    for (auto [f, s] : {std::pair{12, 0}, {-1, 0}, {0, 4}, {8, 4}, {2, -1}})
        EXPECT_EQ(naming::GetDateFormatString(f, s), "%Y%m%d") << f << " " << s;
}

// Sets TZ to UTC for each test and restores it afterwards, so a zone that a test sets does not
// leak into other tests.
class DateFillTest : public testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // fHadTz tells an unset TZ from an empty one, so TearDown can unset it rather than leave
        // it empty.
        fSavedTz = tz ? tz : "";
        fHadTz = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // tzset makes the C library read the new TZ; without it the zone read before could stay in
        // use.
        tzset();
    }
    void TearDown() override {
        if (fHadTz)
            setenv("TZ", fSavedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string fSavedTz;
    bool fHadTz = false;
};

TEST_F(DateFillTest, FillsOnlyTheSpotsTheNamingCodePut) {
    // The shot, modification and creation dates in the camera's colon form, in that order.
    const naming::DateTexts dates{"2024:01:15 10:20:30", "2023:12:31 23:59:58", "2022:06:07 08:09:10"};
    struct Case {
        const char* what;
        NamingOptions options;
        std::string source;
        std::string format;
        naming::DateTexts dates;
        std::string expected;
    };
    // Dates follow the format while times always print as HH.MM.SS. A slash from the format
    // becomes an underscore, and so does a leading dot. An empty format, or an empty or unreadable
    // date, leaves that token as written, while the other tokens are still filled.
    const Case cases[] = {
        {"shot date", Parts("Original Name", "-", "Shot Date", "", 2), "DSCF0001", "%Y%m%d", dates,
         "dscf0001-20240115.dng"},
        {"every token from its own date",
         Parts("Shot Date Shot Time ", "Modification Date Modification Time ", "Creation Date Creation Time"),
         "x", "%d-%m-%y", dates, "15-01-24 10.20.30 31-12-23 23.59.58 07-06-22 08.09.10.dng"},
        {"a source holding a token stays", Parts("Original Name", " ", "Shot Time"), "Shot Date", "%Y", dates,
         "Shot Date 10.20.30.dng"},
        {"a format with a slash adds no folder", Parts("Shot Date"), "x", "%Y/%m", dates, "2024_01.dng"},
        {"a format with a leading dot hides nothing", Parts("Shot Date"), "x", ".%Y", dates, "_2024.dng"},
        {"an unreadable date keeps its token",
         Parts("Creation Date-Shot Date"),
         "x",
         "%Y",
         {"2024:01:15 10:20:30", "", "bad"},
         "Creation Date-2024.dng"},
        {"an empty format keeps its token", Parts("Shot Date"), "x", "", dates, "Shot Date.dng"},
    };
    for (const Case& c : cases) {
        // The planned name carries the spots, so FillDateTokens touches only tokens that came from
        // the parts, never a Shot Date given as the source.
        const naming::PlannedName name = naming::MakeOutputFileName(c.options, c.source, 1);
        EXPECT_EQ(naming::FillDateTokens(name, c.dates, c.format), c.expected) << c.what;
    }
}

// The camera's date text is a wall-clock time: the name shows its fields as written whatever the
// machine's zone, also inside a spring-forward gap or an autumn overlap of that zone. The zones
// are given as POSIX rules too, which need no zone database.
TEST_F(DateFillTest, TimesInDaylightSavingChangesStayAsWritten) {
    // Two zones given as POSIX rules, which need no zone database, the same two by database name,
    // and UTC.
    const char* zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "Europe/Berlin",
                           "America/New_York"};
    struct Case {
        const char* what;
        const char* exif;
        const char* format;
        const char* expected;  // "Shot Date Shot Time"
    };
    const Case cases[] = {
        {"Berlin spring gap", "2024:03:31 02:30:00", "%Y%m%d", "20240331 02.30.00"},
        {"Berlin gap start", "2024:03:31 02:00:00", "%d.%m.%Y", "31.03.2024 02.00.00"},
        {"Berlin autumn overlap", "2024:10:27 02:30:00", "%m-%d-%y", "10-27-24 02.30.00"},
        {"New York spring gap", "2024:03:10 02:30:00", "%y_%m_%d", "24_03_10 02.30.00"},
        {"New York autumn overlap", "2024:11:03 01:30:00", "%d%m%y", "031124 01.30.00"},
        {"midnight of the change", "2024:03:31 00:00:00", "%m.%Y", "03.2024 00.00.00"},
        {"last second of a year", "2023:12:31 23:59:59", "%Y", "2023 23.59.59"},
        {"month only", "2024:10:27 02:59:59", "%m", "10 02.59.59"},
        {"day only", "2024:03:10 02:00:00", "%d", "10 02.00.00"},
    };
    // The name and its spots are planned once; only the zone changes between passes.
    const NamingOptions options = Parts("Shot Date Shot Time");
    const naming::PlannedName name = naming::MakeOutputFileName(options, "x", 1);
    for (const char* zone : zones) {
        // Each zone is set and read in turn; TearDown puts the caller's TZ back.
        setenv("TZ", zone, 1);
        tzset();
        for (const Case& c : cases) {
            // Only the shot date is given; the other two dates stay empty, and no token in the
            // name uses them.
            const naming::DateTexts dates{c.exif, "", ""};
            EXPECT_EQ(naming::FillDateTokens(name, dates, c.format), std::string(c.expected) + ".dng")
                << zone << ": " << c.what;
        }
    }
}

TEST_F(DateFillTest, Example) {
    // std::tm counts years from 1900 and months from 0, so this is 2025-03-04 05:06:07.
    std::tm now{};
    now.tm_year = 2025 - 1900;
    now.tm_mon = 2;
    now.tm_mday = 4;
    now.tm_hour = 5;
    now.tm_min = 6;
    now.tm_sec = 7;
    NamingOptions o = Parts("Original Name", "Sequence Number", "", "", 0, 0, 3);
    // The example puts MyImageName in place of the source name and pads the sequence number to
    // three digits, giving 012.
    EXPECT_EQ(naming::MakeNameExample(o, 12, now), "MyImageName012.dng");
    o = Parts("Original Name", "_Shot Date_Shot Time", "", "", 1, 1);
    // Format index 7 is %m%y and separator 3 is -, so March 2025 prints as 03-25; upper case and
    // extension 1 then give MYIMAGENAME and .DNG.
    o.dateFormat = 7;
    o.separatorFormat = 3;
    EXPECT_EQ(naming::MakeNameExample(o, 12, now), "MYIMAGENAME_03-25_05.06.07.DNG");
}

TEST(SequenceCounterTest, TakesAdvancesPersistsAndStopsAtItsEnd) {
    std::vector<int64_t> stored;
    // Start 7 with step 2; the callback receives the next number each time one is taken.
    naming::SequenceCounter counter(7, 2, [&](int64_t next) { stored.push_back(next); });
    // Take returns the current number and moves on by the step; Peek reads the next one without
    // taking it or calling back.
    EXPECT_EQ(counter.Take(), 7);
    EXPECT_EQ(counter.Take(), 9);
    EXPECT_EQ(counter.Take(), 11);
    EXPECT_EQ(counter.Peek(), 13);
    EXPECT_EQ(stored, (std::vector<int64_t>{9, 11, 13}));

    // A step below 1, whether zero or negative, is held at 1.
    counter.SetIncrement(0);
    EXPECT_EQ(counter.Increment(), 1);
    counter.SetIncrement(-4);
    EXPECT_EQ(counter.Increment(), 1);

    counter.SetIncrement(INT_MAX);
    // SetStart also reports the new start through the callback.
    counter.SetStart(naming::SequenceCounter::kSequenceEnd - 5);
    EXPECT_EQ(stored.back(), naming::SequenceCounter::kSequenceEnd - 5);
    // With a step of INT_MAX, end - 5 plus the step would pass kSequenceEnd, so the counter stops
    // there and keeps handing out kSequenceEnd.
    EXPECT_EQ(counter.Take(), naming::SequenceCounter::kSequenceEnd - 5);
    EXPECT_EQ(counter.Take(), naming::SequenceCounter::kSequenceEnd);
    EXPECT_EQ(counter.Take(), naming::SequenceCounter::kSequenceEnd);
    EXPECT_EQ(counter.Peek(), naming::SequenceCounter::kSequenceEnd);
}

TEST(SequenceCounterTest, StartAndIncrementFields) {
    struct Case {
        std::string text;
        int64_t minimum;
        std::optional<int64_t> value;
    };
    // Only whole-text decimal integers that reach the minimum and fit in int64 are accepted. A
    // plus sign, -0 and leading zeros pass; spaces, trailing letters, a lone sign and INT64_MAX +
    // 1 are refused.
    const Case cases[] = {
        {"7", 0, 7},
        {"0", 0, 0},
        {"0", 1, std::nullopt},
        {"-3", 0, std::nullopt},
        {"abc", 0, std::nullopt},
        {"", 0, std::nullopt},
        {"12x", 0, std::nullopt},
        {" 5", 0, std::nullopt},
        {"+5", 1, 5},
        {"-0", 0, 0},
        {"-", 0, std::nullopt},
        {"007", 1, 7},
        {"9223372036854775807", 0, INT64_MAX},
        {"9223372036854775808", 0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(naming::ParseSequenceValue(c.text, c.minimum), c.value) << c.text;
}

TEST(SequenceCounterTest, ConcurrentTakesGiveDistinctNumbers) {
    // Start 1 with step 3, and no callback.
    naming::SequenceCounter counter(1, 3);
    std::vector<std::vector<int64_t>> taken(4);
    std::vector<std::thread> threads;
    // Four threads take 500 numbers each from one counter.
    for (auto& mine : taken)
        threads.emplace_back([&counter, &mine] {
            for (int i = 0; i < 500; ++i) mine.push_back(counter.Take());
        });
    for (auto& t : threads) t.join();
    std::set<int64_t> all;
    for (const auto& mine : taken) all.insert(mine.begin(), mine.end());
    // 2000 distinct numbers ending at 1 + 3 * 1999 = 5998 mean no take was lost or repeated, and
    // Peek then shows 6001.
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_EQ(*all.rbegin(), 1 + 3 * 1999);
    EXPECT_EQ(counter.Peek(), 1 + 3 * 2000);
}

}  // namespace
