#pragma once
// Output file names from the File Naming settings: four name parts with tokens, a sequence
// number, a case rule and an extension. Plain C++, shared by the window and the headless
// converter. Names are bytes (UTF-8 where the user typed them; a source name is taken as it is).
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace naming {

// The eight tokens a name part may hold (exact, case-sensitive).
inline constexpr const char* kOriginalNameToken = "Original Name";
inline constexpr const char* kSequenceNumberToken = "Sequence Number";

// The six date and time tokens, filled by the worker from the RAF's Exif date texts.
enum class DateToken : int32_t {
    kShotDate = 0,
    kShotTime,
    kModificationDate,
    kModificationTime,
    kCreationDate,
    kCreationTime,
};
const char* DateTokenText(DateToken token);

// Window state of the File Naming page, as plain values.
struct NamingOptions {
    std::string part1 = kOriginalNameToken;
    std::string part2, part3, part4;
    int32_t caseFormat = 0;       // 0 unchanged, 1 upper, 2 lower, other: unchanged
    int32_t extFormat = 0;        // 1 ".DNG", other ".dng"
    int32_t dateFormat = 0;       // 0..11
    int32_t separatorFormat = 0;  // 0..3
    int32_t sequenceDigits = 1;   // 2..8 zero-fill, other: plain
};

// strftime format of the date tokens for a date-format index and separator index; a pair the
// table does not hold gives "%Y%m%d".
std::string GetDateFormatString(int32_t dateFormat, int32_t separatorFormat);

// The sequence number as text: zero-filled to `digits` (2..8, a minus sign before negative
// numbers), any other digit count prints it plainly.
std::string FormatSequenceNumber(int64_t n, int32_t digits);

// The next sequence number to give out, under its own lock. Advancing stops at kSequenceEnd:
// from there every name takes that number (the DNG writer then adds "-2", "-3" to free names).
class SequenceCounter {
public:
    static constexpr int64_t kSequenceEnd = INT64_MAX;
    // Called under the lock with the next number after every change, to keep the store in step.
    using Persist = std::function<void(int64_t next)>;

    explicit SequenceCounter(int64_t start = 1, int64_t increment = 1, Persist persist = {});
    // Returns the number to use and advances by the increment.
    int64_t Take();
    int64_t Peek() const;
    void SetStart(int64_t value);
    // An increment below 1 is taken as 1.
    void SetIncrement(int64_t increment);
    int64_t Increment() const;

private:
    mutable std::mutex fLock;
    int64_t fNext;
    int64_t fIncrement;
    Persist fPersist;
};

// The Sequence Start and Increment fields: the whole text must be a base-10 integer (an optional
// sign, then digits) of at least `minimum` (0 for the start, 1 for the increment); nothing
// otherwise, and the field then takes 1.
std::optional<int64_t> ParseSequenceValue(const std::string& text, int64_t minimum);

// Where the naming code put a date token in the file name: the worker fills these spots only, so
// a source name or folder that happens to hold "Shot Date" stays as it is.
struct TokenSpot {
    size_t offset = 0;  // byte offset of the token's text in `PlannedName::fileName`
    DateToken token = DateToken::kShotDate;
    bool operator==(const TokenSpot&) const = default;
};

// A file name (no folder) planned at intake, date tokens still in it as text.
struct PlannedName {
    std::string fileName;
    std::vector<TokenSpot> dateSpots;
};

// Builds the output file name for a source base name (no folder, no extension) with sequence
// number `n`. The result is always one plain, visible file name: "/" and NUL become "_", a
// leading "." becomes "_", and a name left empty by its parts falls back to the source name.
PlannedName MakeOutputFileName(const NamingOptions& options, const std::string& sourceBaseName, int64_t n);

// The three Exif date texts ("YYYY:MM:DD HH:MM:SS") the date tokens come from.
struct DateTexts {
    std::string dateTimeDigitized;  // Shot Date / Shot Time
    std::string dateTime;           // Modification Date / Time
    std::string dateTimeOriginal;   // Creation Date / Time
};

// Fills the spots of a planned name: dates with `dateFormat`, times with "%H.%M.%S", from the
// fields of the date text as written (no time-zone conversion). A token whose date text does not
// parse stays as it is. Filled text never adds a folder level or hides the file ("/" and NUL
// become "_", a leading "." becomes "_").
std::string FillDateTokens(const PlannedName& name, const DateTexts& dates, const std::string& dateFormat);

// The example shown on the File Naming page: "MyImageName" for the source, counter `n` (not
// advanced) and the dates and times of `now` (local time).
std::string MakeNameExample(const NamingOptions& options, int64_t n, const std::tm& now);

}  // namespace naming
