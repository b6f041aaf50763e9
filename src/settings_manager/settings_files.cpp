#include "settings_manager/settings_files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyr::settings {

namespace fs = std::filesystem;
using shell::Err;

namespace {

std::string os_error(int err) {
    char buf[256];
    const char* msg = strerror_r(err, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

shell::Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(os_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

shell::Result<std::string> DiskFiles::read(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(os_error(errno));
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return Err(os_error(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool DiskFiles::exists(const fs::path& dir) {
    struct stat st{};
    return ::stat(dir.c_str(), &st) == 0;
}

shell::Status DiskFiles::create_directories(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Err(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    return {};
}

shell::Status DiskFiles::write_atomically(const fs::path& file, std::string_view bytes) {
    fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::string tmp = (dir / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return Err(os_error(errno));
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return shell::Status(Err(os_error(err)));
    };
    if (auto st = write_all(fd, bytes); !st) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return st;
    }
    if (::fchmod(fd, 0644) != 0) return abandon(errno);
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Err(os_error(err));
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Err(os_error(err));
    }
    // Make the rename itself durable; a failure here loses nothing written.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::shared_ptr<SettingsFiles> disk_files() { return std::make_shared<DiskFiles>(); }

}  // namespace vyr::settings
