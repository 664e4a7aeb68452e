// The Linux stand-in for the roaming folder is the XDG config home.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/os_error.hpp"
#include "platform/posix/posix_fd.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

std::optional<std::string> roaming_app_data_folder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::string(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return std::string(home) + "/.config";
    return std::nullopt;
}

char path_separator() { return '/'; }

std::optional<Error> create_directories(const std::string& path) {
    // Each prefix that ends before a separator, then the whole path.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string prefix = path.substr(0, i);
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        const int saved = errno;
        struct stat st {};
        if (saved == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return os_error(static_cast<unsigned long>(saved));
    }
    return std::nullopt;
}

bool entry_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

FileRead read_file(const std::string& path) {
    FileRead result;
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        result.error = last_os_error();
        return result;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = last_os_error();
            return result;
        }
        if (n == 0) return result;
        result.bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<Error> replace_file(const std::string& path, std::string_view bytes) {
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (file.get() < 0) return last_os_error();
        std::optional<Error> error = write_all(file.get(), bytes);
        if (!error && ::fsync(file.get()) != 0) error = last_os_error();
        if (error) {
            ::unlink(temporary.c_str());
            return error;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        Error error = last_os_error();
        ::unlink(temporary.c_str());
        return error;
    }
    return std::nullopt;
}

TemporaryFile::~TemporaryFile() { ::unlink(path_.c_str()); }

std::unique_ptr<TemporaryFile> write_temporary_file(std::string_view stem, std::string_view extension,
                                                    std::string_view bytes, Error& error) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string path = tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp";
    path.append("/").append(stem).append("-XXXXXX").append(extension);
    // mkstemps creates the file exclusively, so nothing planted is opened.
    Fd file(::mkstemps(path.data(), static_cast<int>(extension.size())));
    if (file.get() < 0) {
        error = last_os_error();
        return nullptr;
    }
    auto owned = std::make_unique<TemporaryFile>(path);
    if (auto failed = write_all(file.get(), bytes)) {
        error = *failed;
        return nullptr;
    }
    return owned;
}

}  // namespace ostrel::platform
