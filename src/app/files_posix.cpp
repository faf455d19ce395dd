// Files and process on POSIX: error numbers are errno values.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "app/files.h"
#include "app/rename_posix.h"

static_assert(kLongestPath >= PATH_MAX, "realpath writes up to PATH_MAX bytes");

// The longest name the system takes, its end byte excluded.
constexpr std::size_t kLongestFileName = PATH_MAX - 1;

const int kErrorFileReplaced = ESTALE;

namespace {

// A call that a signal cut short is made again. A file system mounted to
// let signals through (FUSE with -o intr, NFS with intr) answers EINTR from
// any file or directory call, where a local one never does.
template <typename Call>
[[gnu::always_inline]] inline auto Retried(Call call) {
  decltype(call()) result;
  do result = call();
  while (result == -1 && errno == EINTR);
  return result;
}

// The shipped systems' read-only attribute: no write permission bit at
// all, which stops even root here.
bool IsReadOnly(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// The directory this run has locked, held open to the end of the process.
int heldLock = -1;
struct stat heldDirectory;

// Closes Fd after a call on it failed, and gives that call's error.
int CloseKeepingErrno(int fd) {
  int error = errno;
  close(fd);
  return error;
}

int OpenDirectory(const char* name) {
  return Retried([&] { return open(name, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC); });
}

// A file system without ACLs or extended attributes: nothing to carry.
bool Unsupported(int error) {
  return error == ENOTSUP || error == ENOSYS;
}

// The model's ACL, with owner write added. Where the group could not be
// carried over, the owning group's entry grants nothing, as its bits do.
int AdjustAcl(acl_t acl, bool groupKept) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t permissions;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permissions) != 0)
      return errno;
    if (tag == ACL_USER_OBJ && acl_add_perm(permissions, ACL_WRITE) != 0) return errno;
    if (tag == ACL_GROUP_OBJ && !groupKept && acl_clear_perms(permissions) != 0) return errno;
    if (acl_set_permset(entry, permissions) != 0) return errno;
  }
  return 0;
}

// Replaces whatever the directory's default ACL gave the new file, so
// named users keep the access they had and gain none.
int CopyAclFromModel(int fd, int model, bool groupKept) {
  acl_t acl;
  do acl = acl_get_fd(model);
  while (acl == nullptr && errno == EINTR);
  if (acl == nullptr) return Unsupported(errno) ? 0 : errno;
  int error = AdjustAcl(acl, groupKept);
  if (error == 0 && Retried([&] { return acl_set_fd(fd, acl); }) != 0 && !Unsupported(errno))
    error = errno;
  acl_free(acl);
  return error;
}

// Only user.* attributes: the others belong to the system or to
// privileged programs, and the ACL is carried above.
int CopyAttributesFromModel(int fd, int model) {
  static char names[XATTR_LIST_MAX];
  static char value[XATTR_SIZE_MAX];
  ssize_t length = Retried([&] { return flistxattr(model, names, sizeof names); });
  if (length < 0) return Unsupported(errno) ? 0 : errno;
  for (const char* name = names; name < names + length; name += strlen(name) + 1) {
    if (strncmp(name, "user.", 5) != 0) continue;
    ssize_t size = Retried([&] { return fgetxattr(model, name, value, sizeof value); });
    if (size < 0 && errno == ENODATA) continue;  // removed since it was listed
    if (size < 0) return errno;
    if (Retried([&] { return fsetxattr(fd, name, value, static_cast<size_t>(size), 0); }) != 0 &&
        !Unsupported(errno))
      return errno;
  }
  return 0;
}

// A file system that keeps no owners or modes of its own (FAT, exFAT and
// NTFS through FUSE): the mount decides them for every file.
bool NoOwnersOrModes(int error) {
  return error == ENOSYS || error == EOPNOTSUPP;
}

// Owner and group where the process may set them, as 0 when set; group
// bits that would reach another group than the model's are dropped.
int CopyOwnerFromModel(int fd, const struct stat& model, bool* groupKept) {
  *groupKept = true;
  if (Retried([&] { return fchown(fd, model.st_uid, model.st_gid); }) == 0) return 0;
  if (NoOwnersOrModes(errno)) return 0;
  if (errno != EPERM) return errno;
  if (Retried([&] { return fchown(fd, static_cast<uid_t>(-1), model.st_gid); }) == 0) return 0;
  if (errno != EPERM && !NoOwnersOrModes(errno)) return errno;
  *groupKept = false;
  return 0;
}

