// Shared files read and replaced with care: links only of the user's own, regular
// files only, never blocking, a lock beside the file, a fresh file renamed into
// place.
#include "system/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/system.h"

// How many links in a row are followed before the name counts as a loop.
constexpr int MostLinksFollowed = 8;
// How often a taken lock is tried again while waiting for it.
constexpr long LockRetryNanoseconds = 10'000'000;

const char* FileErrorText(int error)
{
    switch (error) {
    case FileNotRegular:
        return "not a plain file";
    case FileForeignLink:
        return "a link owned by another user";
    case FileBusy:
        return "another game kept the file locked";
    default:
        return std::strerror(error);
    }
}

// The folder part of name ("." for a bare file name).
static std::string FolderOf(const std::string& name)
{
    std::string::size_type slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return name.substr(0, slash);
}

// The last part of name, after its folder.
static std::string BaseOf(const std::string& name)
{
    std::string::size_type slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Where the link at path leads, read into a buffer that grows until the target fits:
// a target is rarely long, and a buffer of the longest path on the stack would make
// every call below it reach deeper (and keep those stack pages resident).
static int ReadLink(const std::string& path, std::string* target)
{
    for (std::size_t size = 256;; size *= 2) {
        target->resize(size);
        const ssize_t length = readlink(path.c_str(), target->data(), size);
        if (length < 0)
            return errno;
        if (static_cast<std::size_t>(length) < size) {
            target->resize(static_cast<std::size_t>(length));
            return 0;
        }
        if (size >= PATH_MAX)
            return ENAMETOOLONG;
    }
}

// Finds the file that name stands for: name itself, or where the links owned by
// the user or by root that start at name lead. A name with nothing behind it (or a
// link to nothing) stands for the file that would be created there. Returns 0 and
// the file's path, or the reason it cannot be used.
static int ResolveFile(const std::string& name, std::string* file)
{
    std::string path = name;
    for (int followed = 0; followed <= MostLinksFollowed; ++followed) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT)
                return errno;
            *file = path;
            return 0;
        }
        if (!S_ISLNK(status.st_mode)) {
            *file = path;
            return 0;
        }
        if (status.st_uid != geteuid() && status.st_uid != 0)
            return FileForeignLink;
        std::string target;
        const int error = ReadLink(path, &target);
        if (error != 0)
            return error;
        path = target[0] == '/' ? target : FolderOf(path) + "/" + target;
    }
    return ELOOP;
}

// Why a file of this kind is neither read nor replaced; 0 for a regular file.
static int IrregularReason(mode_t mode)
{
    if (S_ISREG(mode))
        return 0;
    return S_ISDIR(mode) ? EISDIR : FileNotRegular;
}

// Opens file (already resolved, so no link is followed any more) for reading,
// without blocking and without taking it as a controlling terminal, and makes sure
// it is a regular file. Returns the descriptor, or -1 with the reason in *error.
static int OpenForReading(const std::string& file, int* error)
{
    struct stat status;
    if (lstat(file.c_str(), &status) != 0) {
        *error = errno;
        return -1;
    }
    // Looking first keeps a FIFO or device from ever being opened.
    *error = IrregularReason(status.st_mode);
    if (*error != 0)
        return -1;
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // The name may have been swapped for something else since it was looked at.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = FileNotRegular;
        close(fd);
        return -1;
    }
    return fd;
}

int ReadFileSafely(const char* name, std::size_t limit, std::string* text)
{
    text->clear();
    std::string file;
    int error = ResolveFile(name, &file);
    if (error != 0)
        return error;
    int fd = OpenForReading(file, &error);
    if (fd < 0)
        return error;

    // In small pieces, so that only what the file holds is ever written: a buffer of
    // the whole limit would be touched, and stay resident, for a file of a few lines
    // (a score file holds a few hundred bytes).
    char piece[512];
    while (text->size() < limit) {
        ssize_t got = read(fd, piece, std::min(sizeof piece, limit - text->size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0)
            break;
        text->append(piece, static_cast<std::size_t>(got));
    }
    close(fd);
    return error;
}

int LockFileFor(const char* name, int waitMilliseconds, int* lock)
{
    std::string file;
    int error = ResolveFile(name, &file);
    if (error != 0)
        return error;
    // Nothing is created beside a FIFO, a device or a directory.
    struct stat status;
    if (lstat(file.c_str(), &status) == 0 && IrregularReason(status.st_mode) != 0)
        return IrregularReason(status.st_mode);
    const std::string lockName = file + ".lock";
    int fd =
        open(lockName.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return FileNotRegular;
    }

    const struct timespec retry = {0, LockRetryNanoseconds};
    long waited = 0;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            *lock = fd;
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = errno;
            break;
        }
        if (waited >= static_cast<long>(waitMilliseconds) * 1'000'000) {
            error = FileBusy;
            break;
        }
        nanosleep(&retry, nullptr);
        waited += LockRetryNanoseconds;
    }
    close(fd);
    return error;
}

