// The surroundings a careless user or a shared directory gives the real
// binary: closed standard descriptors, a second run, linked and special
// files, a reader that goes away, a file-size limit, ACLs. Each case
// compares the whole directory before and after the run: the kind, bytes,
// mode, owner, ACL and user attributes of every entry.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "program_checks.h"
#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;  // or the command in TAGDROP_RUN
const std::string kExtensions[] = {".sqd", ".sqi", ".sql", ".sqp"};
const std::string kConfig = kGone + kKeep;
const std::string kNewConfig = kKeep;  // after the answer "gone"
const uid_t kOwner = 1234;
const gid_t kGroup = 5678;

// One entry of the directory as a later reader finds it; nothing but a
// regular file is ever opened, so a FIFO cannot hold the snapshot.
struct Entry {
  char kind = '?';    // f file, l symbolic link, d directory, p FIFO, s socket
  std::string bytes;  // a file's contents, a link's target
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::string attributes;  // the ACL and the user.* attributes
};
using Tree = std::map<std::string, Entry>;

std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += c >= 32 && c < 127 && c != '\\' ? std::string(1, static_cast<char>(c)) : hex;
  }
  return out;
}

std::string AttributesOf(const std::string& path) {
  char names[4096];
  ssize_t length = llistxattr(path.c_str(), names, sizeof names);
  std::string out;
  for (const char* name = names; length > 0 && name < names + length;
       name += std::strlen(name) + 1) {
    if (std::strncmp(name, "user.", 5) != 0 && std::strcmp(name, "system.posix_acl_access") != 0)
      continue;
    char value[4096];
    ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
    out += std::string(name) + "=" + Escaped(std::string(value, size > 0 ? size : 0)) + " ";
  }
  return out;
}

Entry EntryOf(const std::string& path) {
  Entry entry;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return entry;
  entry.mode = info.st_mode & 07777;
  entry.owner = info.st_uid;
  entry.group = info.st_gid;
  entry.attributes = AttributesOf(path);
  std::error_code error;
  if (S_ISREG(info.st_mode) && info.st_size > (1 << 20)) {
    entry.kind = 'f';
    entry.bytes = std::to_string(info.st_size) + " bytes, more than ever expected";
  } else if (S_ISREG(info.st_mode)) {
    entry.kind = 'f';
    FILE* file = std::fopen(path.c_str(), "rb");
    for (int c; file != nullptr && (c = std::fgetc(file)) != EOF;)
      entry.bytes += static_cast<char>(c);
    if (file != nullptr) std::fclose(file);
  } else if (S_ISLNK(info.st_mode)) {
    entry.kind = 'l';
    entry.bytes = std::filesystem::read_symlink(path, error).string();
    entry.attributes.clear();  // a link's own attributes are not ours to look at
  } else {
    entry.kind = S_ISDIR(info.st_mode)    ? 'd'
                 : S_ISFIFO(info.st_mode) ? 'p'
                 : S_ISSOCK(info.st_mode) ? 's'
                                          : '?';
  }
  return entry;
}

Tree Snapshot(const ScratchDirectory& dir) {
  Tree tree;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dir.Path(), error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string path = it->path().string();
    tree[path.substr(dir.Path().size() + 1)] = EntryOf(path);
  }
  return tree;
}

// One line per entry, so a difference shows as the lines that differ.
std::string Describe(const Tree& tree) {
  std::string out;
  char head[64];
  for (const auto& [name, e] : tree) {
    std::snprintf(head, sizeof head, " %c %04o %u:%u ", e.kind, static_cast<unsigned>(e.mode),
                  static_cast<unsigned>(e.owner), static_cast<unsigned>(e.group));
    out += name + head + e.attributes + "[" + Escaped(e.bytes) + "]\n";
  }
  return out;
}

// The expected changes, made to the tree found before the run.
void Rewrite(Tree& tree, const std::string& name, const std::string& bytes) {
  tree[name].bytes = bytes;
}

void RemoveBase(Tree& tree, const std::string& path) {
  for (const std::string& extension : kExtensions) tree.erase(path + extension);
}