int CopyAccessFromModel(int fd, int model) {
  struct stat info;
  if (Retried([&] { return fstat(model, &info); }) != 0) return errno;
  bool groupKept;
  // Owner first: a change of owner may clear mode bits set before it.
  if (int error = CopyOwnerFromModel(fd, info, &groupKept)) return error;
  mode_t mode = (info.st_mode & 0777) | S_IWUSR;
  if (!groupKept) mode &= ~static_cast<mode_t>(S_IRWXG);
  // Where no mode can be set the file keeps the one it was made with,
  // owner only, or the mount's.
  if (Retried([&] { return fchmod(fd, mode); }) != 0 && !NoOwnersOrModes(errno) && errno != EPERM)
    return errno;
  int error = CopyAclFromModel(fd, model, groupKept);
  return error != 0 ? error : CopyAttributesFromModel(fd, model);
}

// A name in the way of a new file. A directory or a read-only file is
// refused; anything else, a hard or symbolic link among them, loses the
// name, so the file behind it is never written.
int ClearTheWay(const char* name) {
  struct stat info;
  if (Retried([&] { return lstat(name, &info); }) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (IsReadOnly(info)) return EACCES;
  if (Retried([&] { return unlink(name); }) != 0 && errno != ENOENT) return errno;
  return 0;
}

// "." for a bare name, "/" for one at the root; Directory holds as many
// bytes as Path.
void CopyDirectoryOf(const char* path, char* directory) {
  const char* slash = strrchr(path, '/');
  std::size_t length = slash == nullptr ? 0
                       : slash == path  ? 1
                                        : static_cast<std::size_t>(slash - path);
  if (length == 0)
    directory[length++] = '.';
  else
    memcpy(directory, path, length);
  directory[length] = 0;
}

int KeepNames(const char* config, const char* temp, ConfigurationNames* names) {
  if (strlen(config) >= kLongestPath || strlen(temp) >= kLongestPath) return ENAMETOOLONG;
  strcpy(names->config, config);
  strcpy(names->temp, temp);
  strcpy(names->directory, ".");
  return 0;
}

}  // namespace

int PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // the lowest free number: fd itself
    int opened = Retried([] { return open("/dev/null", O_RDWR | O_NOCTTY); });
    if (opened < 0) return errno;
    if (opened != fd && (dup2(opened, fd) != fd || close(opened) != 0)) return errno;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0)
    return errno;
  return 0;
}

// The file a symbolic link names is the one replaced, so the link stays
// and the configuration kept elsewhere is the one that changes.
int FindConfiguration(const char* config, const char* temp, ConfigurationNames* names) {
  struct stat info;
  if (Retried([&] { return lstat(config, &info); }) != 0 || !S_ISLNK(info.st_mode))
    return KeepNames(config, temp, names);
  const char* real;
  do real = realpath(config, names->config);
  while (real == nullptr && errno == EINTR);
  if (real == nullptr) return errno;
  const char* base = strrchr(names->config, '/') + 1;  // the path is absolute
  // Making the new file would remove the configuration itself.
  if (strcasecmp(base, temp) == 0) return EEXIST;
  std::size_t kept = static_cast<std::size_t>(base - names->config);
  if (kept + strlen(temp) >= kLongestPath) return ENAMETOOLONG;
  memcpy(names->temp, names->config, kept);
  strcpy(names->temp + kept, temp);
  CopyDirectoryOf(names->config, names->directory);
  return 0;
}

