#include "output_file.h"

#include "stop_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>

namespace zelvo::record {

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Sticky and writable by all, as /tmp: others can put names there that we may not remove.
bool sharedFolder(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
}

std::string randomTag() {
    static std::mt19937 generator{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    std::string tag;
    for (int i = 0; i < 8; ++i)
        tag += letters[pick(generator)];
    return tag;
}

} // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(false);
}

bool OutputFile::fail(const std::string& why) {
    error_ = "cannot write " + name_ + ": " + why;
    return false;
}

bool OutputFile::failErrno(int error) {
    const std::string folder = folderOf(finalPath_.empty() ? name_ : finalPath_);
    if (error == ENOENT) return fail("the folder " + folder + " does not exist");
    if (error == ENOTDIR) return fail(folder + " is not a folder");
    if (error == EACCES || error == EPERM || error == EROFS)
        return fail("no permission to write in " + folder + " (" + std::strerror(error) + ")");
    return fail(std::strerror(error));
}

bool OutputFile::open(const std::optional<std::string>& path, bool append) {
    if (!path) {
        name_ = "standard output";
        useDescriptor(STDOUT_FILENO);
        return true;
    }
    name_ = *path;
    struct stat target {};
    const bool reached = ::stat(path->c_str(), &target) == 0;
    const int reachError = reached ? 0 : errno;
    // /dev/stdout, /dev/stderr and the like: the descriptor we were given
    // (with its offset and append mode), never a new file in its place.
    for (const int given : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        if (reached && ::fstat(given, &stream) == 0 && sameFile(target, stream)) {
            useDescriptor(given);
            return true;
        }
    }
    struct stat entry {};
    if (::lstat(path->c_str(), &entry) != 0) {
        if (errno != ENOENT) return failErrno(errno);
        return append ? openAppend(*path, false) : openFresh(*path, nullptr);
    }
    if (S_ISDIR(entry.st_mode)) return fail("it is a folder");
    if (S_ISLNK(entry.st_mode)) {
        if (sharedFolder(folderOf(*path)))
            return fail("it is a symbolic link in a shared folder (sticky, and writable by all), "
                        "where anyone may have put it; name the file itself");
        if (!reached) return fail(std::string("it is a symbolic link that leads nowhere (") +
                                  std::strerror(reachError) + ")");
        if (S_ISDIR(target.st_mode)) return fail("it leads to a folder");
        if (!S_ISREG(target.st_mode)) return openStream(*path);
        if (append) return openAppend(*path, true);
        char* resolved = ::realpath(path->c_str(), nullptr);
        if (!resolved) return failErrno(errno);
        const std::string real = resolved;
        std::free(resolved);
        return openFresh(real, &target);
    }
    if (!S_ISREG(entry.st_mode)) return openStream(*path);
    return append ? openAppend(*path, false) : openFresh(*path, &entry);
}

void OutputFile::useDescriptor(int fd) {
    fd_ = fd;
    kind_ = Kind::Stream;
    struct stat st {};
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (regular_) complete_ = ::lseek(fd_, 0, SEEK_CUR);
}

bool OutputFile::openStream(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return fail("it is a socket; records go to files, FIFOs and devices");
    bool told = false;
    while (true) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) break;
        if (errno != ENXIO || !S_ISFIFO(st.st_mode)) return failErrno(errno);
        if (!told && notice_) notice_("waiting for a reader of the FIFO " + name_);
        told = true;
        if (stop::waitFor(0.05)) {
            stopped_ = true;
            return false;
        }
    }
    ownFd_ = true;
    kind_ = Kind::Stream;
    return true;
}

bool OutputFile::openFresh(const std::string& path, const struct stat* existing) {
    finalPath_ = path;
    const std::string folder = folderOf(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        freshPath_ = folder + "/." + baseOf(path) + "." + randomTag();
        fd_ = ::open(freshPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        freshPath_.clear();
        return failErrno(errno);
    }
    ownFd_ = true;
    regular_ = true;
    kind_ = Kind::Fresh;
    replaces_ = existing != nullptr;
    // A file written anew keeps the permissions its owner gave it.
    if (existing) ::fchmod(fd_, existing->st_mode & 0777);
    return true;
}

bool OutputFile::openAppend(const std::string& path, bool followLink) {
    finalPath_ = path;
    fd_ = ::open(path.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW),
                 0666);
    if (fd_ < 0) return failErrno(errno);
    ownFd_ = true;
    struct stat st {};
    ::fstat(fd_, &st);
    if (!S_ISREG(st.st_mode)) {
        // It changed under us into something else: write to it as it is now.
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        kind_ = Kind::Stream;
        return true;
    }
    regular_ = true;
    kind_ = Kind::Append;
    startSize_ = complete_ = st.st_size;
    return true;
}

bool OutputFile::write(const std::string& text) {
    if (!ok()) return false;
    const bool wrote = kind_ == Kind::Stream && !regular_ ? writeStream(text) : writeFile(text);
    if (wrote && regular_) {
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        complete_ = at >= 0 ? at : complete_ + off_t(text.size());
    }
    return wrote;
}

bool OutputFile::writeFile(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd_, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const int error = wrote < 0 ? errno : ENOSPC;
            if (error == EPIPE) {
                readerGone_ = true;
                return false;
            }
            cutBack();
            return fail(std::strerror(error));
        }
        done += std::size_t(wrote);
    }
    return true;
}

bool OutputFile::writeStream(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // A record measured is written while the reader takes it; only a
        // wait for room lets a stop signal in.
        pollfd ready{fd_, POLLOUT, 0};
        if (::poll(&ready, 1, 0) == 0 && stop::pollFor(&ready, 1, -1) < 0) {
            if (errno == EINTR) {
                stopped_ = true;
                return false;
            }
            return fail(std::strerror(errno));
        }
        // After POLLOUT a pipe takes PIPE_BUF bytes without waiting, even when
        // the descriptor, shared with whoever started us, is blocking.
        const std::size_t chunk = std::min<std::size_t>(text.size() - done, PIPE_BUF);
        const ssize_t wrote = ::write(fd_, text.data() + done, chunk);
        if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (wrote <= 0) {
            if (wrote < 0 && errno == EPIPE) {
                readerGone_ = true;
                return false;
            }
            return fail(std::strerror(wrote < 0 ? errno : ENOSPC));
        }
        done += std::size_t(wrote);
    }
    return true;
}

void OutputFile::cutBack() {
    if (regular_ && ::ftruncate(fd_, complete_) == 0) ::lseek(fd_, complete_, SEEK_SET);
}

bool OutputFile::commit() {
    if (kind_ != Kind::Fresh || committed_ || fd_ < 0) return true;
    if (!ok()) return false;
    ::fdatasync(fd_);
    if (::rename(freshPath_.c_str(), finalPath_.c_str()) != 0) return failErrno(errno);
    committed_ = true;
    freshPath_.clear();
    return true;
}

bool OutputFile::close(bool success) {
    if (kind_ == Kind::Fresh && !committed_) {
        if (success && !replaces_ && ok()) commit();
        if (!freshPath_.empty()) {
            ::unlink(freshPath_.c_str());
            freshPath_.clear();
        }
    }
    bool closed = true;
    if (ownFd_ && fd_ >= 0) closed = ::close(fd_) == 0 || errno == EINTR;
    const int error = errno;
    fd_ = -1;
    ownFd_ = false;
    if (!closed && success && error_.empty()) return fail(std::strerror(error));
    return error_.empty() || !success;
}

} // namespace zelvo::record
