// Safe replacement of a file: write a fresh file, flush it, rename it into place.
#include "system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

// The folder part of name ("." for a bare file name), for flushing the rename.
static std::string FolderOf(const std::string& name)
{
    std::string::size_type slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return name.substr(0, slash);
}

// Creates a new, empty file beside name under a name nobody uses yet; O_EXCL makes
// the creation fail rather than open an existing file or follow a planted link.
static int CreateBeside(const std::string& name, std::string* temporaryName)
{
    static unsigned serial;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temporaryName = name + ".new-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        int fd = open(temporaryName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Writes all size bytes, going on after short writes and interruptions.
static int WriteAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int WriteFileSafely(const char* name, const void* data, std::size_t size)
{
    std::string target = name;
    std::string temporaryName;
    int fd = CreateBeside(target, &temporaryName);
    if (fd < 0)
        return -1;

    struct stat old;
    int failed = 0;
    if (lstat(name, &old) == 0 && S_ISREG(old.st_mode) && fchmod(fd, old.st_mode & 07777) != 0)
        failed = 1;
    if (!failed && WriteAll(fd, static_cast<const char*>(data), size) != 0)
        failed = 1;
    if (!failed && fsync(fd) != 0)
        failed = 1;
    if (close(fd) != 0)
        failed = 1;
    if (!failed && std::rename(temporaryName.c_str(), name) != 0)
        failed = 1;
    if (failed) {
        unlink(temporaryName.c_str());
        return -1;
    }

    // The rename itself reaches the disk only with its folder.
    int folder = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return 0;
}
