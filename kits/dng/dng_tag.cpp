/*
 * Builds TIFF directory entries from typed values and writes whole directories to a dng_stream.
 * Entries hold flat host-order bytes; PutValues swaps each element into the stream's order only
 * when writing. A dng_tiff_directory keeps its entries sorted by code and reports its Size before
 * writing, so callers can plan offsets. Put then writes the count, the 12-byte entries and the
 * next-IFD offset. After those come the out-of-line values in entry order, each padded to an even
 * length. Values of four bytes or fewer sit inline in their entry.
 */
#include "dng_tag.h"

#include <algorithm>
#include <cstring>

#include "dng_stream.h"

uint32_t dng_tag_entry::ElementSize() const {
    switch (type) {
        case ttShort: case ttSShort: return 2;
        // Rationals are swapped as two separate 4-byte halves.
        case ttLong: case ttSLong: case ttFloat: case ttIFD: case ttRational: case ttSRational: return 4;
        case ttDouble: return 8;
        // ASCII, byte, undefined and other unlisted types are written as raw bytes.
        default: return 1;
    }
}

void dng_tag_entry::PutValues(dng_stream& stream) const {
    const uint32_t e = ElementSize();
    if (e == 1) {
        stream.Put(data.data(), static_cast<uint32_t>(data.size()));
        return;
    }
    // A trailing partial element is not written.
    for (size_t i = 0; i + e <= data.size(); i += e) {
        if (e == 2) {
            uint16_t v;
            std::memcpy(&v, &data[i], 2);
            stream.Put_uint16(v);
        } else if (e == 4) {
            uint32_t v;
            std::memcpy(&v, &data[i], 4);
            stream.Put_uint32(v);
        } else {
            uint64_t v;
            std::memcpy(&v, &data[i], 8);
            stream.Put_uint64(v);
        }
    }
}

dng_tag_entry TagBytes(uint16_t code, uint16_t type, const void* data, size_t count) {
    dng_tag_entry t;
    t.code = code;
    t.type = type;
    t.count = static_cast<uint32_t>(count);
    const auto* p = static_cast<const uint8_t*>(data);
    // The count is in TIFF values, not bytes; callers of rational types pass the number of pairs.
    t.data.assign(p, p + count * TagTypeSize(type));
    return t;
}

dng_tag_entry TagAscii(uint16_t code, const std::string& text) {
    // Cut at the first embedded NUL, then the count includes one terminating NUL: "ab" gives 3.
    std::string s = text.substr(0, text.find('\0'));
    return TagBytes(code, ttAscii, s.c_str(), s.size() + 1);
}

dng_tag_entry TagUint16(uint16_t code, const std::vector<uint16_t>& v) {
    return TagBytes(code, ttShort, v.data(), v.size());
}
dng_tag_entry TagUint32(uint16_t code, const std::vector<uint32_t>& v) {
    return TagBytes(code, ttLong, v.data(), v.size());
}
dng_tag_entry TagURational(uint16_t code, const std::vector<dng_urational>& v) {
    std::vector<uint32_t> flat;
    for (const auto& r : v) { flat.push_back(r.n); flat.push_back(r.d); }
    // The count is the number of rationals, not of 32-bit halves.
    return TagBytes(code, ttRational, flat.data(), v.size());
}
dng_tag_entry TagSRational(uint16_t code, const std::vector<dng_srational>& v) {
    std::vector<int32_t> flat;
    for (const auto& r : v) { flat.push_back(r.n); flat.push_back(r.d); }
    return TagBytes(code, ttSRational, flat.data(), v.size());
}
dng_tag_entry TagReal32(uint16_t code, const std::vector<float>& v) {
    return TagBytes(code, ttFloat, v.data(), v.size());
}
dng_tag_entry TagReal64(uint16_t code, const std::vector<double>& v) {
    return TagBytes(code, ttDouble, v.data(), v.size());
}

void dng_tiff_directory::Add(const dng_tag_entry& entry) {
    // Binary search keeps the order sorted; an existing code is overwritten in place.
    auto it = std::lower_bound(fEntries.begin(), fEntries.end(), entry.code,
                               [](const dng_tag_entry& e, uint16_t c) { return e.code < c; });
    if (it != fEntries.end() && it->code == entry.code) *it = entry;
    else fEntries.insert(it, entry);
}

void dng_tiff_directory::Remove(uint16_t code) {
    // Removes every entry with this code; a missing code is a no-op.
    std::erase_if(fEntries, [code](const dng_tag_entry& e) { return e.code == code; });
}

const dng_tag_entry* dng_tiff_directory::Find(uint16_t code) const {
    for (const auto& e : fEntries)
        if (e.code == code) return &e;
    return nullptr;
}

dng_tag_entry* dng_tiff_directory::Find(uint16_t code) {
    for (auto& e : fEntries)
        if (e.code == code) return &e;
    return nullptr;
}

void dng_tiff_directory::SetLongs(uint16_t code, const std::vector<uint32_t>& values) {
    dng_tag_entry* e = Find(code);
    // The type and count must match, so the byte size, and with it every planned offset, stays
    // unchanged.
    if (!e || e->type != ttLong || e->count != values.size()) ThrowProgramError("Header size logic error");
    // Copied in host order, like every other entry, and swapped when written.
    std::memcpy(e->data.data(), values.data(), values.size() * 4);
}

uint64_t dng_tiff_directory::Size() const {
    // Each directory has a 2-byte count, 12 bytes per entry and a 4-byte next offset. Two entries,
    // one carrying 5 out-of-line bytes, give 2 + 24 + 4 + 6 = 36.
    uint64_t size = 2 + 12 * static_cast<uint64_t>(fEntries.size()) + 4;
    for (const auto& e : fEntries)
        if (e.ByteCount() > 4) size += (e.ByteCount() + 1) & ~static_cast<uint64_t>(1);
    return size;
}

void dng_tiff_directory::Put(dng_stream& stream, uint32_t nextIFD) const {
    const uint64_t start = stream.Position();
    // Out-of-line values start right after the next-IFD offset.
    uint64_t dataOffset = start + 2 + 12 * static_cast<uint64_t>(fEntries.size()) + 4;
    // TIFF offsets are 32-bit, so the whole directory must end below 4 GiB.
    if (start + Size() > UINT32_MAX) ThrowDngError(dng_error_image_too_big_dng);
    stream.Put_uint16(static_cast<uint16_t>(fEntries.size()));
    for (const auto& e : fEntries) {
        stream.Put_uint16(e.code);
        stream.Put_uint16(e.type);
        stream.Put_uint32(e.count);
        if (e.ByteCount() <= 4) {
            e.PutValues(stream);
            // Short values are padded to fill the 4-byte field.
            stream.PutZeros(4 - e.ByteCount());
        } else {
            stream.Put_uint32(static_cast<uint32_t>(dataOffset));
            // PadAlign2 pads by absolute position, so this even rounding matches the bytes written
            // when the directory starts at an even offset.
            dataOffset += (e.ByteCount() + 1) & ~static_cast<uint64_t>(1);
        }
    }
    stream.Put_uint32(nextIFD);
    // The same entry order as the first loop, so each value lands at the offset written for it.
    for (const auto& e : fEntries) {
        if (e.ByteCount() <= 4) continue;
        e.PutValues(stream);
        stream.PadAlign2();
    }
}
