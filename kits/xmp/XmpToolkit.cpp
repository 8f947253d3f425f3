/*
 * Wraps Exempi's C API in the TXMPMeta and TXMPIterator classes and turns each failed toolkit call
 * into a thrown XMP_Error. Most wrappers follow one pattern: a mutating call or iterator step
 * first asks the per-thread fault hook, then calls Exempi, then passes the result to CheckResult,
 * where any failure throws, or to CheckFound, where a failure with no pending error just means
 * "not found". Strings come back through XmpStr, which owns an Exempi string for one call and
 * copies its text out. Initialize and Terminate share one mutex and a started flag.
 */
#include "XmpToolkit.h"

#include <exempi/xmp.h>

#include <mutex>
#include <utility>

#include "XmpInternal.h"

namespace xmpkit {
namespace {

// Serialises Initialize and Terminate so the started flag and the toolkit's start and end always
// agree.
std::mutex gInitMutex;
bool gStarted = false;
// Per thread, so a hook set by one test thread never injects failures into calls made on other
// threads.
thread_local FaultHook gFaultHook;

// The header stores handles as void*, so each call casts the handle back to Exempi's type here.
XmpPtr Ptr(void* p) { return static_cast<XmpPtr>(p); }

// Maps an empty string to null; the iterator uses this so that an empty ns or path means "all
// schemas" or "the whole schema".
const char* OrNull(const char* s) { return (s == nullptr || *s == '\0') ? nullptr : s; }
const char* OrEmpty(const char* s) { return s == nullptr ? "" : s; }

}  // namespace

namespace detail {

// Builds the message from Exempi's pending error. For example, a pending error of -102 on
// SetProperty of "dc:title" throws id 102 with "XMP toolkit error 102 in SetProperty (dc:title)".
// A zero error becomes kXMPErr_Unknown.
void ThrowLastError(const char* operation, const char* path) {
    const int err = xmp_get_error();
    // Exempi reports the toolkit's ids negated.
    const int32_t id = err < 0 ? -err : (err == 0 ? kXMPErr_Unknown : err);
    std::string message = std::string("XMP toolkit error ") + std::to_string(id) + " in " + operation;
    if (path != nullptr && *path != '\0') message += std::string(" (") + path + ")";
    throw XMP_Error(id, std::move(message));
}

void CheckResult(bool ok, const char* operation, const char* path) {
    if (!ok) ThrowLastError(operation, path);
}

// Separates absence from failure: false with no pending error returns false, so callers report
// "not found", while false with a pending error throws.
bool CheckFound(bool ok, const char* operation, const char* path) {
    if (!ok && xmp_get_error() != 0) ThrowLastError(operation, path);
    return ok;
}

void AskFaultHook(std::string_view operation, const char* ns, const char* path) {
    // Null ns and path reach the hook as empty views, so the hook never sees a null pointer.
    if (gFaultHook && gFaultHook(operation, OrEmpty(ns), OrEmpty(path))) {
        throw XMP_Error(kXMPErr_InternalFailure, std::string("injected failure in ") +
                                                     std::string(operation) + " (" + OrEmpty(path) + ")");
    }
}

// Each XmpStr owns one Exempi string for its lifetime; its destructor frees it on every path,
// including a throw out of the enclosing call.
XmpStr::XmpStr() : s(xmp_string_new()) {
    if (s == nullptr) throw XMP_Error(kXMPErr_NoMemory, "XMP string not allocated");
}
XmpStr::~XmpStr() { xmp_string_free(s); }
std::string XmpStr::str() const {
    const char* c = xmp_string_cstr(s);
    // Copies by the reported length rather than up to the first NUL, and gives an empty string
    // when Exempi has no text.
    return c == nullptr ? std::string() : std::string(c, xmp_string_len(s));
}

}  // namespace detail

using detail::AskFaultHook;
using detail::CheckFound;
using detail::CheckResult;
using detail::XmpStr;

bool Initialize() {
    std::lock_guard<std::mutex> lock(gInitMutex);
    // Repeated calls return true without starting the toolkit again.
    if (gStarted) return true;
    if (!xmp_init()) return false;
    // Receives the prefix Exempi actually registers. The return values and the prefix are not
    // checked, so a failed registration still leaves Initialize returning true.
    XmpStr prefix;
    xmp_register_namespace(kXMP_NS_ExifEX, "exifEX", prefix.s);
    xmp_register_namespace(kXMP_NS_IPTCExt, "Iptc4xmpExt", prefix.s);
    gStarted = true;
    return true;
}

void Terminate() {
    std::lock_guard<std::mutex> lock(gInitMutex);
    // Only a started toolkit is ended, and clearing the flag lets a later Initialize start it
    // again.
    if (!gStarted) return;
    xmp_terminate();
    gStarted = false;
}

// Replaces the calling thread's hook only; an empty hook turns injection off.
void SetFaultHookForTesting(FaultHook hook) { gFaultHook = std::move(hook); }

// ---- TXMPMeta ------------------------------------------------------------------------------

TXMPMeta::TXMPMeta() : xmp_(xmp_new_empty()) {
    if (xmp_ == nullptr) detail::ThrowLastError("TXMPMeta", nullptr);
}

TXMPMeta::TXMPMeta(const char* buffer, size_t size) : TXMPMeta() { ParseFromBuffer(buffer, size); }

// Exempi's own copy shares the toolkit's object; a round trip through RDF gives a real one.
TXMPMeta::TXMPMeta(const TXMPMeta& other) : TXMPMeta() {
    // Serialises without the packet wrapper and with no padding, then parses that text into the
    // new object made by the delegated default constructor.
    std::string text;
    other.SerializeToBuffer(&text, kXMP_OmitPacketWrapper, 0);
    ParseFromBuffer(text.data(), text.size());
}

TXMPMeta& TXMPMeta::operator=(const TXMPMeta& other) {
    if (this != &other) {
        // Copy-and-swap: if the deep copy throws, *this still holds its old object.
        TXMPMeta copy(other);
        Swap(copy);
    }
    return *this;
}

// The moved-from object keeps a null handle, which its destructor skips.
TXMPMeta::TXMPMeta(TXMPMeta&& other) noexcept : xmp_(std::exchange(other.xmp_, nullptr)) {}

TXMPMeta& TXMPMeta::operator=(TXMPMeta&& other) noexcept {
    // The other object receives this one's old handle and frees it when it is destroyed.
    Swap(other);
    return *this;
}

TXMPMeta::~TXMPMeta() {
    if (xmp_ != nullptr) xmp_free(Ptr(xmp_));
}

void TXMPMeta::Swap(TXMPMeta& other) noexcept { std::swap(xmp_, other.xmp_); }

void TXMPMeta::ParseFromBuffer(const char* buffer, size_t size, uint32_t options) {
    // Any non-zero option is rejected before the fault hook is asked or the buffer is touched.
    if (options != 0) throw XMP_Error(kXMPErr_BadOptions, "ParseFromBuffer: options not supported");
    AskFaultHook("ParseFromBuffer", nullptr, nullptr);
    CheckResult(xmp_parse(Ptr(xmp_), buffer, size), "ParseFromBuffer", nullptr);
}

bool TXMPMeta::DoesPropertyExist(const char* ns, const char* path) const {
    return CheckFound(xmp_has_property(Ptr(xmp_), ns, path), "DoesPropertyExist", path);
}

bool TXMPMeta::GetProperty(const char* ns, const char* path, std::string* value, uint32_t* options) const {
    XmpStr s;
    uint32_t bits = 0;
    // Outputs are written only after a successful lookup, so on "not found" the caller's value and
    // options are left unchanged. Null output pointers are skipped.
    if (!CheckFound(xmp_get_property(Ptr(xmp_), ns, path, s.s, &bits), "GetProperty", path)) return false;
    if (value != nullptr) *value = s.str();
    if (options != nullptr) *options = bits;
    return true;
}

bool TXMPMeta::GetProperty_Int(const char* ns, const char* path, int32_t* value, uint32_t* options) const {
    int32_t v = 0;
    uint32_t bits = 0;
    if (!CheckFound(xmp_get_property_int32(Ptr(xmp_), ns, path, &v, &bits), "GetProperty_Int", path))
        return false;
    if (value != nullptr) *value = v;
    if (options != nullptr) *options = bits;
    return true;
}

bool TXMPMeta::GetLocalizedText(const char* ns, const char* altPath, const char* genericLang,
                                const char* specificLang, std::string* actualLang, std::string* value) const {
    XmpStr lang, item;
    uint32_t bits = 0;
    // Null language arguments are passed as empty strings, because Exempi takes text rather than
    // null here.
    if (!CheckFound(xmp_get_localized_text(Ptr(xmp_), ns, altPath, OrEmpty(genericLang),
                                           OrEmpty(specificLang), lang.s, item.s, &bits),
                    "GetLocalizedText", altPath)) {
        return false;
    }
    if (actualLang != nullptr) *actualLang = lang.str();
    if (value != nullptr) *value = item.str();
    return true;
}

void TXMPMeta::SetProperty(const char* ns, const char* path, const char* value, uint32_t options) {
    AskFaultHook("SetProperty", ns, path);
    // Exempi takes an empty text, never a null one, for a composite node.
    CheckResult(xmp_set_property(Ptr(xmp_), ns, path, OrEmpty(value), options), "SetProperty", path);
}

void TXMPMeta::SetProperty_Int(const char* ns, const char* path, int32_t value, uint32_t options) {
    // Reports to the hook as "SetProperty", the same name as the text setter, so one hook rule
    // covers all three setters.
    AskFaultHook("SetProperty", ns, path);
    CheckResult(xmp_set_property_int32(Ptr(xmp_), ns, path, value, options), "SetProperty_Int", path);
}

void TXMPMeta::SetProperty_Bool(const char* ns, const char* path, bool value, uint32_t options) {
    AskFaultHook("SetProperty", ns, path);
    CheckResult(xmp_set_property_bool(Ptr(xmp_), ns, path, value, options), "SetProperty_Bool", path);
}

void TXMPMeta::DeleteProperty(const char* ns, const char* path) {
    AskFaultHook("DeleteProperty", ns, path);
    CheckResult(xmp_delete_property(Ptr(xmp_), ns, path), "DeleteProperty", path);
}

void TXMPMeta::AppendArrayItem(const char* ns, const char* arrayPath, uint32_t arrayOptions,
                               const char* value, uint32_t itemOptions) {
    AskFaultHook("AppendArrayItem", ns, arrayPath);
    CheckResult(xmp_append_array_item(Ptr(xmp_), ns, arrayPath, arrayOptions, OrEmpty(value), itemOptions),
                "AppendArrayItem", arrayPath);
}

void TXMPMeta::SetStructField(const char* ns, const char* structPath, const char* fieldNs,
                              const char* fieldName, const char* value, uint32_t options) {
    XmpStr prefix;  // "crs:" with its colon
    // Throws before the fault hook is asked when the field namespace has no registered prefix.
    if (!xmp_namespace_prefix(fieldNs, prefix.s)) {
        throw XMP_Error(kXMPErr_BadSchema, std::string("SetStructField: unregistered namespace ") + fieldNs);
    }
    // If the prefix is "exif:", structPath "exif:Flash" and fieldName "Fired" give
    // "exif:Flash/exif:Fired". The write then goes through SetProperty, which asks the fault hook.
    const std::string path = std::string(structPath) + "/" + prefix.str() + fieldName;
    SetProperty(ns, path.c_str(), value, options);
}

void TXMPMeta::SetLocalizedText(const char* ns, const char* altPath, const char* genericLang,
                                const char* specificLang, const char* value, uint32_t options) {
    AskFaultHook("SetLocalizedText", ns, altPath);
    CheckResult(xmp_set_localized_text(Ptr(xmp_), ns, altPath, OrEmpty(genericLang), OrEmpty(specificLang),
                                       OrEmpty(value), options),
                "SetLocalizedText", altPath);
}

void TXMPMeta::SerializeToBuffer(std::string* out, uint32_t options, uint32_t padding, const char* newline,
                                 const char* indent, int32_t baseIndent) const {
    XmpStr s;
    // Const, so it asks no fault hook. *out is assigned only after serialisation succeeds.
    CheckResult(xmp_serialize_and_format(Ptr(xmp_), s.s, options, padding, OrEmpty(newline), OrEmpty(indent),
                                         baseIndent),
                "SerializeToBuffer", nullptr);
    *out = s.str();
}

// ---- TXMPIterator --------------------------------------------------------------------------

TXMPIterator::TXMPIterator(const TXMPMeta& meta, const char* ns, const char* path, uint32_t options) {
    AskFaultHook("IteratorNew", ns, path);
    // Empty ns or path are passed as null, and the option bits are cast to Exempi's iterator
    // option type unchanged.
    iter_ =
        xmp_iterator_new(Ptr(meta.Handle()), OrNull(ns), OrNull(path), static_cast<XmpIterOptions>(options));
    if (iter_ == nullptr) detail::ThrowLastError("TXMPIterator", path);
}

TXMPIterator::~TXMPIterator() {
    if (iter_ != nullptr) xmp_iterator_free(static_cast<XmpIteratorPtr>(iter_));
}

bool TXMPIterator::Next(std::string* ns, std::string* path, std::string* value, uint32_t* options) {
    XmpStr s, p, v;
    uint32_t bits = 0;
    // Returns false, writing no outputs, when iteration is finished without a pending error.
    if (!CheckFound(xmp_iterator_next(static_cast<XmpIteratorPtr>(iter_), s.s, p.s, v.s, &bits),
                    "TXMPIterator::Next", nullptr)) {
        return false;
    }
    const std::string nsText = s.str();
    const std::string pathText = p.str();
    // The hook is asked after the step, so an injected failure here still uses up the item, and no
    // outputs are written for it.
    AskFaultHook("IteratorNext", nsText.c_str(), pathText.c_str());
    if (ns != nullptr) *ns = nsText;
    if (path != nullptr) *path = pathText;
    if (value != nullptr) *value = v.str();
    if (options != nullptr) *options = bits;
    return true;
}

}  // namespace xmpkit
