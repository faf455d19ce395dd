// Files and process on POSIX: error numbers are errno values.
#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "app/any_case_posix.h"
#include "app/files.h"
#include "app/rename_posix.h"
#include "app/retried_posix.h"

static_assert(kLongestPath >= PATH_MAX, "a link's target and the path looked up fit");

// The longest name the system takes, its end byte excluded.
constexpr std::size_t kLongestFileName = PATH_MAX - 1;

const int kErrorFileReplaced = ESTALE;
const int kErrorNoSuchFile = ENOENT;
const FileHandle kCurrentDirectory{AT_FDCWD};

namespace {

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

// A descriptor of its own for a directory held as Directory, one that
// can be locked and synced.
int ReopenDirectory(int directory) {
  return Retried([&] { return openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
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

// The model's ACL; for a model without one of its own (most files) the
// ACL its mode stands for, known without a look at the file.
acl_t AclOfModel(int model, mode_t mode) {
  ssize_t size = Retried([&] { return fgetxattr(model, "system.posix_acl_access", nullptr, 0); });
  if (size < 0 && errno == ENODATA) return acl_from_mode(mode);
  if (size < 0 && Unsupported(errno)) return nullptr;
  acl_t acl;
  do acl = acl_get_fd(model);
  while (acl == nullptr && errno == EINTR);
  return acl;
}

// Replaces whatever the directory's default ACL gave the new file, so
// named users keep the access they had and gain none.
int CopyAclFromModel(int fd, int model, mode_t mode, bool groupKept) {
  acl_t acl = AclOfModel(model, mode);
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
  // The ACL before the mode: the mode would let the entries a directory's
  // default ACL gave the new file come into force until the ACL replaced
  // them, and a named user could open the file in that moment.
  if (int error = CopyAclFromModel(fd, model, info.st_mode, groupKept)) return error;
  mode_t mode = (info.st_mode & 0777) | S_IWUSR;
  if (!groupKept) mode &= ~static_cast<mode_t>(S_IRWXG);
  // Where no mode can be set the file keeps the one it was made with,
  // owner only, or the mount's.
  if (Retried([&] { return fchmod(fd, mode); }) != 0 && !NoOwnersOrModes(errno) && errno != EPERM)
    return errno;
  return CopyAttributesFromModel(fd, model);
}

// A name in the way of a new file. A directory or a read-only file is
// refused; anything else, a hard or symbolic link among them, loses the
// name, so the file behind it is never written.
int ClearTheWay(int directory, const char* name) {
  struct stat info;
  if (Retried([&] { return fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW); }) != 0)
    return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (IsReadOnly(info)) return EACCES;
  if (Retried([&] { return unlinkat(directory, name, 0); }) != 0 && errno != ENOENT) return errno;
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

namespace {

// The directory the run started in, opened once: every name of the
// configuration is looked up from it, never through a path put together.
int startDirectory = -1;

int OpenStartDirectory() {
  if (startDirectory < 0)
    startDirectory = Retried([] { return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
  return startDirectory < 0 ? errno : 0;
}

int OpenRoot() {
  return Retried([] { return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
}

// The kernel's own limit on the links of one lookup.
constexpr int kMostLinks = 40;

// The kernel follows a link in a sticky, world-writable directory only when
// it belongs to the follower or to the directory's owner. Here a link is
// followed only when the user running the program made it or the owner of
// the directory the run started in did, wherever the link lies: a
// directory that another user owns, or swapped in on the way, lends its
// owner's links no weight.
int CheckLinkOwner(uid_t startOwner, int link) {
  struct stat linkInfo;
  if (Retried([&] { return fstat(link, &linkInfo); }) != 0) return errno;
  if (linkInfo.st_uid == geteuid() || linkInfo.st_uid == startOwner) return 0;
  return EACCES;
}

// A path being looked up: what is left of it, the name at hand, the
// directory reached so far and the links followed on the way. Where names
// are taken in any case, Shown is the path as given with each name
// replaced by the one taken (those the path reaches through a link stay
// as the link gives them).
struct Lookup {
  char pending[kLongestPath];
  std::size_t at = 0;
  char name[NAME_MAX + 1];
  bool last = false;
  int directory = -1;
  int links = 0;
  uid_t startOwner = 0;
  bool anyCase = false;
  bool followLast = true;  // a link as the last name is followed, not taken
  char* shown = nullptr;
  std::size_t shownLength = 0;
};

// Takes the next name of the path, and whether it is the last one. A name
// with a slash after it is a directory's, as the kernel takes it: a file
// there is refused, and a directory leaves no name to take.
int NextName(Lookup& lookup) {
  const char* path = lookup.pending;
  while (path[lookup.at] == '/') ++lookup.at;
  std::size_t end = lookup.at;
  while (path[end] != 0 && path[end] != '/') ++end;
  std::size_t length = end - lookup.at;
  if (length == 0) return EISDIR;  // a path that ends in a directory
  if (length > NAME_MAX) return ENAMETOOLONG;
  memcpy(lookup.name, path + lookup.at, length);
  lookup.name[length] = 0;
  lookup.at = end;
  lookup.last = path[end] == 0;
  return 0;
}

// An absolute path starts again at the root.
int StartAtRootIfAbsolute(Lookup& lookup) {
  if (lookup.pending[0] != '/') return 0;
  int root = OpenRoot();
  if (root < 0) return errno;
  close(lookup.directory);
  lookup.directory = root;
  return 0;
}

// The link's target takes the place of its name in what is left to look up.
int FollowLink(Lookup& lookup, int link) {
  if (++lookup.links > kMostLinks) return ELOOP;
  if (int error = CheckLinkOwner(lookup.startOwner, link)) return error;
  char target[kLongestPath];
  ssize_t length = Retried([&] { return readlinkat(link, "", target, sizeof target); });
  if (length < 0) return errno;
  std::size_t targetLength = static_cast<std::size_t>(length);
  const char* rest = lookup.pending + lookup.at;
  std::size_t restLength = strlen(rest);
  if (targetLength + restLength >= kLongestPath) return ENAMETOOLONG;
  memmove(lookup.pending + targetLength, rest, restLength + 1);
  memcpy(lookup.pending, target, targetLength);
  lookup.at = 0;
  return StartAtRootIfAbsolute(lookup);
}

// The name at hand, as its directory has it in any case, where it is not
// there as written; Shown takes it where the name is one of the path given
// (what is left of that path is always the end of what is left to look up).
int TakeNameInAnyCase(Lookup& lookup) {
  std::size_t length = strlen(lookup.name);
  if (int error = FindNameInAnyCase(lookup.directory, lookup.name, lookup.name)) return error;
  std::size_t fromEnd = strlen(lookup.pending) - (lookup.at - length);
  if (lookup.shown != nullptr && fromEnd <= lookup.shownLength)
    memcpy(lookup.shown + lookup.shownLength - fromEnd, lookup.name, length);
  return 0;
}

// The name at hand opened as a path: a link stays a link.
int OpenName(Lookup& lookup) {
  auto open = [&] {
    return Retried(
        [&] { return openat(lookup.directory, lookup.name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  };
  int fd = open();
  if (fd >= 0 || errno != ENOENT || !lookup.anyCase) return fd < 0 ? -errno : fd;
  if (int error = TakeNameInAnyCase(lookup)) return -error;
  fd = open();
  return fd < 0 ? -errno : fd;
}

// Looks up one name: a link is followed, a directory on the way entered.
// *Found is set when the name is the last and no link to follow.
int Step(Lookup& lookup, bool* found) {
  *found = false;
  if (int error = NextName(lookup)) return error;
  int fd = OpenName(lookup);
  if (fd < 0) return -fd;
  struct stat info;
  int error = Retried([&] { return fstat(fd, &info); }) == 0 ? 0 : errno;
  bool link = error == 0 && S_ISLNK(info.st_mode);
  if (error == 0 && link && (!lookup.last || lookup.followLast)) {
    error = FollowLink(lookup, fd);
  } else if (error == 0 && lookup.last) {
    *found = true;
  } else if (error == 0 && S_ISDIR(info.st_mode)) {
    close(lookup.directory);
    lookup.directory = fd;
    return 0;
  } else if (error == 0) {
    error = ENOTDIR;
  }
  close(fd);
  return error;
}

// Held here rather than on the stack for its 4 KiB path.
Lookup heldLookup;

// Path looked up from the start directory, name by name, each link
// checked before it is followed: the directory that holds the file it
// leads to, opened, and the file's name in it. Lookup's options are the
// caller's.
int LookUp(Lookup& lookup, int from, const char* path, int* directory, char* name) {
  if (strlen(path) >= kLongestPath) return ENAMETOOLONG;
  strcpy(lookup.pending, path);
  lookup.at = 0;
  lookup.links = 0;
  struct stat start;
  if (Retried([&] { return fstat(from, &start); }) != 0) return errno;
  lookup.startOwner = start.st_uid;
  lookup.directory = fcntl(from, F_DUPFD_CLOEXEC, 0);
  if (lookup.directory < 0) return errno;
  int error = StartAtRootIfAbsolute(lookup);
  bool found = false;
  while (error == 0 && !found) error = Step(lookup, &found);
  if (error == 0) {
    *directory = ReopenDirectory(lookup.directory);
    if (*directory < 0) error = errno;
  }
  close(lookup.directory);
  if (error == 0) strcpy(name, lookup.name);
  return error;
}

// SQUISH.CFG and each link it leads through, as written.
int LookUpConfiguration(const char* path, int* directory, char* name) {
  Lookup& lookup = heldLookup;
  lookup.anyCase = false;
  lookup.followLast = true;
  lookup.shown = nullptr;
  if (int error = OpenStartDirectory()) return error;
  return LookUp(lookup, startDirectory, path, directory, name);
}

// Config, where no name in the start directory is Config as written (not
// even a link that leads nowhere), as the one name there equal to it in
// any case. Beside the name as written, another that equals it in any
// case makes two candidates, and none is taken: which one another program
// reads is not known.
int LookUpInAnyCase(const char* config, int* directory, char* name, bool* inAnyCase) {
  *inAnyCase = false;
  if (strlen(config) > NAME_MAX) return ENAMETOOLONG;
  char found[NAME_MAX + 1];
  int matches = 0;
  if (int error = NamesInAnyCase(startDirectory, config, found, &matches)) return error;
  if (matches > 1) return ENOENT;
  struct stat info;
  if (Retried([&] { return fstatat(startDirectory, config, &info, AT_SYMLINK_NOFOLLOW); }) == 0)
    return LookUpConfiguration(config, directory, name);
  if (errno != ENOENT) return errno;
  if (matches == 0) return ENOENT;
  *inAnyCase = true;
  return LookUpConfiguration(found, directory, name);
}

}  // namespace

// The file a symbolic link names is the one replaced, so the link stays
// and the configuration kept elsewhere is the one that changes.
int FindConfiguration(const char* config, const char* temp, ConfigurationNames* names) {
  names->directory = FileHandle{};
  if (int error = OpenStartDirectory()) return error;
  if (strlen(temp) > NAME_MAX) return ENAMETOOLONG;
  int directory = -1;
  bool inAnyCase = false;
  int error = strchr(config, '/') != nullptr
                  ? LookUpConfiguration(config, &directory, names->config)
                  : LookUpInAnyCase(config, &directory, names->config, &inAnyCase);
  if (error != 0) return error;
  names->directory.value = directory;
  names->indirect = heldLookup.links > 0 || inAnyCase;
  // Making the new file would remove the configuration itself.
  if (strcasecmp(names->config, temp) == 0) {
    ReleaseConfiguration(names);
    return EEXIST;
  }
  strcpy(names->temp, temp);
  return 0;
}

void ReleaseConfiguration(ConfigurationNames* names) {
  if (names->directory.value >= 0) close(static_cast<int>(names->directory.value));
  names->directory = FileHandle{};
}

// flock binds only programs that ask for it: others read and write as before.
int LockDirectory(const ConfigurationNames& names) {
  int directory = static_cast<int>(names.directory.value);
  struct stat info;
  if (Retried([&] { return fstat(directory, &info); }) != 0) return errno;
  if (heldLock >= 0 && info.st_dev == heldDirectory.st_dev && info.st_ino == heldDirectory.st_ino)
    return 0;
  int fd = ReopenDirectory(directory);
  if (fd < 0) return errno;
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

namespace {

// Where /proc is not mounted (a chroot, a bare container): a look, an open
// that cannot wait or take a terminal, and a look at what was opened.
int OpenLookedAt(int at, const char* name, const struct stat& looked, int* fd) {
  *fd = Retried(
      [&] { return openat(at, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC); });
  if (*fd < 0) return errno;
  struct stat opened;
  if (Retried([&] { return fstat(*fd, &opened); }) != 0) return CloseKeepingErrno(*fd);
  if (opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino) {
    close(*fd);
    return kErrorFileReplaced;  // saved by rename between the two
  }
  if (fcntl(*fd, F_SETFL, 0) != 0) return CloseKeepingErrno(*fd);
  return 0;
}

// The name opened as a path alone, which opens nothing: a FIFO is not
// waited on and a device is not woken. Only a regular file is opened for
// reading, and through that path descriptor, so no other file can take
// its place in between; a link in the name's place is not followed.
int OpenRegularFile(int at, const char* name, int* fd) {
  int path = Retried([&] { return openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  if (path < 0) return errno;
  struct stat looked;
  if (Retried([&] { return fstat(path, &looked); }) != 0) return CloseKeepingErrno(path);
  int error = 0;
  if (!S_ISREG(looked.st_mode)) error = S_ISDIR(looked.st_mode) ? EISDIR : EINVAL;
  char reopen[32];
  snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", path);
  if (error == 0) {
    *fd = Retried([&] { return open(reopen, O_RDONLY | O_NOCTTY | O_CLOEXEC); });
    if (*fd < 0) error = errno;
    if (error == ENOENT && access("/proc/self/fd", F_OK) != 0)
      error = OpenLookedAt(at, name, looked, fd);
  }
  close(path);
  return error;
}

}  // namespace

// A save by rename between the path's look and the fallback's open is
// looked at again, a few times.
int OpenForReading(FileHandle directory, const char* name, FileHandle* file) {
  int fd = -1;
  int error = kErrorFileReplaced;
  for (int tries = 0; error == kErrorFileReplaced && tries < 8; ++tries)
    error = OpenRegularFile(static_cast<int>(directory.value), name, &fd);
  if (error != 0) return error;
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
int IdentifyName(FileHandle directory, const char* name, FileIdentity* identity) {
  int flags = AT_STATX_FORCE_SYNC | AT_SYMLINK_NOFOLLOW;
  int error = Identify(static_cast<int>(directory.value), name, flags, identity);
  return error == ENOENT || error == ENOTDIR ? 0 : error;
}

namespace {

// While a lease is held a writer waits on this run, so the run is not to
// be stopped from the terminal then: the stop signals wait, from the first
// lease taken to the last let go, and the mask is then as it was.
int leasesHeld = 0;
sigset_t maskBeforeLeases;

void HoldStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTSTP);
  sigaddset(&stops, SIGTTIN);
  sigaddset(&stops, SIGTTOU);
  sigprocmask(SIG_BLOCK, &stops, &maskBeforeLeases);
}

void LetStopSignalsIn() {
  sigprocmask(SIG_SETMASK, &maskBeforeLeases, nullptr);
}

}  // namespace

// A read lease is granted only while no one has the file open for writing,
// and a writer's open then waits until it is let go (or for the system's
// lease-break time). The break is told with SIGURG, which the process
// ignores, in place of SIGIO, which would end it.
int HoldAgainstWriters(FileHandle directory, const char* name, WriterHold* hold, bool* writing) {
  *writing = false;
  hold->file = FileHandle{};
  int fd = -1;
  // Gone, or no regular file: the looks at its identity tell.
  if (OpenRegularFile(static_cast<int>(directory.value), name, &fd) != 0) return 0;
  if (fcntl(fd, F_SETSIG, SIGURG) == 0) {
    if (leasesHeld == 0) HoldStopSignals();
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      hold->file.value = fd;
      ++leasesHeld;
      return 0;
    }
    if (leasesHeld == 0) LetStopSignalsIn();
    *writing = errno == EAGAIN;
  }
  close(fd);
  return 0;
}

// A lease being broken already names what it will become. An open for
// writing takes the file for writing a moment before it meets the lease:
// asked for again, the lease is refused from that moment on.
int WriterWaiting(const WriterHold& hold, bool* waiting) {
  *waiting = false;
  if (hold.file.value < 0) return 0;
  int fd = static_cast<int>(hold.file.value);
  int lease = Retried([&] { return fcntl(fd, F_GETLEASE); });
  if (lease < 0) return errno;
  if (lease != F_RDLCK) {
    *waiting = true;
    return 0;
  }
  if (Retried([&] { return fcntl(fd, F_SETLEASE, F_RDLCK); }) == 0) return 0;
  *waiting = errno == EAGAIN;
  return *waiting ? 0 : errno;
}

void LetWritersIn(WriterHold* hold) {
  if (hold->file.value < 0) return;
  fcntl(static_cast<int>(hold->file.value), F_SETLEASE, F_UNLCK);
  close(static_cast<int>(hold->file.value));
  hold->file = FileHandle{};
  if (--leasesHeld == 0) LetStopSignalsIn();
}

// Never through an existing inode: whatever held the name keeps its bytes,
// mode and owner.
int CreateForWriting(FileHandle directory, const char* name, FileHandle model, FileHandle* file) {
  int at = static_cast<int>(directory.value);
  int error = ClearTheWay(at, name);
  if (error != 0) return error;
  int fd = Retried([&] {
    return openat(at, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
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

namespace {

// Held apart from the configuration's lookup, whose links tell whether
// SQUISH.CFG was found indirectly.
Lookup baseLookup;

// A base file's name, Length bytes long, copied into Path (kLongestPath
// bytes): each name on its way taken in any case where it is not there as
// written, each link followed under the rule of CheckLinkOwner, the last
// name taken as it is (a link there is the file). Path shows the names
// taken.
int LookUpBaseFile(const unsigned char* name, std::size_t length, char* path, int* directory,
                   char* last) {
  if (length >= kLongestPath) return ENAMETOOLONG;
  if (memchr(name, 0, length) != nullptr) return ENOENT;
  memcpy(path, name, length);
  path[length] = 0;
  Lookup& lookup = baseLookup;
  lookup.anyCase = true;
  lookup.followLast = false;
  lookup.shown = path;
  lookup.shownLength = length;
  // From the current directory, which is the start directory of a run.
  int from = Retried([] { return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (from < 0) return errno;
  int error = LookUp(lookup, from, path, directory, last);
  close(from);
  return error;
}

}  // namespace

int FindFileNamed(const unsigned char* name, std::size_t length, char* found, std::size_t capacity,
                  bool* readOnly) {
  char path[kLongestPath], last[NAME_MAX + 1];
  int directory = -1;
  if (length >= capacity) return ENAMETOOLONG;
  if (int error = LookUpBaseFile(name, length, path, &directory, last)) return error;
  struct stat info;
  int error = Retried([&] { return fstatat(directory, last, &info, AT_SYMLINK_NOFOLLOW); }) == 0
                  ? 0
                  : errno;
  close(directory);
  if (error != 0) return error;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  *readOnly = IsReadOnly(info);
  strcpy(found, path);
  return 0;
}

int DeleteFileNamed(const unsigned char* name, std::size_t length) {
  char path[kLongestPath], last[NAME_MAX + 1];
  int directory = -1;
  if (int error = LookUpBaseFile(name, length, path, &directory, last)) return error;
  int error = DeleteFileIn(FileHandle{directory}, last);
  close(directory);
  return error;
}

int DeleteFileIn(FileHandle directory, const char* name) {
  int at = static_cast<int>(directory.value);
  struct stat info;
  if (Retried([&] { return fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW); }) != 0) return errno;
  if (IsReadOnly(info)) return EACCES;
  return Retried([&] { return unlinkat(at, name, 0); }) == 0 ? 0 : errno;
}

namespace {

// Root's own groups while it acts as another user; a count of -1 when it
// does not.
constexpr int kMostOwnGroups = 64;
gid_t ownGroups[kMostOwnGroups];
int ownGroupCount = -1;

}  // namespace

int TakeRightsOfOwner(FileHandle directory, const char* name) {
  if (geteuid() != 0) return 0;
  struct stat info;
  int at = static_cast<int>(directory.value);
  if (Retried([&] { return fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW); }) != 0) return errno;
  if (info.st_uid == 0) return 0;
  int count = getgroups(kMostOwnGroups, ownGroups);
  if (count < 0) return errno;
  if (setgroups(1, &info.st_gid) != 0) return errno;
  ownGroupCount = count;
  setfsgid(info.st_gid);
  setfsuid(info.st_uid);
  // setfsuid tells no failure: asked again, it gives the one in force.
  if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != info.st_uid) {
    TakeOwnRightsBack();
    return EPERM;
  }
  return 0;
}

void TakeOwnRightsBack() {
  if (ownGroupCount < 0) return;
  setfsuid(geteuid());
  setfsgid(getegid());
  setgroups(static_cast<std::size_t>(ownGroupCount), ownGroups);
  ownGroupCount = -1;
}

// The flags of chattr: an immutable or append-only file refuses to be
// replaced, even by root.
int CheckReplaceable(FileHandle, const char*, FileHandle* config) {
  int fd = static_cast<int>(config->value);
  struct stat info;
  if (Retried([&] { return fstat(fd, &info); }) != 0) return errno;
  if (IsReadOnly(info)) return EEXIST;  // as the rename that never replaces answered
  int flags = 0;
  if (Retried([&] { return ioctl(fd, FS_IOC_GETFLAGS, &flags); }) != 0) return 0;  // none kept here
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0 ? EPERM : 0;
}

namespace {

// A file system that takes no flags of renameat2 (FUSE, NFS, FAT before
// Linux 6.0) answers EINVAL; a kernel without the call ENOSYS.
bool FlagRefused(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Where links are refused too: a rename that could replace, made only once
// the name is seen free.
int RenameIntoFreeName(int at, const char* from, const char* to) {
  struct stat info;
  if (Retried([&] { return fstatat(at, to, &info, AT_SYMLINK_NOFOLLOW); }) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return Retried([&] { return renameat(at, from, at, to); }) == 0 ? 0 : errno;
}

// A hard link never replaces either.
int RenameNoReplace(int at, const char* from, const char* to) {
  if (Retried([&] { return RenameAtCall(at, from, at, to, kRenameNoReplace); }) == 0) return 0;
  if (!FlagRefused(errno)) return errno;
  if (Retried([&] { return linkat(at, from, at, to, 0); }) == 0) {
    Retried([&] { return unlinkat(at, from, 0); });
    return 0;
  }
  int error = errno;
  bool noLinks = error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
  return noLinks ? RenameIntoFreeName(at, from, to) : error;
}

// A file system that cannot put a file in an existing name's place. None
// of those tried does so (FAT and exFAT through FUSE rename over a file).
bool CannotReplace(int error) {
  return error == EEXIST;
}

}  // namespace

int ReplaceConfiguration(FileHandle directory, const char* temp, const char* config,
                         bool* exchanged) {
  int at = static_cast<int>(directory.value);
  *exchanged = false;
  struct stat info;
  if (Retried([&] { return fstatat(at, config, &info, AT_SYMLINK_NOFOLLOW); }) != 0) return errno;
  if (IsReadOnly(info)) return EEXIST;  // never replaced
  if (Retried([&] { return RenameAtCall(at, temp, at, config, kRenameExchange); }) == 0) {
    *exchanged = true;
    return 0;
  }
  if (!FlagRefused(errno)) return errno;
  if (Retried([&] { return renameat(at, temp, at, config); }) == 0) return 0;
  if (!CannotReplace(errno)) return errno;
  // The one window without a configuration: see docs/replacing.md.
  if (Retried([&] { return unlinkat(at, config, 0); }) != 0 && errno != ENOENT) return errno;
  return RenameNoReplace(at, temp, config);
}

int ExchangeNames(FileHandle directory, const char* a, const char* b) {
  int at = static_cast<int>(directory.value);
  return Retried([&] { return RenameAtCall(at, a, at, b, kRenameExchange); }) == 0 ? 0 : errno;
}

int SyncDirectory(FileHandle directory) {
  int error = Retried([&] { return fsync(static_cast<int>(directory.value)); }) == 0 ? 0 : errno;
  return error == EINVAL ? 0 : error;  // a file system that cannot sync a directory
}

void WaitMilliseconds(unsigned milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void WriteStandardError(const char* bytes, std::size_t length) {
  ssize_t n;
  do n = write(2, bytes, length);
  while (n < 0 && errno == EINTR);
}

void EndProcess(int exitCode) {
  _exit(exitCode);
}
