#include "TempFiles.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

namespace {

std::mutex& LiveMutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& Live() {
    static std::set<std::string> live;
    return live;
}

}  // namespace

std::string TempFileName(const std::string& finalName) {
    static std::atomic<unsigned long long> counter{0};
    size_t keep = std::min(finalName.size(), kTempNameKeep);
    // Not inside a UTF-8 sequence, so that a listing shows the kept part readably.
    while (keep > 0 && keep < finalName.size() && (static_cast<unsigned char>(finalName[keep]) & 0xC0) == 0x80) --keep;
    std::string name = kTempNamePrefix;
    name += std::to_string(static_cast<long>(::getpid()));
    name += '-';
    name += std::to_string(counter.fetch_add(1));
    name += '-';
    name.append(finalName, 0, keep);
    return name;
}

void RegisterLiveTemp(const std::string& path) {
    std::lock_guard<std::mutex> lock(LiveMutex());
    Live().insert(path);
}

void ForgetLiveTemp(const std::string& path) {
    std::lock_guard<std::mutex> lock(LiveMutex());
    Live().erase(path);
}

size_t RemoveLiveTempFiles() {
    std::lock_guard<std::mutex> lock(LiveMutex());
    size_t removed = 0;
    for (const std::string& path : Live())
        if (::unlink(path.c_str()) == 0) ++removed;
    Live().clear();
    return removed;
}
