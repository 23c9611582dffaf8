#pragma once

#include <filesystem>
#include <string_view>

namespace varek::testkit {

// A fresh folder (mode 0700) under $TMPDIR or /tmp, removed with everything
// in it when the object goes away. Every test gets its own, so suites that
// CTest runs in parallel never share a path.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "varek-test-");
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    void remove();

    std::filesystem::path path_;
};

} // namespace varek::testkit
