// Small helpers shared by the package's tests.
#pragma once

#include "mendrith/log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mendrith_test {

// A fresh directory under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        // mkdtemp fills in the six X characters in place, so it needs a writable buffer rather
        // than a constant.
        std::string pattern = (std::filesystem::temp_directory_path() / "mendrith-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::string& name, std::string_view content) const {
        const auto file = path_ / name;
        // The unnamed stream closes at the end of this statement, so the content is written out
        // before the path is returned. Binary mode leaves bytes such as CRLF as given.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::filesystem::path path_;
};

// Captures the facade's messages for the life of the object.
class CapturedLog {
public:
    struct Line {
        mendrith::log::Level level;
        std::string target;
        std::string message;
    };

    explicit CapturedLog(mendrith::log::Level max = mendrith::log::Level::Trace) {
        // The sink holds this object's address, so the object must stay in place until the
        // destructor clears the sink.
        mendrith::log::set_sink(
            [this](mendrith::log::Level level, std::string_view target, std::string_view message) {
                std::lock_guard lock(mutex_);
                // Both views are copied into strings, as their text may not outlive the call.
                lines_.push_back({level, std::string(target), std::string(message)});
            },
            max);
    }
    ~CapturedLog() { mendrith::log::clear_sink(); }

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(mendrith::log::Level level, std::string_view target, std::string_view message) const {
        // Searches a copy taken under the lock, so logging is not held up during the comparison.
        for (const auto& line : lines()) {
            if (line.level == level && line.target == target && line.message == message) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace mendrith_test