// A file the run creates: it takes the access of Like, plus owner write.
void Create(Tree& tree, const std::string& name, const std::string& like,
            const std::string& bytes) {
  Entry entry = tree.at(like);
  entry.bytes = bytes;
  entry.mode |= 0200;
  tree[name] = entry;
}

void Removed(Tree& tree) {
  Rewrite(tree, "SQUISH.CFG", kNewConfig);
  RemoveBase(tree, "bases/gone");
}

// What held the name SQUISH.TMP before the run is no longer under it.
void RemovedAndTempGone(Tree& tree) {
  Removed(tree);
  tree.erase("SQUISH.TMP");
}

bool AsRoot() {
  return geteuid() == 0;
}

void GiveAway(const ScratchDirectory& dir, const std::string& name, uid_t owner, gid_t group) {
  if (AsRoot()) {
    ASSERT_EQ(lchown(dir.PathOf(name).c_str(), owner, group), 0) << name;
  }
}

// The configuration kept elsewhere, SQUISH.CFG a link to it.
void LinkConfiguration(const ScratchDirectory& dir, const std::string& target, mode_t mode) {
  std::filesystem::remove(dir.PathOf("SQUISH.CFG"));
  ASSERT_TRUE(dir.Write(target, kConfig, mode));
  GiveAway(dir, target, kOwner, kGroup);
  WriteBase(dir, "real/bases/gone");  // bases are found from the current directory, not here
  std::filesystem::create_symlink(target, dir.PathOf("SQUISH.CFG"));
}

void ReplaceConfiguration(const ScratchDirectory& dir,
                          const std::function<int(const char*)>& make) {
  std::filesystem::remove(dir.PathOf("SQUISH.CFG"));
  ASSERT_EQ(make(dir.PathOf("SQUISH.CFG").c_str()), 0) << std::strerror(errno);
}

int BindSocket(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  int result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  close(fd);  // the name stays
  return result;
}

void Shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  for (int c; pipe != nullptr && (c = std::fgetc(pipe)) != EOF;) out += static_cast<char>(c);
  if (pipe != nullptr) pclose(pipe);
  return out;
}

