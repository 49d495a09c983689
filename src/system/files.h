// Files that other people may share or tamper with and that must never be left
// half-written: the score table.
//
// A file is opened by its path once for a whole load or save: the folder it lies
// in is opened then, and every later step (reading, locking, writing, renaming,
// cleaning up) works relative to that open folder, so nothing that changes the
// path afterwards can redirect any of them. On the way, a symbolic link in any
// part of the path is followed only when the user or root owns it; a link owned
// by anybody else is refused. Only a regular file is ever read or replaced: a
// FIFO, device, socket or directory is refused without blocking on it.
#pragma once

#include <cstddef>
#include <string>

// Reasons for a failure besides the system's own error numbers (which are positive
// errno values).
constexpr int FileNotRegular = -1;   // a FIFO, device or socket stands at the name
constexpr int FileForeignLink = -2;  // a symbolic link owned by another user
constexpr int FileBusy = -3;         // the lock stayed taken for the whole wait

// The player's home folder: HOME when it is absolute, else the user database's;
// empty when neither is known.
std::string PlayersHomeFolder();

// The reason in words: strerror's text for an errno value, our own for the above.
const char* FileErrorText(int error);

// A file opened by path for one load or one save.
struct SharedFile {
    int folder;        // the folder the file lies in, opened once; -1 when not open
    std::string name;  // the file's name in that folder, never a link
    int lock;          // the lock file held by LockSharedFile, or -1
    int ownLock;       // the file itself, locked when no lock file can be had, or -1
};

// Opens the folder of the file that path stands for: path itself, or where the
// user's or root's links lead. With createFolders set, missing folders on the way
// are created with mode 0700 (the player's own table). Returns 0, or the reason
// (ENOENT when a folder on the way is missing, FileForeignLink for a link owned by
// someone else); *file is always fit for CloseSharedFile.
int OpenSharedFile(const char* path, int createFolders, SharedFile* file);
// Releases the lock, if held, and closes the folder.
void CloseSharedFile(SharedFile* file);

// Reads at most limit bytes of the file into *text; what lies beyond is left
// unread. Returns 0, or the reason it could not: ENOENT when no file is there
// (text empty), EISDIR for a directory, any other error of opening or reading
// (text then holds what was read before it).
int ReadSharedFile(const SharedFile& file, std::size_t limit, std::string* text);

// Takes an exclusive lock for one read-change-write cycle of the file, waiting at
// most waitMilliseconds for another process to release it. The lock is held on
// "<file>.lock" beside the file, created on first use and left in place: the file
// itself is replaced by most writes and cannot carry a lock across them. The lock
// file has the file's group, and read and write permission for exactly those
// classes (owner, group, others) that may write the file, whatever the umask, so
// only those who may write the file can hold its lock; its owner mends it where an
// earlier save left it otherwise. Where no lock file exists and none can be created
// (a folder the user may not write), the file itself is locked for a save in
// place. Returns 0, or the reason (FileBusy when the wait ran out).
int LockSharedFile(SharedFile* file, int waitMilliseconds);

// Replaces the file with the size bytes at data, all or nothing. The bytes go to a
// new file created beside it under a unique name (never through an existing
// name), are flushed to the disk, and the new file is then renamed over the old
// one. The new file keeps the group and the permission bits of the file it
// replaces, or gets 0666 filtered by the umask when there was none; it is never
// more widely readable than the old one, not even for a moment. Where the folder
// allows no new file or no rename, or the new file cannot have the old one's
// group, a file the user may write is written in place instead: the bytes at its
// start, cut to their length, flushed (this needs LockSharedFile's lock, which
// then covers the file itself). Termination signals that arrive during the write
// are held until it is done. New files left behind by earlier writes whose
// process no longer exists are removed first. Returns 0 on success; on any failure
// (full disk, no permission, file size limit, refused name) the new file is
// removed, the old one stays as it was, and the reason is returned.
int WriteSharedFile(const SharedFile& file, const void* data, std::size_t size);

// Called by WriteSharedFile before it writes anything, when set: the tests change
// the path under a save held here.
extern void (*BeforeSharedFileWritten)();
