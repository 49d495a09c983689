// Files that other people may share or tamper with and that must never be left
// half-written: the score table.
//
// Every operation here takes a file name the same way. A symbolic link owned by
// the user or by root is followed (a link to a link too, a few deep), so a table
// a player linked on purpose is read and replaced where it really lives; a link
// owned by anybody else is neither followed nor replaced. Only a regular file is
// ever read or replaced: a FIFO, device, socket or directory is refused without
// blocking on it.
#pragma once

#include <cstddef>
#include <string>

// Reasons for a failure besides the system's own error numbers (which are positive
// errno values).
constexpr int FileNotRegular = -1;   // a FIFO, device or socket stands at the name
constexpr int FileForeignLink = -2;  // a symbolic link owned by another user
constexpr int FileBusy = -3;         // the lock stayed taken for the whole wait

// The reason in words: strerror's text for an errno value, our own for the above.
const char* FileErrorText(int error);

// Reads at most limit bytes of the file name stands for into *text; what lies
// beyond is left unread. Returns 0, or the reason it could not: ENOENT when no
// file is there (text empty), EISDIR for a directory, any other error of opening
// or reading (text then holds what was read before it).
int ReadFileSafely(const char* name, std::size_t limit, std::string* text);

// Takes an exclusive lock for one read-change-write cycle of the file name stands
// for, waiting at most waitMilliseconds for another process to release it. The
// lock is held on "<file>.lock" beside that file, created on first use with mode
// 0666 filtered by the umask and left in place: the file itself is replaced by
// every write and cannot carry a lock across it. Returns 0 and the lock's handle
// in *lock, or the reason (FileBusy when the wait ran out).
int LockFileFor(const char* name, int waitMilliseconds, int* lock);
// Releases a lock taken by LockFileFor.
void UnlockFile(int lock);

// Replaces the file name stands for with the size bytes at data, all or nothing.
// The bytes go to a new file created beside it under a unique name (never through
// an existing name), are flushed to the disk, and the new file is then renamed over
// the old one. The new file keeps the permission bits of the file it replaces, or
// gets 0666 filtered by the umask when there was none; it is never more widely
// readable than the old one, not even for a moment. Termination signals that
// arrive between the creation and the rename are held until the rename is done.
// New files left behind by earlier writes whose process no longer exists are
// removed first. Returns 0 on success; on any failure (full disk, no permission,
// file size limit, refused name) the new file is removed, the old one stays as it
// was, and the reason is returned.
int WriteFileSafely(const char* name, const void* data, std::size_t size);
