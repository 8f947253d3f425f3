/*
 * Builds output file names from four typed name parts. The source-name and sequence-number tokens
 * are replaced while the name is planned; the six date and time tokens stay as text, and their
 * byte offsets are recorded so FillDateTokens can later put Exif dates in their place.
 * MakeOutputFileName splits each part with ParsePart, changes case and plains only the non-date
 * text, and adds the extension. SequenceCounter hands out numbers under its mutex and reports
 * every change of the next number through its persist callback. MakeNameExample runs the same path
 * with the current time for the page's preview.
 */
#include "OutputNaming.h"

#include <locale.h>
#include <time.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string_view>

namespace naming {

namespace {

// The index of each text is its DateToken value, and FillDateTokens takes index/2 as the date
// source and an even index as a date. The order must stay enum order, with each date before its
// time.
constexpr std::array<const char*, 6> kDateTokenTexts = {
    "Shot Date", "Shot Time", "Modification Date", "Modification Time", "Creation Date", "Creation Time"};

// One piece of a composed name: plain text, or a date token left for the worker.
struct Segment {
    // For a date segment this holds the token's exact letters, so the recorded spot points at text
    // that FillDateTokens can match again.
    std::string text;
    bool isDate = false;
    DateToken token = DateToken::kShotDate;
};

// Case mapping in a fixed locale, so the window and the converter agree whatever LC_CTYPE is.
locale_t CaseLocale() {
    // Built once, on the first call. If the "C.UTF-8" locale cannot be made, the plain "C" locale
    // is used instead.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

// Decodes one UTF-8 sequence at `at`; nothing for a malformed one.
std::optional<char32_t> DecodeUtf8(std::string_view s, size_t at, size_t& length) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(at);
    size_t n = 0;
    char32_t cp = 0;
    // Bytes below 0x80 are one-byte characters; the comma expression sets `length` before
    // returning.
    if (c < 0x80) return length = 1, char32_t(c);
    // The lead byte gives the sequence length: 110xxxxx is two bytes, 1110xxxx three, 11110xxx
    // four. A stray continuation byte or 0xF8 and above is malformed. For example, C3 A9 gives
    // 0x03 here and then (0x03 << 6) | 0x29 = 0xE9.
    if ((c & 0xE0) == 0xC0)
        n = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        n = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        n = 4, cp = c & 0x07;
    else
        return std::nullopt;
    // A sequence cut off at the end of the text is malformed, not read past the end.
    if (at + n > s.size()) return std::nullopt;
    for (size_t i = 1; i < n; ++i) {
        if ((b(at + i) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b(at + i) & 0x3F);
    }
    // kMin is indexed by the length and rejects overlong forms. For example, C0 80 decodes to 0,
    // below kMin[2] = 0x80. Values past 0x10FFFF and UTF-16 surrogates are rejected too.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    length = n;
    return cp;
}

// Encodes by range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, otherwise 4.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Upper- or lower-cases every well-formed character; bytes that are not UTF-8 stay as they are.
std::string ChangeCase(std::string_view s, int32_t caseFormat) {
    // Any other caseFormat, 0 included, returns the text byte for byte.
    if (caseFormat != 1 && caseFormat != 2) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t at = 0; at < s.size();) {
        size_t length = 1;
        const std::optional<char32_t> cp = DecodeUtf8(s, at, length);
        if (!cp) {
            // A malformed byte is copied as it is and the scan moves one byte on, so the next byte
            // is tried as a fresh lead byte.
            out += s[at++];
            continue;
        }
        const wint_t w = static_cast<wint_t>(*cp);
        const wint_t mapped = caseFormat == 1 ? towupper_l(w, CaseLocale()) : towlower_l(w, CaseLocale());
        AppendUtf8(out, static_cast<char32_t>(mapped));
        at += length;
    }
    return out;
}

// A name never gains a folder level: separators and NUL become "_".
void MakePlain(std::string& s) {
    std::replace(s.begin(), s.end(), '/', '_');
    std::replace(s.begin(), s.end(), '\0', '_');
}

// Splits a part into plain text and tokens. Tokens are found in the part as typed only, so text
// that a token brings in (a source named "Sequence Number") is never read as a token again.
void ParsePart(const std::string& part, const std::string& sourceBase, const std::string& number,
               std::vector<Segment>& out) {
    std::string literal;
    // Pushes the pending literal before a date segment so segments keep their typed order. The
    // clear is needed because a moved-from string is left in an unspecified state.
    const auto flush = [&] {
        if (!literal.empty()) out.push_back({std::move(literal), false, DateToken::kShotDate});
        literal.clear();
    };
    const auto startsWith = [&](size_t at, std::string_view token) {
        // string::compare clamps the length at the end of the part, so a token cut short at the
        // end does not match.
        return part.compare(at, token.size(), token) == 0;
    };
    for (size_t at = 0; at < part.size();) {
        // Replacements go into `literal` and the scan continues past the token. For example, the
        // part "IMG_Sequence Number" with number "0007" becomes "IMG_0007".
        if (startsWith(at, kOriginalNameToken)) {
            literal += sourceBase;
            at += std::strlen(kOriginalNameToken);
            continue;
        }
        if (startsWith(at, kSequenceNumberToken)) {
            literal += number;
            at += std::strlen(kSequenceNumberToken);
            continue;
        }
        bool matched = false;
        for (size_t t = 0; t < kDateTokenTexts.size() && !matched; ++t) {
            if (startsWith(at, kDateTokenTexts[t])) {
                flush();
                out.push_back({kDateTokenTexts[t], true, static_cast<DateToken>(t)});
                at += std::strlen(kDateTokenTexts[t]);
                matched = true;
            }
        }
        // The scan advances one byte at a time, because every token is ASCII; multibyte characters
        // pass through byte by byte unchanged.
        if (!matched) literal += part[at++];
    }
    // Pushes any text left after the last token.
    flush();
}

std::string Extension(const NamingOptions& o) { return o.extFormat == 1 ? ".DNG" : ".dng"; }

// A leading dot would hide the file.
void Unhide(std::string& name) {
    // Only the first byte is checked, so "..x" becomes "_.x".
    if (!name.empty() && name[0] == '.') name[0] = '_';
}

}  // namespace

const char* DateTokenText(DateToken token) {
    const size_t i = static_cast<size_t>(token);
    // A value outside the table gives an empty text.
    return i < kDateTokenTexts.size() ? kDateTokenTexts[i] : "";
}

std::string GetDateFormatString(int32_t dateFormat, int32_t separatorFormat) {
    struct Layout {
        const char* a;
        const char* b;
        const char* c;  // null: two components
    };
    // The table is indexed by dateFormat 0..7; 8..11 use kSingle. For example, dateFormat 2 with
    // separator 3 gives "%Y-%m-%d", dateFormat 6 with separator 1 gives "%m_%Y", and dateFormat 9
    // gives "%y".
    static constexpr Layout kLayouts[] = {
        {"%m", "%d", "%Y"}, {"%m", "%d", "%y"}, {"%Y", "%m", "%d"},    {"%y", "%m", "%d"},
        {"%d", "%m", "%Y"}, {"%d", "%m", "%y"}, {"%m", "%Y", nullptr}, {"%m", "%y", nullptr},
    };
    static constexpr const char* kSingle[] = {"%Y", "%y", "%m", "%d"};
    static constexpr const char* kSeparators[] = {"", "_", ".", "-"};
    // The separator index is range-checked even for the single-component formats, which do not use
    // it.
    if (separatorFormat < 0 || separatorFormat > 3 || dateFormat < 0 || dateFormat > 11) return "%Y%m%d";
    if (dateFormat >= 8) return kSingle[dateFormat - 8];
    const Layout& l = kLayouts[dateFormat];
    const std::string sep = kSeparators[separatorFormat];
    std::string f = std::string(l.a) + sep + l.b;
    if (l.c) f += sep + l.c;
    return f;
}

std::string FormatSequenceNumber(int64_t n, int32_t digits) {
    char text[48];
    // The precision of "%.*lld" zero-pads the digits after any sign. For example, n = 7 with 4
    // digits gives "0007", and n = -7 gives "-0007". A 64-bit value fits easily in 48 bytes.
    if (digits >= 2 && digits <= 8)
        std::snprintf(text, sizeof text, "%.*lld", static_cast<int>(digits), static_cast<long long>(n));
    else
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
    return text;
}

// As in SetIncrement, an increment below 1 is stored as 1; the start is taken as given.
SequenceCounter::SequenceCounter(int64_t start, int64_t increment, Persist persist)
    : fNext(start), fIncrement(std::max<int64_t>(increment, 1)), fPersist(std::move(persist)) {}

int64_t SequenceCounter::Take() {
    std::lock_guard<std::mutex> hold(fLock);
    const int64_t n = fNext;
    int64_t next = 0;
    // When the add overflows, the next number becomes kSequenceEnd (INT64_MAX). Every later add
    // then overflows too, so the counter stays there. For example, next INT64_MAX-1 with increment
    // 5 returns INT64_MAX-1 and leaves INT64_MAX.
    fNext = __builtin_add_overflow(n, fIncrement, &next) ? kSequenceEnd : next;
    // The callback runs while fLock is held. It must not call back into this counter, because
    // std::mutex is not recursive.
    if (fPersist) fPersist(fNext);
    return n;
}

int64_t SequenceCounter::Peek() const {
    std::lock_guard<std::mutex> hold(fLock);
    return fNext;
}

void SequenceCounter::SetStart(int64_t value) {
    std::lock_guard<std::mutex> hold(fLock);
    // The start is not range-checked here; ParseSequenceValue applies the minimum before a value
    // gets this far.
    fNext = value;
    if (fPersist) fPersist(fNext);
}

void SequenceCounter::SetIncrement(int64_t increment) {
    std::lock_guard<std::mutex> hold(fLock);
    fIncrement = std::max<int64_t>(increment, 1);
}

int64_t SequenceCounter::Increment() const {
    std::lock_guard<std::mutex> hold(fLock);
    return fIncrement;
}

std::optional<int64_t> ParseSequenceValue(const std::string& text, int64_t minimum) {
    size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    // A leading sign is skipped; an empty text or a lone sign has no digits and is rejected.
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) at = 1;
    if (at >= text.size()) return std::nullopt;
    int64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return std::nullopt;
        // Digits build a positive magnitude; an overflow in either step rejects the whole text.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    if (negative) value = -value;
    // For example, "+42" with minimum 1 gives 42, and "-3" with minimum 0 gives nothing.
    if (value < minimum) return std::nullopt;
    return value;
}