void UnlockFile(int lock)
{
    // Closing the only descriptor of the lock file releases the lock.
    close(lock);
}

// The prefix of the names of new files written beside file.
static std::string NewFilePrefix(const std::string& file)
{
    return BaseOf(file) + ".new-";
}

// Removes the new files beside file ("<file>.new-PID-N") that a write left behind
// when its process was killed before the rename: those whose process is gone.
static void RemoveLeftovers(const std::string& file)
{
    const std::string folderName = FolderOf(file);
    const std::string prefix = NewFilePrefix(file);
    DIR* folder = opendir(folderName.c_str());
    if (folder == nullptr)
        return;
    for (struct dirent* item = readdir(folder); item != nullptr; item = readdir(folder)) {
        if (std::strncmp(item->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        char* end = nullptr;
        long pid = std::strtol(item->d_name + prefix.size(), &end, 10);
        if (end == item->d_name + prefix.size() || *end != '-' || pid <= 0 || pid > INT_MAX)
            continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            unlinkat(dirfd(folder), item->d_name, 0);
    }
    closedir(folder);
}

// Creates a new, empty file beside file under a name nobody uses yet; O_EXCL makes
// the creation fail rather than open an existing file or follow a planted link.
static int CreateBeside(const std::string& file, mode_t mode, std::string* newName, int* error)
{
    static unsigned serial;
    const std::string prefix = FolderOf(file) + "/" + NewFilePrefix(file) + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        *newName = prefix + std::to_string(++serial);
        int fd = open(newName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    *error = errno;
    return -1;
}

// Writes all size bytes, going on after short writes and interruptions. Returns 0
// or the reason.
static int WriteAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Writes the bytes into the new file fd, sets its permission bits and renames it
// over file. Returns 0 or the reason; the descriptor is closed either way.
static int FillAndRename(int fd, const std::string& newName, const std::string& file, mode_t mode,
                         const void* data, std::size_t size)
{
    // The creation left the bits narrower by the umask; the old file's are restored.
    int error = fchmod(fd, mode) != 0 ? errno : 0;
    if (error == 0)
        error = WriteAll(fd, static_cast<const char*>(data), size);
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(newName.c_str(), file.c_str()) != 0)
        error = errno;
    return error;
}

int WriteFileSafely(const char* name, const void* data, std::size_t size)
{
    std::string file;
    int error = ResolveFile(name, &file);
    if (error != 0)
        return error;

    // Kept: the permission bits of the file replaced; new: 0666 less the umask.
    mode_t mode = 0666;
    int replacing = 0;
    struct stat old;
    if (lstat(file.c_str(), &old) == 0) {
        if (IrregularReason(old.st_mode) != 0)
            return IrregularReason(old.st_mode);
        mode = old.st_mode & 0777;
        replacing = 1;
    } else if (errno != ENOENT) {
        return errno;
    }

    RemoveLeftovers(file);
    HoldEndingSignals();
    std::string newName;
    int fd = CreateBeside(file, mode, &newName, &error);
    if (fd >= 0) {
        if (!replacing) {
            // Without a file to copy from, the creation's own bits are the ones.
            struct stat created;
            mode = fstat(fd, &created) == 0 ? created.st_mode & 0777 : 0600;
        }
        error = FillAndRename(fd, newName, file, mode, data, size);
        if (error != 0)
            unlink(newName.c_str());
    }
    ReleaseEndingSignals();
    if (error != 0)
        return error;

    // The rename itself reaches the disk only with its folder.
    int folder = open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return 0;
}