PipedOptions WithFault(const std::string& fault) {
  PipedOptions options;
  options.environment = {std::string("LD_PRELOAD=") + FAULT_LIBRARY, "TAGDROP_FAULT=" + fault,
                         // the preloaded library comes before the sanitizer's runtime
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
  return options;
}

PipedOptions Closing(std::vector<int> descriptors) {
  PipedOptions options;
  options.closed = std::move(descriptors);
  return options;
}

PipedOptions ReaderGone() {
  PipedOptions options;
  options.outputReaderGone = true;
  return options;
}

PipedOptions SizeLimit(long bytes) {
  PipedOptions options;
  options.fileSizeLimit = bytes;
  return options;
}

const std::string kCannotOpen = "Error Program can't open SQUISH.CFG";

struct Case {
  const char* name;
  const char* posixOnly;  // why the case does not apply to the Windows build, or nullptr
  std::function<void(const ScratchDirectory&)> prepare;
  PipedOptions options;
  std::string answers;
  int exitCode;
  std::string report;                 // standard error, exactly
  std::function<void(Tree&)> expect;  // from the tree before the run to the one after
  std::string logHas;                 // text standard output must hold, or ""
};

void NoChange(Tree&) {}

const char* const kWineDescriptors =
    "descriptors 0-2 are those of wine, a POSIX process, not the exe's standard handles";
const char* const kWindowsHardLinks =
    "the open SQUISH.CFG shares no deletion on Windows, so a hard link to it in SQUISH.TMP's "
    "place stops the run with 32 (a case of windows_tests)";
const char* const kSpecialFiles = "symbolic links, FIFOs, devices and sockets are POSIX files";
const char* const kFileSizeLimit = "a file-size limit is a POSIX resource limit";
const char* const kInjected = "the faults are injected by a library preloaded into the program";

TEST(Surroundings, EachCaseLeavesTheDirectoryExactlyAsTold) {
  const Case cases[] = {
      // Descriptors 0-2: a closed one reads as the end of input or takes
      // what is written; SQUISH.CFG and SQUISH.TMP never get its number.
      {"standard input closed", kWineDescriptors, nullptr, Closing({0}), "", 0, "", NoChange,
       "Exit."},
      {"standard input and output closed", kWineDescriptors, nullptr, Closing({0, 1}), "", 0, "",
       NoChange, ""},
      {"all three standard descriptors closed", kWineDescriptors, nullptr, Closing({0, 1, 2}), "",
       0, "", NoChange, ""},
      {"standard output closed", nullptr, nullptr, Closing({1}), "gone\n\n", 0, "", Removed, ""},
      // SQUISH.TMP is made afresh: what held the name keeps its bytes,
      // mode and owner, and only the name goes.
      {"SQUISH.TMP a hard link to another file",
       nullptr,
       [](const ScratchDirectory& dir) {
         ASSERT_TRUE(dir.Write("other", "another file\r\n", 0600));
         GiveAway(dir, "other", 4321, 8765);
         std::filesystem::create_hard_link(dir.PathOf("other"), dir.PathOf("SQUISH.TMP"));
       },
       {},
       "gone\n\n",
       0,
       "",
       RemovedAndTempGone,
       "Delete area : GONE [bases/gone]"},
      {"SQUISH.TMP a hard link to SQUISH.CFG, the empty answer",
       kWindowsHardLinks,
       [](const ScratchDirectory& dir) {
         std::filesystem::create_hard_link(dir.PathOf("SQUISH.CFG"), dir.PathOf("SQUISH.TMP"));
       },
       {},
       "\n",
       0,
       "",
       [](Tree& t) { t.erase("SQUISH.TMP"); },
       "Exit."},
      {"SQUISH.TMP a hard link to SQUISH.CFG, an area removed",
       kWindowsHardLinks,
       [](const ScratchDirectory& dir) {
         std::filesystem::create_hard_link(dir.PathOf("SQUISH.CFG"), dir.PathOf("SQUISH.TMP"));
       },
       {},
       "gone\n\n",
       0,
       "",
       RemovedAndTempGone,
       "Exit."},
      {"SQUISH.TMP a symbolic link to another file",
       kSpecialFiles,
       [](const ScratchDirectory& dir) {
         ASSERT_TRUE(dir.Write("elsewhere", "not to be emptied", 0600));
         GiveAway(dir, "elsewhere", 4321, 8765);
         std::filesystem::create_symlink("elsewhere", dir.PathOf("SQUISH.TMP"));
       },
       {},
       "gone\n\n",
       0,
       "",
       RemovedAndTempGone,
       "Exit."},
      {"SQUISH.TMP a symbolic link to a missing file",
       kSpecialFiles,
       [](const ScratchDirectory& dir) {
         std::filesystem::create_symlink("missing", dir.PathOf("SQUISH.TMP"));
       },
       {},
       "gone\n\n",
       0,
       "",
       RemovedAndTempGone,
       "Exit."},
      // Failed writes are errors, not signals that end the process.
      {"the reader of standard output gone", nullptr, nullptr, ReaderGone(), "gone\n\n", 0, "",
       Removed, ""},
      {"a file-size limit", kFileSizeLimit, nullptr, SizeLimit(0), "gone\n\n", 27,
       "Runtime error 27 at 00000601 TID=1.\r\n",
       // The area is still configured: its base stays, and is not reported.
       [](Tree& t) { Create(t, "SQUISH.TMP", "SQUISH.CFG", ""); }, "gone"},
      // A link stays a link; the file it names is replaced where it lives.
      {"SQUISH.CFG a symbolic link",
       kSpecialFiles,
       [](const ScratchDirectory& dir) { LinkConfiguration(dir, "real/main.cfg", 0640); },
       {},
       "gone\n\n",
       0,
       "",
       [](Tree& t) {
         Rewrite(t, "real/main.cfg", kNewConfig);
         RemoveBase(t, "bases/gone");
       },
       "Delete area : GONE [bases/gone]"},
      // The replace would be refused: found before any base is deleted.
      {"SQUISH.CFG a symbolic link to a read-only file",
       kSpecialFiles,
       [](const ScratchDirectory& dir) { LinkConfiguration(dir, "real/main.cfg", 0444); },
       {},
       "gone\n",
       17,
       "Runtime error 17 at 00000701 TID=1.\r\n",
       [](Tree& t) { Create(t, "real/SQUISH.TMP", "real/main.cfg", ""); },
       "Enter area name [enter - exit] : gone"},
      {"SQUISH.CFG a symbolic link to a file named SQUISH.TMP",
       kSpecialFiles,
       [](const ScratchDirectory& dir) { LinkConfiguration(dir, "real/squish.tmp", 0640); },
       {},
       "gone\n\n",
       EEXIST,
       "",
       NoChange,
       kCannotOpen},
      {"SQUISH.CFG a dangling symbolic link",
       kSpecialFiles,
       [](const ScratchDirectory& dir) {
         std::filesystem::remove(dir.PathOf("SQUISH.CFG"));
         std::filesystem::create_symlink("real/none.cfg", dir.PathOf("SQUISH.CFG"));
       },
       {},
       "gone\n\n",
       ENOENT,
       "",
       NoChange,
       kCannotOpen},
      // Only a regular file is read, and nothing waits in the open.
      {"SQUISH.CFG a FIFO",
       kSpecialFiles,
       [](const ScratchDirectory& dir) {
         ReplaceConfiguration(dir, [](const char* path) { return mkfifo(path, 0644); });
       },
       {},
       "gone\n\n",
       EINVAL,
       "",
       NoChange,
       kCannotOpen},
      {"SQUISH.CFG a symbolic link to /dev/zero",
       kSpecialFiles,
       [](const ScratchDirectory& dir) {
         ReplaceConfiguration(dir, [](const char* path) { return symlink("/dev/zero", path); });
       },
       {},
       "gone\n\n",
       EINVAL,
       "",
       NoChange,
       kCannotOpen},
      // Its type is looked at before any open: only a regular file is.
      {"SQUISH.CFG a socket",
       kSpecialFiles,
       [](const ScratchDirectory& dir) { ReplaceConfiguration(dir, BindSocket); },
       {},
       "gone\n\n",
       EINVAL,
       "",
       NoChange,
       kCannotOpen},
      // A file system that cannot lock: the run goes on without the lock.
      {"no locks on the file system (ENOLCK)", kInjected, nullptr, WithFault("flock:1:37"),
       "gone\n\n", 0, "", Removed, "Exit."},
      {"no locks on the file system (EOPNOTSUPP)", kInjected, nullptr, WithFault("flock:1:95"),
       "gone\n\n", 0, "", Removed, "Exit."},
      {"any other failure of the lock", kInjected, nullptr, WithFault("flock:1:5"), "gone\n\n", 5,
       "Runtime error 5 at 00000101 TID=1.\r\n", NoChange, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (SkippedAsPosixOnly(c.name, c.posixOnly)) continue;
    if (c.posixOnly == kInjected && !FaultLibraryReachesTheProgram()) {
      std::printf("skipped, %s: no library can be preloaded into another build\n", c.name);
      continue;
    }
    ScratchDirectory dir;
    // A Windows build gives the new file ordinary attributes and its own owner.
    ASSERT_TRUE(dir.Write("SQUISH.CFG", kConfig, RunsWindowsBuild() ? 0644 : 0640));
    WriteBase(dir, "bases/gone");
    WriteBase(dir, "bases/keep");
    // Root deletes base files with the rights of SQUISH.CFG's owner: the
    // bases are that owner's to delete.
    if (!RunsWindowsBuild()) {
      GiveAway(dir, "SQUISH.CFG", kOwner, kGroup);
      GiveAway(dir, "bases", kOwner, kGroup);
      ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    }
    if (c.prepare) c.prepare(dir);
    Tree expected = Snapshot(dir);
    c.expect(expected);

    PipedRun run = RunWithPipes(kBinary, dir.Path(), c.answers, c.options);

    EXPECT_EQ(run.status.signal, 0);
    EXPECT_EQ(run.status.code, c.exitCode) << run.output;
    EXPECT_EQ(run.error, c.report);
    EXPECT_NE(run.output.find(c.logHas), std::string::npos) << run.output;
    if (c.logHas == kCannotOpen || c.report.find("00000101") != std::string::npos) {
      EXPECT_EQ(run.output.find("Enter area"), std::string::npos) << run.output;
    }
    EXPECT_EQ(Describe(Snapshot(dir)), Describe(expected));
  }
}

// An ACL on SQUISH.CFG, say write access for the message-base daemon's
// user, goes with it to the new file, and so do its user attributes; the
// directory's default ACL gives the new file nothing the old one lacked.
TEST(Surroundings, TheNewConfigurationHasTheOldOnesAclAndAttributes) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: ACLs and extended attributes";
  struct AclCase {
    const char* name;
    std::string onConfig;     // setfacl -m on SQUISH.CFG, or ""
    std::string onDirectory;  // setfacl -d -m on the directory, or ""
    bool attribute;           // a user.* attribute on SQUISH.CFG
  } cases[] = {
      {"a named user with write access, the owning group read only", "u:nobody:rw,g::r", "", false},
      {"a named group, the owning group nothing", "g:nogroup:r,g::-,o::-", "", false},
      {"a user attribute", "", "", true},
      {"a default ACL on the directory", "", "u:nobody:rwx,m::rwx", false},
      {"all of them", "u:nobody:rw,g::r", "u:daemon:rw", true},
  };
  for (const AclCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", kConfig, 0640));
    GiveAway(dir, "SQUISH.CFG", kOwner, kGroup);
    WriteBase(dir, "bases/gone");
    GiveAway(dir, "bases", kOwner, kGroup);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string config = dir.PathOf("SQUISH.CFG");
    if (!c.onConfig.empty()) Shell("setfacl -m " + c.onConfig + " " + config);
    if (c.attribute) {
      ASSERT_EQ(setxattr(config.c_str(), "user.origin", "hub", 3, 0), 0);
    }
    if (!c.onDirectory.empty()) Shell("setfacl -d -m " + c.onDirectory + " " + dir.Path());
    const std::string aclBefore = ShellOutput("getfacl -cp " + config);
    ASSERT_NE(aclBefore, "");
    Tree expected = Snapshot(dir);
    Removed(expected);

    PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n");

    EXPECT_EQ(run.status.code, 0) << run.output << run.error;
    EXPECT_EQ(ShellOutput("getfacl -cp " + config), aclBefore);
    EXPECT_EQ(Describe(Snapshot(dir)), Describe(expected));
  }
}

// The first run holds the directory while it waits at its prompt, its
// answers on a pipe that the test controls; a second run started then
// stops before its prompt and touches nothing. Once the first has ended
// the directory is free again.
TEST(Surroundings, ASecondRunInTheSameDirectoryStopsBeforeItsPrompt) {
  ScratchDirectory dir;
  // The mode a Windows build gives its new file: this case runs there too.
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kConfig, 0644));
  WriteBase(dir, "bases/gone");
  WriteBase(dir, "bases/keep");
  SessionOptions piped;
  piped.inputFromPipe = true;
  TerminalSession first(kBinary, dir.Path(), piped);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(first.WaitForText("Enter area name [enter - exit] :")) << first.Screen();
  ASSERT_TRUE(dir.Exists("SQUISH.TMP"));  // the first run's, made under its lock
  Tree whileFirstWaits = Snapshot(dir);

  PipedRun second = RunWithPipes(kBinary, dir.Path(), "gone\n\n");

  const int held = RunsWindowsBuild() ? 183 : EWOULDBLOCK;  // ERROR_ALREADY_EXISTS
  EXPECT_EQ(second.status.code, held) << second.output;
  EXPECT_EQ(second.error, "Runtime error " + std::to_string(held) + " at 00000101 TID=1.\r\n");
  EXPECT_EQ(second.output.find("Enter area"), std::string::npos) << second.output;
  EXPECT_EQ(Describe(Snapshot(dir)), Describe(whileFirstWaits));

  first.Send("gone\n\n");
  ASSERT_TRUE(first.WaitForExit()) << first.Screen();
  EXPECT_EQ(first.Status().code, 0) << first.StandardError();
  Tree expected = whileFirstWaits;
  Removed(expected);
  expected.erase("SQUISH.TMP");
  EXPECT_EQ(Describe(Snapshot(dir)), Describe(expected));

  PipedRun third = RunWithPipes(kBinary, dir.Path(), "\n");
  EXPECT_EQ(third.status.code, 0) << third.output << third.error;
  EXPECT_EQ(Describe(Snapshot(dir)), Describe(expected));
}

}  // namespace