PlannedName MakeOutputFileName(const NamingOptions& o, const std::string& sourceBaseName, int64_t n) {
    // The number is formatted once and shared by all four parts.
    const std::string number = FormatSequenceNumber(n, o.sequenceDigits);
    std::vector<Segment> segments;
    // The four parts are joined with no separator between them.
    for (const std::string* part : {&o.part1, &o.part2, &o.part3, &o.part4})
        ParsePart(*part, sourceBaseName, number, segments);

    PlannedName name;
    for (const Segment& s : segments) {
        if (s.isDate) {
            // Kept in its exact letters so the worker finds it.
            name.dateSpots.push_back({name.fileName.size(), s.token});
            name.fileName += s.text;
        } else {
            std::string text = ChangeCase(s.text, o.caseFormat);
            MakePlain(text);
            name.fileName += text;
        }
    }
    // Only reached when every part is empty, or the only text came from an empty source name.
    if (name.fileName.empty()) {
        // Empty parts would give a bare hidden ".dng": the source's own name instead.
        name.fileName = ChangeCase(sourceBaseName, o.caseFormat);
        MakePlain(name.fileName);
        // The last fallback when the source name is empty too.
        if (name.fileName.empty()) name.fileName = "image";
    }
    // Runs after the fallback and before the extension is added. FillDateTokens repeats it,
    // because a date filled at offset 0 changes the first byte.
    Unhide(name.fileName);
    name.fileName += Extension(o);
    return name;
}

