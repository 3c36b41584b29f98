#include "dump_source_check.h"

#include "tk_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

// Enough to see a compression signature, a classic export's first line
// and whether the start of a file is text.
constexpr std::size_t head_size = 4096;

// A classic export's first line stands after three bytes (a kind byte and
// the character set's id); its header text is looked for a little further
// than that, so that no dump with an odd first line is judged by its bytes.
constexpr std::size_t classic_header_reach = 64;

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

bool starts_with(std::string_view head, std::string_view prefix)
{
    return head.substr(0, prefix.size()) == prefix;
}

// The compression whose signature the file starts with, and the program
// that undoes it; null when none.
struct compression {
    const char* name;
    const char* program;
};

const compression* compression_of(std::string_view head)
{
    static const compression gzip{"gzip", "gunzip"};
    static const compression bzip2{"bzip2", "bunzip2"};
    static const compression xz{"xz", "unxz"};
    static const compression zip{"zip", "unzip"};
    using namespace std::string_view_literals;
    if (starts_with(head, "\x1f\x8b"sv))
        return &gzip;
    // "BZh", the block size 1 to 9, then a block's or the end's magic.
    if (head.size() >= 10 && starts_with(head, "BZh"sv) && head[3] >= '1' && head[3] <= '9' &&
        (head.substr(4, 6) == "\x31\x41\x59\x26\x53\x59"sv || head.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"sv))
        return &bzip2;
    if (starts_with(head, "\xfd" "7zXZ\x00"sv))
        return &xz;
    // A local file header, or the end record of an empty archive.
    if (starts_with(head, "PK\x03\x04"sv) || starts_with(head, "PK\x05\x06"sv))
        return &zip;
    return nullptr;
}

// Text as a script or a note is: no control bytes other than the blanks
// and line ends (and ESC), or a UTF-16 byte-order mark. Both dump formats
// start with a control byte (a Data Pump dump with its version's major
// number, a classic one with its kind byte), so none passes for text.
bool is_text(std::string_view head)
{
    using namespace std::string_view_literals;
    if (starts_with(head, "\xff\xfe"sv) || starts_with(head, "\xfe\xff"sv))
        return true;
    for (char ch : head) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1b)
            continue;
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// Up to head_size bytes from the start of the file; the errno of a failed
// open or read, else 0.
int read_head(const std::string& path, std::string& head)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    head.assign(head_size, '\0');
    std::size_t have = 0;
    int error = 0;
    while (have < head_size) {
        const ssize_t n = ::read(fd, head.data() + have, head_size - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.resize(have);
    return error;
}

}  // namespace

std::string dump_source_problem(const std::string& path)
{
    if (tk_is_directory(path))
        return "Source is a directory, not a dump file: " + quoted(path);
    const int error = tk_file_read_error(path);
    if (error != 0) {
        if (error != ENOENT && error != ENOTDIR)
            return "Source file cannot be read: " + quoted(path) + ": " + std::strerror(error);
        std::string what = quoted(path);
        std::error_code failed;
        const std::filesystem::path target = std::filesystem::read_symlink(path, failed);
        if (!failed)
            what += " (a symbolic link to " + quoted(target.string()) + ", which does not exist)";
        return "Source file does not exist: " + what + "\nPlease verify the correct file name was given.";
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "Source file cannot be read: " + quoted(path) + ": " + std::strerror(errno);
    // A pipe or a device has no length to read a dump by.
    if (!S_ISREG(st.st_mode))
        return "Source is not a regular file, not a dump file: " + quoted(path);
    if (st.st_size == 0)
        return "Source file " + quoted(path) + " is empty";
    std::string head;
    if (const int failed = read_head(path, head); failed != 0)
        return "Source file cannot be read: " + quoted(path) + ": " + std::strerror(failed);
    if (head.substr(0, classic_header_reach).find("EXPORT:V") != std::string::npos)
        return {};
    if (const compression* c = compression_of(head))
        return "Source file " + quoted(path) + " is " + c->name + "-compressed: decompress it first (" + c->program +
               ")";
    if (is_text(head))
        return "Source file " + quoted(path) + " is a text file, not an Oracle export";
    return {};
}
