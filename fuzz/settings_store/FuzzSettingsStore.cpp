// The settings store's reader on arbitrary bytes. Whenever it takes them, the store is saved with a
// few values set from the same bytes (any characters, control ones, lone surrogates and NULs, long
// texts): the saved bytes stay within the reader's limit and the reader takes them back with every
// value as it was, or, past the limit, the save gives no bytes at all. A text the file cannot
// carry is refused when it is set and changes nothing.
#include <wx/fileconf.h>
#include <wx/init.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ConfigSettingsStore.h"

namespace {

using Entries = std::map<std::wstring, std::wstring>;

// Every entry of the store by its full path, read as text.
void Collect(wxFileConfig& config, const wxString& group, Entries& out) {
    config.SetPath(group);
    wxString name;
    long index = 0;
    for (bool more = config.GetFirstEntry(name, index); more; more = config.GetNextEntry(name, index)) {
        wxString value;
        config.Read(name, &value);
        out[(group + "\n" + name).ToStdWstring()] = value.ToStdWstring();
    }
    std::vector<wxString> groups;
    for (bool more = config.GetFirstGroup(name, index); more; more = config.GetNextGroup(name, index))
        groups.push_back(name);
    for (const wxString& sub : groups) {
        Collect(config, group == "/" ? "/" + sub : group + "/" + sub, out);
        config.SetPath(group);
    }
}

Entries AllEntries(wxFileConfig& config) {
    Entries entries;
    Collect(config, "/", entries);
    config.SetPath("/");
    return entries;
}

bool Carriable(const std::wstring& text) {
    for (const wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    return true;
}

// Texts from the input's last bytes: as code points (four bytes each, any of them), as single
// characters (controls and Latin-1), and, for some inputs, one of them repeated to a long text.
std::vector<std::wstring> TextsFrom(const uint8_t* data, size_t size) {
    const size_t tail = size < 64 ? size : 64;
    const uint8_t* last = data + size - tail;  // the last `tail` bytes
    std::wstring wide, narrow;
    for (size_t i = 0; i + 4 <= tail; i += 4) {
        const uint32_t code = uint32_t(last[i]) | uint32_t(last[i + 1]) << 8 | uint32_t(last[i + 2]) << 16 |
                              uint32_t(last[i + 3] & 0x1F) << 24;
        wide += static_cast<wchar_t>(code % 0x110000 + (last[i + 3] & 0x20 ? 0x110000 : 0));
    }
    for (size_t i = 0; i < tail; ++i) narrow += static_cast<wchar_t>(last[i]);
    std::vector<std::wstring> texts{wide, narrow};
    // Up to four bytes a character: enough to pass the store's size limit.
    const std::wstring& repeated = size % 2 == 0 ? narrow : wide;
    if (size % 5 == 0 && !repeated.empty()) {
        std::wstring long_text;
        const size_t length = 1000 + (size * 7919) % 70000;
        while (long_text.size() < length) long_text += repeated;
        long_text.resize(length);
        texts.push_back(long_text);
    }
    return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static wxInitializer toolkit;
    std::string why;
    const std::unique_ptr<wxFileConfig> config = ParseUserStoreBytes(std::vector<uint8_t>(data, data + size), &why);
    if (!config) return 0;

    const char* const keys[] = {"/dngOptions/make", "/dngOptions/xmpKeywords", "/fileNameOptions/part2",
                                "/saveToOptions/folderPath"};
    size_t k = 0;
    for (const std::wstring& text : TextsFrom(data, size)) {
        const wxString key = keys[k++ % std::size(keys)];
        wxString before;
        const bool had = config->Read(key, &before);
        const bool taken = config->Write(key, wxString(text));
        if (taken != Carriable(text)) std::abort();
        wxString now;
        if (taken ? !config->Read(key, &now) || now.ToStdWstring() != text
                  : config->Read(key, &now) != had || now != before)
            std::abort();
    }
    if (size % 3 == 0) config->DeleteGroup("/rawOptions");
    config->Write("/rawOptions/clarityLevel", static_cast<long>(size % 11));
    config->Write("optionsPanelShowing", size % 2 == 0);

    const Entries entries = AllEntries(*config);
    std::string bytes;
    if (!UserStoreSaveBytes(*config, &bytes, &why)) {
        // The only save refused: one past the size limit.
        if (why.rfind("it would be larger than", 0) != 0) std::abort();
        return 0;
    }
    if (bytes.size() > kMaxStoreFileBytes) std::abort();
    const std::unique_ptr<wxFileConfig> again = ParseUserStoreBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), &why);
    if (!again || AllEntries(*again) != entries) std::abort();
    return 0;
}