namespace {

// Date and time texts of an Exif date, or nothing when it does not parse. The camera wrote its
// wall-clock time: the fields are formatted as written, with no time zone between (a local-time
// round trip would move a time in a daylight-saving gap and depend on the machine's zone rules).
// Out-of-range fields (a 31 April, second 60) roll over as calendar arithmetic would.
bool FormatExifDate(const std::string& exif, const std::string& dateFormat, std::string& date,
                    std::string& time) {
    std::tm moment{};
    // Only the first 19 bytes are read, the length of "YYYY:MM:DD HH:MM:SS", so any trailing text
    // is ignored.
    const std::string text = exif.substr(0, 19);
    if (strptime(text.c_str(), "%Y:%m:%d %H:%M:%S", &moment) == nullptr) return false;
    // timegm and gmtime_r both work in UTC. The round trip normalizes the fields without applying
    // any zone or daylight-saving shift.
    moment.tm_isdst = 0;
    const std::time_t t = timegm(&moment);
    std::tm fields{};
    if (gmtime_r(&t, &fields) == nullptr) return false;
    char d[256] = {}, h[64] = {};
    // strftime returns 0 when the text does not fit or comes out empty, so an empty date format
    // leaves the tokens as they are.
    if (std::strftime(d, sizeof d, dateFormat.c_str(), &fields) == 0) return false;
    if (std::strftime(h, sizeof h, "%H.%M.%S", &fields) == 0) return false;
    date = d;
    time = h;
    return true;
}

}  // namespace

