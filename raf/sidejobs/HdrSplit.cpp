/*
 * Splits an HDR-RAF, which holds three frames, into three standalone RAF files beside it.
 * ReadLayout checks the header, the frame table and the two further frame blocks, and gathers
 * absolute offsets into an HdrSource before anything is allocated. Split then sizes and reads
 * every part, copies the primary frame's lens tables into the other frames, and has WriteFrame
 * stage each output with a rebuilt header and that frame's JPEG. The three files are published
 * only after all of them are staged, and PublishedFrames removes the published ones if a later
 * publish fails.
 */
#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

#include "ByteReader.h"
#include "PathText.h"
#include "RafLoader.h"
#include "SideJobs.h"
#include "SideOutput.h"
#include "StatusCodes.h"

namespace {

namespace fs = std::filesystem;
using raf::Endian;
using sidejobs::Fail;
using sidejobs::IsRafMagic;

constexpr uint64_t kHeaderSize = 148;                // the RAF header; an output's JPEG follows it
constexpr uint64_t kTableSize = 284;                 // the frame table at bytes 148..431
constexpr uint64_t kTableEntry[3] = {44, 124, 204};  // entries, from the table's start
constexpr uint64_t kBlockHeaderSize = 112;           // a frame block's magic up to its storage index

std::string Num(uint64_t v) { return std::to_string(v); }

uint32_t BE32(const uint8_t* p) { return raf::LoadU32(p, Endian::kBig); }

// Stores the low 32 bits of v big-endian, most significant byte first, so 0x01020304 becomes 01 02
// 03 04; ReadLayout checks that the largest values written here fit.
void PutBE32(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One frame: where its parts lie in the source (absolute) and, once read, the parts themselves.
struct Frame {
    uint64_t recordsOffset = 0, recordsLength = 0;
    uint64_t cfaOffset = 0, cfaLength = 0;
    uint32_t storageIndex = 0;
    HdrExposure exposure;
    std::vector<uint8_t> records;
    std::vector<uint8_t> cfa;
};

// Everything Split needs from the source: the 148 header bytes that every output reuses, the
// embedded JPEG, and three frames; index 0 is the primary frame described by the main header, and
// 1 and 2 are the frames in the two further blocks.
struct HdrSource {
    uint8_t header[kHeaderSize] = {};
    uint64_t jpegOffset = 0, jpegLength = 0;
    std::vector<uint8_t> jpeg;
    Frame frames[3];
};

// A part [offset, offset + length) must lie inside the file.
bool InFile(uint64_t offset, uint64_t length, uint64_t fileSize) {
    // The subtraction form cannot overflow: offset 100 and length 50 in a 120-byte file give 50 <=
    // 20, which is false; an offset past the end fails the first test before the subtraction could
    // wrap.
    return offset <= fileSize && length <= fileSize - offset;
}

// Reads and checks the header, the frame table and both frame blocks' headers, all before
// anything is allocated or created.
int ReadLayout(raf::ByteReader& r, uint64_t fileSize, HdrSource* s, std::string* detail) {
    uint8_t* h = s->header;
    // Reading only 16 bytes first lets a file shorter than the header still be judged by its
    // magic.
    if (!r.Read(h, 16) || !IsRafMagic(h)) return Fail(detail, status::kNotRaf, "not a RAF file (magic)");
    // Only a file without the marks is "not an HDR-RAF" (a skip); a file with them whose layout
    // does not hold together is a damaged HDR-RAF (an error).
    if (!r.Seek(0) || !r.Read(h, 80) || std::memcmp(h + 16, "0201", 4) != 0 || BE32(h + 64) != 1 ||
        BE32(h + 72) != 148 || BE32(h + 76) != 284)
        return Fail(detail, status::kShortPreviewRead,
                    "not an HDR-RAF (version \"0201\" with 1, 148 and 284 at bytes 64, 72 and 76 needed)");
    // Rereads from 0 to get the full header; once the marks make the file an HDR-RAF, a short
    // header counts as damage rather than a skip.
    if (!r.Seek(0) || !r.Read(h, kHeaderSize))
        return Fail(detail, status::kHdrRafDamaged, "HDR-RAF header shorter than 148 bytes");
    uint8_t table[kTableSize];
    if (!r.Seek(kHeaderSize) || !r.Read(table, kTableSize))
        return Fail(detail, status::kHdrRafDamaged,
                    "the HDR frame table (bytes 148..431) runs past the end of the file");

    // The JPEG and the primary frame's locations come from the main header and are already
    // absolute file offsets.
    s->jpegOffset = BE32(h + 84);
    s->jpegLength = BE32(h + 88);
    Frame& primary = s->frames[0];
    primary.recordsOffset = BE32(h + 92);
    primary.recordsLength = BE32(h + 96);
    primary.cfaOffset = BE32(h + 100);
    primary.cfaLength = BE32(h + 104);
    primary.storageIndex = BE32(h + 108);

    uint64_t blockOffset[3], blockLength[3];
    // Reads each table entry's block offset, block length and five exposure values, at fixed
    // positions from the entry's start.
    for (int k = 0; k < 3; ++k) {
        const uint8_t* e = table + kTableEntry[k];
        blockOffset[k] = BE32(e + 4);
        blockLength[k] = BE32(e + 12);
        s->frames[k].exposure =
            HdrExposure{BE32(e + 44), BE32(e + 48), BE32(e + 56), BE32(e + 60), BE32(e + 68)};
    }
    const uint64_t O2 = blockOffset[1], L2 = blockLength[1], O3 = blockOffset[2], L3 = blockLength[2];
    // Requires non-empty frames in file order: the primary CFA ends at or before the second block,
    // and that block ends at or before the third. Every value comes from a 32-bit field, so the
    // 64-bit sums cannot wrap.
    if (L2 == 0 || L3 == 0 || primary.cfaLength == 0 || O2 + L2 > O3 ||
        primary.cfaOffset + primary.cfaLength > O2)
        return Fail(detail, status::kHdrRafDamaged,
                    "inconsistent HDR frame table: CFA at " + Num(primary.cfaOffset) + " of " +
                        Num(primary.cfaLength) + ", second frame at " + Num(O2) + " of " + Num(L2) +
                        ", third frame at " + Num(O3) + " of " + Num(L3));

    struct Part {
        const char* name;
        uint64_t offset, length;
    };
    // The parts are tested in this order, and the first one outside the file is named in the
    // detail.
    const Part parts[] = {{"embedded JPEG", s->jpegOffset, s->jpegLength},
                          {"metadata records", primary.recordsOffset, primary.recordsLength},
                          {"CFA area", primary.cfaOffset, primary.cfaLength},
                          {"second frame", O2, L2},
                          {"third frame", O3, L3}};
    for (const Part& p : parts) {
        if (!InFile(p.offset, p.length, fileSize))
            return Fail(detail, status::kNotRaf,
                        std::string(p.name) + " at " + Num(p.offset) + " of " + Num(p.length) +
                            " bytes runs past the end of the file (" + Num(fileSize) + " bytes)");
    }

    // Only the second and third frames have blocks of their own. Each block starts with the RAF
    // magic and a header laid out like the main one, with offsets counted from the block's start.
    for (int k = 1; k < 3; ++k) {
        const std::string which = k == 1 ? "second" : "third";
        if (blockLength[k] < kBlockHeaderSize)
            return Fail(detail, status::kHdrRafDamaged,
                        "the " + which + " frame's block of " + Num(blockLength[k]) +
                            " bytes is too short for its header");
        raf::ByteReader block = r.Sub(blockOffset[k], blockLength[k]);
        uint8_t bh[kBlockHeaderSize];
        if (!block.Read(bh, kBlockHeaderSize))
            return Fail(detail, status::kNotRaf, "the " + which + " frame's block header could not be read");
        if (!IsRafMagic(bh))
            return Fail(detail, status::kHdrRafDamaged,
                        "the " + which + " frame's block does not start with the RAF magic");
        Frame& f = s->frames[k];
        const uint64_t mo = BE32(bh + 92), ml = BE32(bh + 96), co = BE32(bh + 100), cl = BE32(bh + 104);
        // Bounds are checked against the block's length rather than the file's, so a frame's parts
        // cannot reach into a neighbouring block; the block itself was already checked to lie in
        // the file.
        if (!InFile(mo, ml, blockLength[k]) || !InFile(co, cl, blockLength[k]))
            return Fail(detail, status::kHdrRafDamaged,
                        "the " + which + " frame's records (" + Num(mo) + ", " + Num(ml) + ") or CFA area (" +
                            Num(co) + ", " + Num(cl) + ") lie outside its block of " + Num(blockLength[k]) +
                            " bytes");
        // Turns block-relative offsets into absolute ones: a block at 50000 with records at 200
        // gives 50200.
        f.recordsOffset = blockOffset[k] + mo;
        f.recordsLength = ml;
        f.cfaOffset = blockOffset[k] + co;
        f.cfaLength = cl;
        f.storageIndex = BE32(bh + 108);
    }

    // Every output's offsets and lengths must fit the 32-bit fields of its header.
    for (int k = 0; k < 3; ++k) {
        const Frame& f = s->frames[k];
        // The sum is the output's size, because header, JPEG, records and CFA follow one another.
        // Every offset and length written into the header is no larger than this sum, so one check
        // covers all of them.
        if (kHeaderSize + s->jpegLength + f.recordsLength + f.cfaLength > UINT32_MAX)
            return Fail(detail, status::kHdrFrameNotWritten,
                        "frame " + Num(k + 1) + " is too large for a RAF file");
    }
    return status::kOk;
}

// Fills an allocated part from the file; the file may have changed since its layout was checked.
int ReadPart(raf::ByteReader& r, uint64_t offset, std::vector<uint8_t>* out, const char* name,
             std::string* detail) {
    // Reads exactly the size the buffer was given from the layout, so a file that shrank after
    // ReadLayout fails here.
    if (!r.Seek(offset) || !r.Read(out->data(), out->size()))
        return Fail(detail, status::kNotRaf, std::string("the ") + name + " could not be read whole");
    return status::kOk;
}

// The primary frame's lens tables go into the other frames wherever a table has the same size.
void CopyLensData(HdrSource& s) {
    // Each frame's CFA area is searched separately, because its tables may lie at other offsets.
    LensParamBlock blocks[3][3];
    for (int k = 0; k < 3; ++k) {
        const std::vector<uint8_t>& cfa = s.frames[k].cfa;
        // A table that is not found keeps its default size 0, which the copy loop below skips.
        FindLensParamBlocks(cfa.data(), cfa.size(), &blocks[k][0], &blocks[k][1], &blocks[k][2]);
    }
    for (int k = 1; k < 3; ++k) {
        for (int t = 0; t < 3; ++t) {
            const LensParamBlock& from = blocks[0][t];
            const LensParamBlock& to = blocks[k][t];
            // Copies only when the primary frame has the table and the target's table has the same
            // size. Both locations lie inside their buffers, since FindLensParamBlocks reports
            // none outside.
            if (from.size == 0 || from.size != to.size) continue;
            std::memcpy(s.frames[k].cfa.data() + to.offset, s.frames[0].cfa.data() + from.offset, from.size);
        }
    }
}

void BuildFrameHeader(const HdrSource& s, const Frame& f, uint8_t* out) {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, s.header, 64);  // bytes 64..83 (the HDR marks) stay zero
    // Output layout: header at 0, JPEG at 148, records right after the JPEG, CFA right after the
    // records. With a 1000-byte JPEG and 500 bytes of records, the records start at 1148 and the
    // CFA at 1648.
    const uint64_t recordsAt = kHeaderSize + s.jpegLength;
    PutBE32(out + 84, kHeaderSize);
    PutBE32(out + 88, s.jpegLength);
    PutBE32(out + 92, recordsAt);
    PutBE32(out + 96, f.recordsLength);  // the frame's own length: records may differ between frames
    PutBE32(out + 100, recordsAt + f.recordsLength);
    PutBE32(out + 104, f.cfaLength);
    PutBE32(out + 108, f.storageIndex);
    PutBE32(out + 112, f.cfaLength);
    // Bytes 116..119 stay zero from the memset; bytes 120..147 are copied unchanged from the
    // source header.
    std::memcpy(out + 120, s.header + 120, kHeaderSize - 120);
}

// Writes one frame's file under its temporary name and completes it.
int WriteFrame(const HdrSource& s, int k, const sidejobs::Source& src, const std::string& finalName,
               sidejobs::StagedFile* out, std::string* detail) {
    const Frame& f = s.frames[k];
    // Nothing exists under finalName until Publish; Create only stages a temporary file whose name
    // is derived from it.
    if (!out->Create(src.Folder(), finalName, detail)) return status::kCannotOpen;
    uint8_t header[kHeaderSize];
    BuildFrameHeader(s, f, header);

    // Each further frame patches a fresh copy of the source's JPEG, never the previous frame's.
    std::vector<uint8_t> patched;
    // Frame 0 writes the source JPEG unchanged; frames 1 and 2 write copies patched with their own
    // exposure from the table.
    const std::vector<uint8_t>* jpeg = &s.jpeg;
    if (k > 0) {
        patched = s.jpeg;
        const HdrExposure& e = f.exposure;
        PatchFrameExif(patched.data(), patched.size(), e.timeNum, e.timeDen, e.fNumberNum, e.fNumberDen,
                       e.iso);
        jpeg = &patched;
    }

    const uint64_t recordsAt = kHeaderSize + s.jpegLength;
    const uint64_t cfaAt = recordsAt + f.recordsLength;
    // After each write the running count must equal the offset BuildFrameHeader gave the next
    // part, so the header cannot disagree with the data. The && chain stops at the first failure.
    const bool ok = out->Write(header, kHeaderSize) && out->Written() == kHeaderSize &&
                    out->Write(jpeg->data(), jpeg->size()) && out->Written() == recordsAt &&
                    out->Write(f.records.data(), f.records.size()) && out->Written() == cfaAt &&
                    out->Write(f.cfa.data(), f.cfa.size()) && out->Written() == cfaAt + f.cfaLength;
    if (!ok)
        return Fail(detail, status::kHdrFrameNotWritten,
                    finalName + " could not be written whole (" + Num(out->Written()) + " bytes written)");
    // Gives the file the source's times and closes it; the file still lies under its temporary
    // name.
    if (!out->Complete(src.atime, src.mtime, detail)) return status::kHdrFrameNotWritten;
    return status::kOk;
}

// Removes the frames already published when a later one fails: all or nothing.
struct PublishedFrames {
    std::vector<fs::path> paths;
    bool keep = false;
    // Runs on every return from Split once the publish loop has begun; keep is set only after all
    // three files are published and recorded.
    ~PublishedFrames() {
        if (keep) return;
        std::error_code ec;
        // Removal errors go into ec and are ignored, so a file that cannot be removed stays.
        for (const fs::path& p : paths) fs::remove(p, ec);
    }
};

int Split(const std::string& sourcePath, SideJobResult* result) {
    // With no result, messages are dropped, because Fail accepts a null detail.
    std::string* detail = result ? &result->detail : nullptr;
    sidejobs::Source src;
    if (int st = sidejobs::OpenSource(sourcePath, &src, detail); st != 0) return st;
    raf::ByteReader r(src.file, src.size, Endian::kBig);
    HdrSource s;
    if (int st = ReadLayout(r, src.size, &s, detail); st != 0) return st;

    // The step compares only the primary and the second frame. A ratio of 4 gives step 2 and the
    // suffixes _HDR+0EV, _HDR-2EV and _HDR+2EV.
    const int step = HdrEvStep(HdrExposureRatio(s.frames[0].exposure, s.frames[1].exposure));
    const std::string suffixes[3] = {"_HDR+0EV", "_HDR-" + Num(step) + "EV", "_HDR+" + Num(step) + "EV"};

    try {
        // Every buffer is sized before any part is read, so a shortage of memory fails before any
        // reading.
        s.jpeg.resize(s.jpegLength);
        for (Frame& f : s.frames) {
            f.records.resize(f.recordsLength);
            f.cfa.resize(f.cfaLength);
        }
    } catch (const std::bad_alloc&) {
        return Fail(detail, status::kNotRaf, "no memory for the frames");
    }
    // The JPEG is read once and shared by all three outputs.
    if (int st = ReadPart(r, s.jpegOffset, &s.jpeg, "embedded JPEG", detail); st != 0) return st;
    for (Frame& f : s.frames) {
        if (int st = ReadPart(r, f.recordsOffset, &f.records, "metadata records", detail); st != 0) return st;
        if (int st = ReadPart(r, f.cfaOffset, &f.cfa, "CFA area", detail); st != 0) return st;
    }
    // The copy waits until every CFA area has been read, since the primary's tables are copied
    // into the others.
    CopyLensData(s);

    // All three files are complete before the first one appears under its name.
    sidejobs::StagedFile outputs[3];
    // If a frame fails, the return runs the destructors of outputs, which remove every temporary
    // file, so no output appears.
    for (int k = 0; k < 3; ++k) {
        if (int st = WriteFrame(s, k, src, src.Stem() + suffixes[k] + src.Extension(), &outputs[k], detail);
            st != 0)
            return st;
    }
    // Declared after outputs, so on a failed publish it is destroyed first and removes the
    // published files; outputs then remove the temporaries still staged.
    PublishedFrames published;
    published.paths.reserve(3);
    for (int k = 0; k < 3; ++k) {
        fs::path path;
        // Publish may choose a numbered name such as <stem>_HDR+0EV-2<ext>, so the paths actually
        // taken are collected.
        if (!outputs[k].Publish(src.Folder(), src.Stem() + suffixes[k], src.Extension(), &path, detail))
            return status::kCannotOpen;
        published.paths.push_back(path);
    }
    if (result) {
        for (const fs::path& p : published.paths) result->outputs.push_back(p.string());
    }
    published.keep = true;
    return status::kOk;
}

}  // namespace

// An escaping exception becomes kNotRaf with its message in detail; by then, unwinding has run the
// destructors of Split's locals, so any staged or published files have been removed.
int SplitHdrRafUtf8(const std::string& sourcePath, SideJobResult* result) {
    try {
        return Split(sourcePath, result);
    } catch (const std::exception& e) {  // only allocations throw here
        if (result) result->detail = std::string("HDR split failed: ") + e.what();
        return status::kNotRaf;
    }
}

// Converts the wide path with WideToPath and keeps no result.
int SplitHdrRaf(const std::wstring& sourcePath) { return SplitHdrRafUtf8(WideToPath(sourcePath)); }
