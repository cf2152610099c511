// The settings-file reader on arbitrary bytes: the text itself, and the same
// bytes as a file read through readPortName.
#include "fuzz_check.h"
#include "settings.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// Every file a real start-up reads is shorter than this; up to here the
// reader must see the whole file.
constexpr std::size_t wholeFileSize = 4096;

// An anonymous in-memory file, rewritten for each input: no disk traffic.
class MemoryFile {
  public:
    MemoryFile() : fd_(memfd_create("zelvo-settings", MFD_CLOEXEC)) {
        FUZZ_REQUIRE(fd_ >= 0);
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const std::string& write(const std::uint8_t* data, std::size_t size) {
        FUZZ_REQUIRE(ftruncate(fd_, 0) == 0);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            FUZZ_REQUIRE(n > 0);
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }

  private:
    int fd_;
    std::string path_;
};

void checkItem(std::string_view original) {
    // A leading byte order mark is no part of the text.
    std::string_view text = original;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t start = 0;
    while (start < text.size() && (isBlank(text[start]) || isLineEnd(text[start])))
        ++start;

    std::string item = "untouched";
    const bool found = zelvo::firstSettingsItem(original, item);
    FUZZ_REQUIRE(found == (start < text.size()));
    if (!found) return;

    FUZZ_REQUIRE(item.find_first_of("\r\n") == std::string::npos);
    // The item is the run of text it came from, and that run ends where an
    // item must end.
    std::size_t end = 0;
    if (text[start] == '"') {
        FUZZ_REQUIRE(text.substr(start + 1, item.size()) == item);
        FUZZ_REQUIRE(item.find('"') == std::string::npos);
        end = start + 1 + item.size();
        FUZZ_REQUIRE(end == text.size() || text[end] == '"' || isLineEnd(text[end]));
        return;
    }
    FUZZ_REQUIRE(text.substr(start, item.size()) == item);
    FUZZ_REQUIRE(item.find(',') == std::string::npos);
    FUZZ_REQUIRE(item.empty() || (!isBlank(item.front()) && !isBlank(item.back())));
    end = start + item.size();
    while (end < text.size() && isBlank(text[end]))
        ++end;
    FUZZ_REQUIRE(end == text.size() || text[end] == ',' || isLineEnd(text[end]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkItem(text);

    static MemoryFile file;
    const std::string portName = zelvo::readPortName(file.write(data, size));
    FUZZ_REQUIRE(portName.find_first_of("\r\n") == std::string::npos);
    if (size <= wholeFileSize) {
        std::string item;
        FUZZ_REQUIRE(portName ==
                     (zelvo::firstSettingsItem(text, item) ? item : zelvo::defaultPortName));
    }
    return 0;
}
