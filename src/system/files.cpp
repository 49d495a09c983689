// Shared files read and replaced with care: the folder opened once, links only of
// the user's own, regular files only, never blocking, a lock beside the file, a
// fresh file renamed into place or, where the folder forbids that, a write in place.
#include "system/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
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
#include <vector>

#include "system/system.h"

// How many links along one path are followed before the path counts as a loop
// (the kernel's own limit).
constexpr int MostLinksFollowed = 40;
// How often a taken lock is tried again while waiting for it.
constexpr long LockRetryNanoseconds = 10'000'000;

void (*BeforeSharedFileWritten)();

std::string PlayersHomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    const struct passwd* user = getpwuid(getuid());
    return user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/' ? user->pw_dir : "";
}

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

// Adds the parts of path to the parts still to walk, which are taken from the back:
// the first part of path ends up last. Empty parts (from "//" or a final "/") drop.
static void AddParts(const std::string& path, std::vector<std::string>* parts)
{
    std::vector<std::string> found;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            found.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    parts->insert(parts->end(), found.rbegin(), found.rend());
}

// Where the link name in folder leads, read into a buffer that grows until the
// target fits: a target is rarely long, and a buffer of the longest path on the
// stack would make every call below it reach deeper (and keep those stack pages
// resident).
static int ReadLink(int folder, const std::string& name, std::string* target)
{
    for (std::size_t size = 256;; size *= 2) {
        target->resize(size);
        const ssize_t length = readlinkat(folder, name.c_str(), target->data(), size);
        if (length < 0)
            return errno;
        if (static_cast<std::size_t>(length) < size) {
            target->resize(static_cast<std::size_t>(length));
            return target->empty() ? ENOENT : 0;
        }
        if (size >= PATH_MAX)
            return ENAMETOOLONG;
    }
}

// Opens a folder only to find files in it: search permission is all it needs.
static int OpenFolder(int folder, const char* name)
{
    return openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Follows the link name in *folder, owned by the user or root: its target's parts
// are walked next, from the root for an absolute target. Returns 0 or the reason.
static int FollowLink(const struct stat& link, const std::string& name, int* folder,
                      std::vector<std::string>* parts)
{
    if (link.st_uid != geteuid() && link.st_uid != 0)
        return FileForeignLink;
    std::string target;
    const int error = ReadLink(*folder, name, &target);
    if (error != 0)
        return error;
    AddParts(target, parts);
    if (target[0] == '/') {
        close(*folder);
        *folder = OpenFolder(AT_FDCWD, "/");
        if (*folder < 0)
            return errno;
    }
    return 0;
}

// Walks path part by part from the root or the current folder, each folder opened
// relative to the one before and never through a link; links are followed by
// reading them (FollowLink). Returns 0 with the last folder and the file's name
// there, or the reason.
static int WalkPath(const char* path, int createFolders, int* folder, std::string* name)
{
    std::vector<std::string> parts;
    AddParts(path, &parts);
    *folder = OpenFolder(AT_FDCWD, path[0] == '/' ? "/" : ".");
    if (*folder < 0)
        return errno;
    int followed = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.back());
        parts.pop_back();
        struct stat status;
        const int present = fstatat(*folder, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (!present && errno != ENOENT)
            return errno;
        if (present && S_ISLNK(status.st_mode)) {
            if (++followed > MostLinksFollowed)
                return ELOOP;
            const int error = FollowLink(status, part, folder, &parts);
            if (error != 0)
                return error;
            continue;
        }
        if (parts.empty()) {
            *name = part;
            return 0;
        }
        if (!present) {
            if (!createFolders)
                return ENOENT;
            if (mkdirat(*folder, part.c_str(), 0700) != 0 && errno != EEXIST)
                return errno;
        }
        // Swapped for a link since it was looked at, it is refused here (ELOOP or
        // ENOTDIR), never followed.
        const int next = OpenFolder(*folder, part.c_str());
        if (next < 0)
            return errno;
        close(*folder);
        *folder = next;
    }
    // Nothing but slashes: the root folder itself.
    return EISDIR;
}

