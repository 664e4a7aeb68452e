/*
 * Files are read, replaced and created with plain POSIX calls, and errno is taken before a
 * clean-up call can overwrite it. New content goes to a separate name first: replace_file renames
 * that over the target once the bytes are flushed, while write_temporary_file gives it to a
 * TemporaryFile, whose destructor deletes it. The functions share no state.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/detail/posix_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

char path_separator() { return '/'; }

Result<> create_directories(const std::string& path) {
    // Each prefix that ends before a separator, then the whole path.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        // For "/a/b" this lets through i = 2 ("/a") and i = 4 ("/a/b"). Starting at 1 skips the
        // empty prefix before a leading slash; an empty path makes nothing and succeeds.
        if (i < path.size() && path[i] != '/') continue;
        const std::string prefix = path.substr(0, i);
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        const int saved = errno;
        struct stat st {};
        // stat follows links, so a link to a folder passes; a plain file in the way is reported as
        // EEXIST, from `saved`, as stat may change errno.
        if (saved == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return os_error(static_cast<unsigned long>(saved));
    }
    return {};
}

bool entry_exists(const std::string& path) {
    struct stat st {};
    // A link whose target is gone counts as missing.
    return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_file(const std::string& path) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return last_os_error();
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<> replace_file(const std::string& path, std::string_view bytes) {
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        // The user's alone: the configuration may hold a password in its address.
        Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (file.get() < 0) return last_os_error();
        Result<> written = write_all(file.get(), bytes);
        // Flushed before the rename, so the final name does not come to stand for bytes still
        // unwritten.
        if (written.ok() && ::fsync(file.get()) != 0) written = last_os_error();
        if (!written.ok()) {
            ::unlink(temporary.c_str());
            return written;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        Error error = last_os_error();
        ::unlink(temporary.c_str());
        return error;
    }
    return {};
}

TemporaryFile::~TemporaryFile() { ::unlink(path_.c_str()); }

Result<std::unique_ptr<TemporaryFile>> write_temporary_file(std::string_view stem, std::string_view extension,
                                                            std::string_view bytes) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string path = tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp";
    // With stem "note" and extension ".txt" this ends in "/note-XXXXXX.txt"; mkstemps fills in the
    // six X in place and needs the suffix length, here 4, to find them.
    path.append("/").append(stem).append("-XXXXXX").append(extension);
    // mkstemps creates the file exclusively, so nothing planted is opened.
    Fd file(::mkstemps(path.data(), static_cast<int>(extension.size())));
    if (file.get() < 0) return last_os_error();
    auto owned = std::make_unique<TemporaryFile>(path);
    // `owned` already holds the final name, so returning here deletes the partly written file.
    if (auto written = write_all(file.get(), bytes); !written.ok()) return written.error();
    return owned;
}

}  // namespace ostrel::platform
