#pragma once
// Our thin C++ layer over Exempi (the XMP toolkit core behind a C API): metadata objects,
// iterators, file access through a client I/O object, template merging. Toolkit failures are
// thrown as XMP_Error carrying the toolkit's error id; callers catch them where their call started.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace xmpkit {

// Toolkit error ids (positive, as the toolkit numbers them).
enum : int32_t {
    kXMPErr_Unknown = 0,
    kXMPErr_BadParam = 4,
    kXMPErr_BadValue = 5,
    kXMPErr_EnforceFailure = 7,
    kXMPErr_Unimplemented = 8,
    kXMPErr_InternalFailure = 9,
    kXMPErr_ExternalFailure = 11,
    kXMPErr_NoMemory = 15,
    kXMPErr_BadSchema = 101,
    kXMPErr_BadXPath = 102,
    kXMPErr_BadOptions = 103,
    kXMPErr_BadParse = 106,
    kXMPErr_BadFileFormat = 108,
    kXMPErr_NoFileHandler = 109,
    kXMPErr_FilePermission = 112,
    kXMPErr_ReadError = 114,
    kXMPErr_BadXML = 201,
    kXMPErr_BadRDF = 202,
    kXMPErr_BadXMP = 203,
    kXMPErr_BadUnicode = 205,
};

class XMP_Error : public std::exception {
public:
    XMP_Error(int32_t id, std::string message) : id_(id), message_(std::move(message)) {}
    int32_t GetID() const noexcept { return id_; }
    const char* GetErrMsg() const noexcept { return message_.c_str(); }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    int32_t id_;
    std::string message_;
};