// flock binds only programs that ask for it: others read and write as before.
int LockDirectory(const char* directory) {
  int fd = OpenDirectory(directory);
  if (fd < 0) return errno;
  struct stat info;
  if (Retried([&] { return fstat(fd, &info); }) != 0) return CloseKeepingErrno(fd);
  if (heldLock >= 0 && info.st_dev == heldDirectory.st_dev && info.st_ino == heldDirectory.st_ino) {
    close(fd);
    return 0;
  }
  if (Retried([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    int error = errno;
    close(fd);
    return error == ENOLCK || error == EOPNOTSUPP ? 0 : error;  // no locks here: go on without
  }
  if (heldLock >= 0) close(heldLock);
  heldLock = fd;
  heldDirectory = info;
  return 0;
}

// Without blocking, so a FIFO or a device cannot hold the program in its
// open; only a regular file is read.
int OpenForReading(const char* name, FileHandle* file) {
  int fd = Retried([&] { return open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return errno;
  struct stat info;
  if (Retried([&] { return fstat(fd, &info); }) != 0) return CloseKeepingErrno(fd);
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return CloseKeepingErrno(fd);
  file->value = fd;
  return 0;
}

namespace {

// Both looks go through statx, so the file opened and the name looked at
// later give their device and times in one form.
int Identify(int directory, const char* name, int flags, FileIdentity* identity) {
  constexpr unsigned kFields = STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
  struct statx info;
  *identity = FileIdentity{};
  if (Retried([&] { return statx(directory, name, flags, kFields, &info); }) != 0) return errno;
  identity->exists = true;
  identity->device = makedev(info.stx_dev_major, info.stx_dev_minor);
  identity->number = info.stx_ino;
  identity->size = info.stx_size;
  identity->modified = info.stx_mtime.tv_sec * 1000000000ll + info.stx_mtime.tv_nsec;
  identity->changed = info.stx_ctime.tv_sec * 1000000000ll + info.stx_ctime.tv_nsec;
  return 0;
}

}  // namespace

int IdentifyFile(FileHandle file, FileIdentity* identity) {
  return Identify(static_cast<int>(file.value), "", AT_EMPTY_PATH, identity);
}

// Asked of the file system itself: a FUSE or network file system may
// otherwise answer from what it saw a moment ago, before another mount of
// the same directory changed the name.
int IdentifyName(const char* name, bool followLinks, FileIdentity* identity) {
  int flags = AT_STATX_FORCE_SYNC | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
  int error = Identify(AT_FDCWD, name, flags, identity);
  return error == ENOENT || error == ENOTDIR ? 0 : error;
}

// Never through an existing inode: whatever held the name keeps its bytes,
// mode and owner.
int CreateForWriting(const char* name, FileHandle model, FileHandle* file) {
  int error = ClearTheWay(name);
  if (error != 0) return error;
  int fd = Retried([&] {
    return open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  });
  if (fd < 0) return errno;
  error = CopyAccessFromModel(fd, model.value);
  if (error != 0) {
    close(fd);
    return error;
  }
  file->value = fd;
  return 0;
}

int ReadBlock(FileHandle file, unsigned char* buffer, std::size_t size, std::size_t* got) {
  ssize_t n = Retried([&] { return read(file.value, buffer, size); });
  if (n < 0) return errno;
  *got = static_cast<std::size_t>(n);
  return 0;
}

int ReadBlockAt(FileHandle file, std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  while (size > 0) {
    ssize_t n =
        Retried([&] { return pread(file.value, buffer, size, static_cast<off_t>(offset)); });
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the file shrank since it was read
    buffer += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int WriteBlock(FileHandle file, const unsigned char* buffer, std::size_t size) {
  while (size > 0) {
    ssize_t n = Retried([&] { return write(file.value, buffer, size); });
    if (n < 0) return errno;
    if (n == 0) return EIO;
    buffer += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int SyncFile(FileHandle file) {
  return Retried([&] { return fsync(file.value); }) == 0 ? 0 : errno;
}

int CloseFile(FileHandle file) {
  // After EINTR the descriptor is gone on Linux; retrying could close another.
  if (close(file.value) != 0 && errno != EINTR) return errno;
  return 0;
}

int DeleteFileNamed(const unsigned char* name, std::size_t length) {
  const char* path = reinterpret_cast<const char*>(name);
  if (length > kLongestFileName) return ENAMETOOLONG;
  if (memchr(path, 0, length) != nullptr) return ENOENT;
  char terminated[PATH_MAX];
  memcpy(terminated, path, length);
  terminated[length] = 0;
  struct stat info;
  if (Retried([&] { return lstat(terminated, &info); }) != 0) return errno;
  if (IsReadOnly(info)) return EACCES;
  return Retried([&] { return unlink(terminated); }) == 0 ? 0 : errno;
}

namespace {

// Where links are refused too (FAT, exFAT): a rename that could replace,
// made only once the name is seen free.
int RenameIntoFreeName(const char* from, const char* to) {
  struct stat info;
  if (Retried([&] { return lstat(to, &info); }) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return Retried([&] { return rename(from, to); }) == 0 ? 0 : errno;
}

// A hard link never replaces either.
int LinkThenUnlink(const char* from, const char* to) {
  if (Retried([&] { return link(from, to); }) == 0) {
    Retried([&] { return unlink(from); });
    return 0;
  }
  int error = errno;
  bool noLinks = error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
  return noLinks ? RenameIntoFreeName(from, to) : error;
}

}  // namespace

int RenameNoReplace(const char* from, const char* to) {
  if (Retried([&] { return RenameNoReplaceCall(from, to); }) == 0) return 0;
  int error = errno;
  // Some file systems refuse the flag.
  return error == EINVAL || error == ENOSYS ? LinkThenUnlink(from, to) : error;
}

int SyncDirectoryOf(const char* name) {
  char directory[kLongestPath];
  CopyDirectoryOf(name, directory);
  int fd = OpenDirectory(directory);
  if (fd < 0) return errno;
  int error = Retried([&] { return fsync(fd); }) == 0 ? 0 : errno;
  close(fd);
  return error == EINVAL ? 0 : error;  // a file system that cannot sync a directory
}

void WriteStandardError(const char* bytes, std::size_t length) {
  ssize_t n;
  do n = write(2, bytes, length);
  while (n < 0 && errno == EINTR);
}

void EndProcess(int exitCode) {
  _exit(exitCode);
}