std::string FillDateTokens(const PlannedName& name, const DateTexts& dates, const std::string& dateFormat) {
    struct Filled {
        bool ok = false;
        std::string date, time;
    };
    Filled filled[3];
    // The order matches DateToken/2: Shot uses dateTimeDigitized, Modification uses dateTime,
    // Creation uses dateTimeOriginal.
    const std::string* sources[3] = {&dates.dateTimeDigitized, &dates.dateTime, &dates.dateTimeOriginal};
    for (int i = 0; i < 3; ++i)
        filled[i].ok = FormatExifDate(*sources[i], dateFormat, filled[i].date, filled[i].time);

    // A sorted copy lets the spots be consumed left to right while the text between them is
    // copied.
    std::vector<TokenSpot> spots = name.dateSpots;
    std::sort(spots.begin(), spots.end(),
              [](const TokenSpot& a, const TokenSpot& b) { return a.offset < b.offset; });
    std::string out;
    size_t at = 0;
    for (const TokenSpot& spot : spots) {
        const std::string_view token = DateTokenText(spot.token);
        // A spot that does not hold its token (overlapping or stale) is left alone.
        if (spot.offset < at || name.fileName.compare(spot.offset, token.size(), token) != 0) continue;
        // Copies the text between the previous token's end and this token.
        out.append(name.fileName, at, spot.offset - at);
        // For example, kCreationTime = 5 gives pair 2 and an odd value, so it takes the time of
        // dateTimeOriginal.
        const int pair = static_cast<int>(spot.token) / 2;
        const bool isDate = static_cast<int>(spot.token) % 2 == 0;
        std::string value = isDate ? filled[pair].date : filled[pair].time;
        // An unparsed date, or an empty value, puts the token text back.
        if (!filled[pair].ok || value.empty()) value = token;
        // A date format such as "%m/%d" would otherwise add a folder level.
        MakePlain(value);
        out += value;
        at = spot.offset + token.size();
    }
    // Copies everything after the last filled token.
    out.append(name.fileName, at, std::string::npos);
    Unhide(out);
    return out;
}

std::string MakeNameExample(const NamingOptions& options, int64_t n, const std::tm& now) {
    const PlannedName planned = MakeOutputFileName(options, "MyImageName", n);
    char exif[64];
    // Builds an Exif-style text from `now`; tm_year counts from 1900 and tm_mon from 0.
    std::snprintf(exif, sizeof exif, "%04d:%02d:%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1,
                  now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    // The same text goes into all three sources, so every date token in the example shows `now`.
    const DateTexts dates{exif, exif, exif};
    return FillDateTokens(planned, dates, GetDateFormatString(options.dateFormat, options.separatorFormat));
}

}  // namespace naming