// Namespace URIs. exifEX and Iptc4xmpExt have no constant in Exempi; they live here only.
inline constexpr char kXMP_NS_XMP[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr char kXMP_NS_DC[] = "http://purl.org/dc/elements/1.1/";
inline constexpr char kXMP_NS_Photoshop[] = "http://ns.adobe.com/photoshop/1.0/";
inline constexpr char kXMP_NS_TIFF[] = "http://ns.adobe.com/tiff/1.0/";
inline constexpr char kXMP_NS_EXIF[] = "http://ns.adobe.com/exif/1.0/";
inline constexpr char kXMP_NS_ExifEX[] = "http://cipa.jp/exif/1.0/";
inline constexpr char kXMP_NS_EXIF_Aux[] = "http://ns.adobe.com/exif/1.0/aux/";
inline constexpr char kXMP_NS_CameraRaw[] = "http://ns.adobe.com/camera-raw-settings/1.0/";
inline constexpr char kXMP_NS_IPTCCore[] = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
inline constexpr char kXMP_NS_IPTCExt[] = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";

// Property option bits.
enum : uint32_t {
    kXMP_PropValueIsURI = 0x2,
    kXMP_PropHasQualifiers = 0x10,
    kXMP_PropIsQualifier = 0x20,
    kXMP_PropHasLang = 0x40,
    kXMP_PropValueIsStruct = 0x100,
    kXMP_PropValueIsArray = 0x200,
    kXMP_PropArrayIsOrdered = 0x400,
    kXMP_PropArrayIsAlternate = 0x800,
    kXMP_PropArrayIsAltText = 0x1000,
    kXMP_PropArrayFormMask = 0x1E00,
    kXMP_PropCompositeMask = 0x1F00,
    kXMP_SchemaNode = 0x80000000u,
};

// Iterator, serialisation, file and template options.
enum : uint32_t {
    kXMP_IterJustChildren = 0x100,
    kXMP_ReadOnlyPacket = 0x20,
    kXMP_OmitPacketWrapper = 0x10,
    kXMPFiles_OpenForRead = 0x01,
    kXMPFiles_OpenOnlyXMP = 0x04,
    kXMPFiles_OpenUseSmartHandler = 0x20,
    kXMPTemplate_IncludeInternalProperties = 0x01,
    kXMPTemplate_ReplaceExistingProperties = 0x02,
    kXMPTemplate_AddNewProperties = 0x08,
};

inline constexpr uint32_t kXMP_JPEGFile = 0x4A504547;  // "JPEG"

// Toolkit start and end, once per process. Initialize is idempotent and thread-safe; it also
// registers the exifEX and Iptc4xmpExt prefixes. Returns false when the toolkit did not start.
bool Initialize();
void Terminate();

// Failure injection for tests: while set (per thread), every mutating call and iterator step asks
// the hook first and throws kXMPErr_InternalFailure when it answers true.
using FaultHook = std::function<bool(std::string_view operation, std::string_view ns, std::string_view path)>;
void SetFaultHookForTesting(FaultHook hook);

class TXMPMeta {
public:
    TXMPMeta();
    TXMPMeta(const char* buffer, size_t size);  // parses
    TXMPMeta(const TXMPMeta& other);            // deep copy, nothing shared
    TXMPMeta& operator=(const TXMPMeta& other);
    TXMPMeta(TXMPMeta&& other) noexcept;
    TXMPMeta& operator=(TXMPMeta&& other) noexcept;
    ~TXMPMeta();

    void Swap(TXMPMeta& other) noexcept;
    // Replaces the whole content with the parsed buffer.
    void ParseFromBuffer(const char* buffer, size_t size, uint32_t options = 0);

    bool DoesPropertyExist(const char* ns, const char* path) const;
    bool GetProperty(const char* ns, const char* path, std::string* value, uint32_t* options) const;
    // Throws (kXMPErr_BadParam or kXMPErr_BadValue) when the value is not an integer.
    bool GetProperty_Int(const char* ns, const char* path, int32_t* value, uint32_t* options) const;
    bool GetLocalizedText(const char* ns, const char* altPath, const char* genericLang,
                          const char* specificLang, std::string* actualLang, std::string* value) const;

    void SetProperty(const char* ns, const char* path, const char* value, uint32_t options = 0);
    void SetProperty_Int(const char* ns, const char* path, int32_t value, uint32_t options = 0);
    void SetProperty_Bool(const char* ns, const char* path, bool value, uint32_t options = 0);
    void DeleteProperty(const char* ns, const char* path);
    void AppendArrayItem(const char* ns, const char* arrayPath, uint32_t arrayOptions, const char* value,
                         uint32_t itemOptions = 0);
    void SetStructField(const char* ns, const char* structPath, const char* fieldNs, const char* fieldName,
                        const char* value, uint32_t options = 0);
    void SetLocalizedText(const char* ns, const char* altPath, const char* genericLang,
                          const char* specificLang, const char* value, uint32_t options = 0);

    void SerializeToBuffer(std::string* out, uint32_t options, uint32_t padding, const char* newline = "",
                           const char* indent = "", int32_t baseIndent = 0) const;

    void* Handle() const { return xmp_; }  // the Exempi object, for this layer's own use

private:
    void* xmp_ = nullptr;
};

class TXMPIterator {
public:
    // ns may be empty (all schemas), path empty (the whole schema).
    TXMPIterator(const TXMPMeta& meta, const char* ns, const char* path, uint32_t options);
    ~TXMPIterator();
    TXMPIterator(const TXMPIterator&) = delete;
    TXMPIterator& operator=(const TXMPIterator&) = delete;

    bool Next(std::string* ns, std::string* path, std::string* value, uint32_t* options);

private:
    void* iter_ = nullptr;
};

enum SeekMode { kXMP_SeekFromStart, kXMP_SeekFromCurrent, kXMP_SeekFromEnd };

// Client I/O for TXMPFiles.
class XMP_IO {
public:
    virtual ~XMP_IO() = default;
    virtual uint32_t Read(void* buffer, uint32_t count, bool readAll = false) = 0;
    virtual void Write(const void* buffer, uint32_t count) = 0;
    virtual int64_t Seek(int64_t offset, SeekMode mode) = 0;
    virtual int64_t Length() = 0;
    virtual void Truncate(int64_t length) = 0;
    virtual XMP_IO* DeriveTemp() = 0;
    virtual void AbsorbTemp() = 0;
    virtual void DeleteTemp() = 0;
};

// Read-only file access. Exempi opens by path only, so OpenFile copies the client object's bytes
// into an anonymous in-memory file and hands Exempi that file's /proc path; nothing touches disk.
class TXMPFiles {
public:
    TXMPFiles();
    ~TXMPFiles();
    TXMPFiles(const TXMPFiles&) = delete;
    TXMPFiles& operator=(const TXMPFiles&) = delete;

    // False (no error) when the data is not of the given format or no handler takes it.
    bool OpenFile(XMP_IO* io, uint32_t format, uint32_t openFlags);
    // False when the file holds no metadata; meta is then left as it was.
    bool GetXMP(TXMPMeta* meta);
    void CloseFile(uint32_t closeFlags = 0);

private:
    void* files_ = nullptr;
    int memfd_ = -1;
    bool open_ = false;
};

namespace TXMPUtils {
// Merges `templ` into `working` with the toolkit's documented replace-and-add semantics. Supported
// actions: kXMPTemplate_AddNewProperties and/or kXMPTemplate_ReplaceExistingProperties, with
// kXMPTemplate_IncludeInternalProperties. All or nothing: on failure `working` is unchanged.
void ApplyTemplate(TXMPMeta* working, const TXMPMeta& templ, uint32_t actions);
}  // namespace TXMPUtils

}  // namespace xmpkit
