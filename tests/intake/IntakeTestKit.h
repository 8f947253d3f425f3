#pragma once
// A temporary folder tree for the intake and installer tests.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace intaketest {

namespace fs = std::filesystem;

class TempTree {
public:
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "qm-intake-XXXXXX").string();
        fRoot = mkdtemp(pattern.data());
    }
    ~TempTree() {
        std::error_code ec;
        fs::remove_all(fRoot, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const fs::path& Root() const { return fRoot; }
    fs::path operator/(const fs::path& rel) const { return fRoot / rel; }

    // Writes a file (and its folders) with the given bytes; returns its path.
    fs::path File(const fs::path& rel, const std::string& bytes = "") const {
        const fs::path p = fRoot / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    fs::path Folder(const fs::path& rel) const {
        fs::create_directories(fRoot / rel);
        return fRoot / rel;
    }

private:
    fs::path fRoot;
};

inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace intaketest