int OpenSharedFile(const char* path, int createFolders, SharedFile* file)
{
    file->lock = -1;
    file->ownLock = -1;
    file->name.clear();
    const int error = WalkPath(path, createFolders, &file->folder, &file->name);
    if (error != 0 && file->folder >= 0) {
        close(file->folder);
        file->folder = -1;
    }
    return error;
}

void CloseSharedFile(SharedFile* file)
{
    // Closing the only descriptor of a locked file releases its lock.
    for (int* fd : {&file->lock, &file->ownLock, &file->folder}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Why a file of this kind is neither read nor replaced; 0 for a regular file.
static int IrregularReason(mode_t mode)
{
    if (S_ISREG(mode))
        return 0;
    return S_ISDIR(mode) ? EISDIR : FileNotRegular;
}

// Looks at the file without following a link: 0 with *there set when it is a
// regular file, 0 with *there clear when nothing is there, else the reason.
static int LookAt(const SharedFile& file, struct stat* status, int* there)
{
    *there = fstatat(file.folder, file.name.c_str(), status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!*there)
        return errno == ENOENT ? 0 : errno;
    return IrregularReason(status->st_mode);
}

// Opens the file with flags (besides those that keep it from blocking, from
// following a link and from becoming the controlling terminal) and makes sure it
// is a regular file. Returns the descriptor, or -1 with the reason in *error.
static int OpenRegular(const SharedFile& file, int flags, int* error)
{
    struct stat status;
    int there;
    // Looking first keeps a FIFO or device from ever being opened.
    *error = LookAt(file, &status, &there);
    if (*error == 0 && !there)
        *error = ENOENT;
    if (*error != 0)
        return -1;
    int fd = openat(file.folder, file.name.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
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

int ReadSharedFile(const SharedFile& file, std::size_t limit, std::string* text)
{
    text->clear();
    int error;
    int fd = OpenRegular(file, O_RDONLY, &error);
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

// Takes an exclusive flock on fd, trying again until waitMilliseconds have passed.
// Returns 0, FileBusy, or the reason.
static int WaitForLock(int fd, int waitMilliseconds)
{
    const struct timespec retry = {0, LockRetryNanoseconds};
    long waited = 0;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return errno;
        if (waited >= static_cast<long>(waitMilliseconds) * 1'000'000)
            return FileBusy;
        nanosleep(&retry, nullptr);
        waited += LockRetryNanoseconds;
    }
}

// The lock file's permission bits for a file of this mode: read and write for each
// class that may write the file, and always for the owner, who mends it.
static mode_t LockModeFor(mode_t fileMode)
{
    mode_t mode = S_IRUSR | S_IWUSR;
    if (fileMode & S_IWGRP)
        mode |= S_IRGRP | S_IWGRP;
    if (fileMode & S_IWOTH)
        mode |= S_IROTH | S_IWOTH;
    return mode;
}

// Gives the lock file fd, owned by the user, the file's group and the bits for
// its mode. A group the user cannot give leaves the lock as it is: its group's
// members then cannot open it, and their saves fail and say so.
static void MendLock(int fd, const struct stat& file)
{
    struct stat lock;
    if (fstat(fd, &lock) != 0 || lock.st_uid != geteuid())
        return;
    if (lock.st_gid != file.st_gid && fchown(fd, static_cast<uid_t>(-1), file.st_gid) != 0)
        return;
    const mode_t wanted = LockModeFor(file.st_mode);
    if ((lock.st_mode & 07777) != wanted)
        fchmod(fd, wanted);
}

// Locks the file itself, for a save in place. Returns 0, or the reason; *retry set
// when a lock file appeared meanwhile, which must be taken instead.
static int LockFileItself(SharedFile* file, const std::string& lockName, int waitMilliseconds, int* retry)
{
    *retry = 0;
    int error;
    int fd = OpenRegular(*file, O_RDONLY, &error);
    if (fd < 0)
        return error;
    error = WaitForLock(fd, waitMilliseconds);
    if (error != 0) {
        close(fd);
        return error;
    }
    // A save that created the lock file meanwhile also waits for this lock, but it
    // may have had it first and renamed a new file over the one locked here.
    struct stat lockFile, locked, named;
    if (fstatat(file->folder, lockName.c_str(), &lockFile, AT_SYMLINK_NOFOLLOW) == 0 ||
        fstat(fd, &locked) != 0 ||
        fstatat(file->folder, file->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        locked.st_ino != named.st_ino || locked.st_dev != named.st_dev) {
        close(fd);
        *retry = 1;
        return 0;
    }
    file->ownLock = fd;
    return 0;
}

// Opens the lock file, creating it when missing. Returns the descriptor with
// *created set when this call made it, or -1 with the reason.
static int OpenLockFile(const SharedFile& file, const std::string& lockName, const struct stat* table,
                        int* created, int* error)
{
    constexpr int Flags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *created = 0;
        int fd = openat(file.folder, lockName.c_str(), Flags);
        if (fd >= 0 || errno != ENOENT) {
            *error = errno;
            return fd;
        }
        // Beside a table, narrow until MendLock gives it its group and bits; beside
        // none, as the table will be created.
        fd = openat(file.folder, lockName.c_str(), Flags | O_CREAT | O_EXCL, table != nullptr ? 0600 : 0666);
        if (fd >= 0) {
            *created = 1;
            return fd;
        }
        if (errno != EEXIST) {
            *error = errno;
            return -1;
        }
    }
    *error = EEXIST;
    return -1;
}

int LockSharedFile(SharedFile* file, int waitMilliseconds)
{
    const std::string lockName = file->name + ".lock";
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat table;
        int there;
        int error = LookAt(*file, &table, &there);
        if (error != 0)
            return error;
        int created;
        int fd = OpenLockFile(*file, lockName, there ? &table : nullptr, &created, &error);
        if (fd < 0) {
            // A folder the user may not write holds no lock file: the table there
            // can only be written in place, under its own lock.
            if (there && (error == EACCES || error == EPERM || error == EROFS)) {
                int retry;
                error = LockFileItself(file, lockName, waitMilliseconds, &retry);
                if (retry)
                    continue;
            }
            return error;
        }
        struct stat status;
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            close(fd);
            return FileNotRegular;
        }
        if (there)
            MendLock(fd, table);
        error = WaitForLock(fd, waitMilliseconds);
        if (error != 0) {
            close(fd);
            return error;
        }
        file->lock = fd;
        // A save in place that began before this lock file existed holds the
        // table's own lock: it is waited for too.
        if (created && there) {
            int fileItself = OpenRegular(*file, O_RDONLY, &error);
            if (fileItself >= 0) {
                WaitForLock(fileItself, waitMilliseconds);
                close(fileItself);
            }
        }
        return 0;
    }
    return FileBusy;
}

// The prefix of the names of new files written beside the file.
static std::string NewFilePrefix(const SharedFile& file)
{
    return file.name + ".new-";
}

// Removes the new files beside the file ("<file>.new-PID-N") that a write left
// behind when its process was killed before the rename: those whose process is
// gone.
static void RemoveLeftovers(const SharedFile& file)
{
    const std::string prefix = NewFilePrefix(file);
    const int listed = openat(file.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR* folder = fdopendir(listed);
    if (folder == nullptr) {
        close(listed);
        return;
    }
    for (struct dirent* item = readdir(folder); item != nullptr; item = readdir(folder)) {
        if (std::strncmp(item->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        char* end = nullptr;
        long pid = std::strtol(item->d_name + prefix.size(), &end, 10);
        if (end == item->d_name + prefix.size() || *end != '-' || pid <= 0 || pid > INT_MAX)
            continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            unlinkat(file.folder, item->d_name, 0);
    }
    closedir(folder);
}

// Creates a new, empty file beside the file under a name nobody uses yet; O_EXCL
// makes the creation fail rather than open an existing file or follow a planted
// link.
static int CreateBeside(const SharedFile& file, mode_t mode, std::string* newName, int* error)
{
    static unsigned serial;
    const std::string prefix = NewFilePrefix(file) + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        *newName = prefix + std::to_string(++serial);
        int fd =
            openat(file.folder, newName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    *error = errno;
    return -1;
}

// Writes all size bytes from offset 0, going on after short writes and
// interruptions. Returns 0 or the reason.
static int WriteAll(int fd, const char* bytes, std::size_t size)
{
    off_t at = 0;
    while (static_cast<std::size_t>(at) < size) {
        ssize_t written = pwrite(fd, bytes + at, size - static_cast<std::size_t>(at), at);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        at += written;
    }
    return 0;
}

// Whether a failure means the folder, not the disk, forbids a new file or the
// rename: a file the user may write is then written in place.
static int FolderForbids(int error)
{
    return error == EACCES || error == EPERM;
}

// Writes the bytes into a new file beside the file and renames it over the file;
// old is the file replaced, or null. Returns 0 or the reason; *inPlace set when the
// folder forbids this way (or the new file cannot have old's group) and the file
// should be written in place instead. The new file never stays behind.
static int ReplaceBeside(const SharedFile& file, const struct stat* old, const void* data, std::size_t size,
                         int* inPlace)
{
    *inPlace = 0;
    std::string newName;
    int error = 0;
    // Beside an old file, created narrow and widened to its bits once it has its
    // group; else 0666 less the umask.
    int fd = CreateBeside(file, old != nullptr ? 0600 : 0666, &newName, &error);
    if (fd < 0) {
        *inPlace = FolderForbids(error);
        return error;
    }
    if (old != nullptr) {
        struct stat created;
        if (fstat(fd, &created) != 0)
            error = errno;
        else if (created.st_gid != old->st_gid && fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
            error = errno;
            *inPlace = 1;
        }
        if (error == 0 && fchmod(fd, old->st_mode & 0777) != 0)
            error = errno;
    }
    if (error == 0)
        error = WriteAll(fd, static_cast<const char*>(data), size);
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && renameat(file.folder, newName.c_str(), file.folder, file.name.c_str()) != 0) {
        error = errno;
        *inPlace = FolderForbids(error);
    }
    if (error != 0)
        unlinkat(file.folder, newName.c_str(), 0);
    return error;
}

// Writes the bytes over the file's own contents: at its start, cut to their
// length, flushed. Returns 0 or the reason.
static int WriteInPlace(const SharedFile& file, const void* data, std::size_t size)
{
    int error;
    int fd = OpenRegular(file, O_WRONLY, &error);
    if (fd < 0)
        return error;
    error = WriteAll(fd, static_cast<const char*>(data), size);
    if (error == 0 && ftruncate(fd, static_cast<off_t>(size)) != 0)
        error = errno;
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

int WriteSharedFile(const SharedFile& file, const void* data, std::size_t size)
{
    if (BeforeSharedFileWritten != nullptr)
        BeforeSharedFileWritten();
    struct stat old;
    int replacing;
    int error = LookAt(file, &old, &replacing);
    if (error != 0)
        return error;

    RemoveLeftovers(file);
    HoldEndingSignals();
    int inPlace;
    error = ReplaceBeside(file, replacing ? &old : nullptr, data, size, &inPlace);
    const int renamed = error == 0;
    if (inPlace && replacing)
        error = WriteInPlace(file, data, size);
    ReleaseEndingSignals();

    // The rename itself reaches the disk only with its folder.
    if (renamed) {
        int folder = openat(file.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            fsync(folder);
            close(folder);
        }
    }
    return error;
}
