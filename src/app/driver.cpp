// A pass, and the state of SQUISH.CFG after each step:
//   SQUISH.CFG looked up, directory locked unchanged; a link that the
//                                         directory's owner or this user
//                                         did not make is refused
//   open SQUISH.CFG, create SQUISH.TMP    unchanged; what both are is kept
//   answer read, both names looked at     unchanged; saved meanwhile by
//                                         another program: the pass begins
//                                         again on the saved file
//   SQUISH.CFG found replaceable          unchanged; a read-only or
//                                         immutable one stops the pass
//   lines copied or kept aside            unchanged; the removed areas
//                                         kept in fixed room, nothing shown
//   read to its end, SQUISH.TMP closed    unchanged; SQUISH.TMP complete
//   (synced), directory synced            and durable
//   both names looked at, SQUISH.CFG      unchanged; saved since the pass
//   read again: the same bytes?           read it: the pass begins again
//                                         (three times in a row: 116)
//   the two names exchanged               the new configuration; the old
//                                         one is SQUISH.TMP, looked at:
//                                         saved since, exchanged back and
//                                         the pass begun again
//   directory synced                      the new configuration, durable
//   SQUISH.TMP deleted                    the new configuration
//   each removed area reported, its       the new configuration
//   bases deleted
// A failure before the last step deletes no base: an area's base goes only
// once SQUISH.CFG, on disk, no longer names it. Where more lines name the
// tag than the room holds, the rest stay, and the same answer is carried
// out again on the new SQUISH.CFG. Where the file system cannot exchange
// names, SQUISH.TMP is renamed over SQUISH.CFG; only where it cannot
// replace a name at all is SQUISH.CFG deleted first. When SQUISH.CFG is a
// link, the file it names is the one replaced. Nothing is rolled back: a
// failure stops the program where it stands. A preview takes no lock,
// makes no SQUISH.TMP and deletes nothing: it reads SQUISH.CFG and shows
// each area and its base files as it meets them.
#include "app/driver.h"

#include <cstring>

#include "app/failure_report.h"
#include "app/files.h"
#include "app/line_pass.h"
#include "app/removed_areas.h"
#include "app/text_file.h"
#include "app/version.h"
#include "console/console.h"
#include "text/words.h"

namespace {

const char* const kConfigName = "SQUISH.CFG";
const char* const kTempName = "SQUISH.TMP";
// The file SQUISH.CFG names when it is a link, SQUISH.TMP beside it.
ConfigurationNames Names;
const char* const BaseExtensions[4] = {".sqd", ".sqi", ".sql", ".sqp"};
constexpr std::size_t kExtensionLength = 4;  // each of them, without its end byte
constexpr std::size_t kLongestBaseName = kLongestAreaPath + kExtensionLength + 1;

bool Preview = false;

ShortString AreaName;
// ConfigFile, TempFile, ConfigLine and AreaPath: what line_pass works on.
PassState Pass;
// What the two files were when this pass opened SQUISH.CFG and made
// SQUISH.TMP: a save by another program, or a SQUISH.TMP of a run the
// lock cannot see (through another mount of the directory), shows as a
// difference.
FileIdentity ConfigRead;
FileIdentity TempMade;
// The lines this pass removed: reported, and their bases deleted, once
// the new SQUISH.CFG is in place.
RemovedAreas Removed;
// A save found at the replace begins the pass again; this many in a row
// stop it.
constexpr int kMostSavesInARow = 3;
constexpr unsigned kPauseAfterSave = 50;  // milliseconds, more after each

void WriteInformation(const ShortString& text) {
  WriteColored(text, 9, 15, 7);
}

[[noreturn]] void EndProgram(int exitCode) {
  CloseConsole();
  EndProcess(exitCode);
}

[[noreturn]] void ReportFailureAndEnd(int error, std::uint32_t place) {
  char report[kFailureReportCapacity];
  WriteStandardError(report, FormatFailureReport(error, place, report));
  EndProcess(error);
}

// The terminal is put back first, so the report carries no colour of ours.
[[noreturn]] void StopOnFailure(int error, std::uint32_t place) {
  CloseConsole();
  ReportFailureAndEnd(error, place);
}

void StopIfFailed(int error, std::uint32_t place) {
  if (error != 0) StopOnFailure(error, place);
}

void ShowBanner() {
  WriteInformation(
      ShortFromText("TAGDROP [" TAGDROP_VERSION "] - Delete area from SQUISH.CFG. [for Ventrix]"));
  WriteInformation(ShortString{});
  NewLine();
}

// Ends with the error number of what failed, so a script can tell.
[[noreturn]] void FatalError(const ShortString& text, int exitCode) {
  ShortString line = ShortFromText("Error ");
  AppendString(line, text);
  WriteColored(line, 7, 12, 4);
  EndProgram(exitCode);
}

void DeleteQuietly(const unsigned char* name, std::size_t length) {
  DeleteFileNamed(name, length);  // a failure is neither shown nor kept
}

// SQUISH.CFG's or SQUISH.TMP's name, in the directory that holds them.
void DeleteQuietly(const char* name) {
  DeleteFileIn(Names.directory, name);  // a failure is neither shown nor kept
}

// The name of the area's base file with Extension; false when the path is
// longer than a report line shows.
bool NameBaseFile(const AreaPathBuffer& path, const char* extension, unsigned char* name) {
  if (path.tooLong) return false;
  std::memcpy(name, path.bytes, path.length);
  std::memcpy(name + path.length, extension, kExtensionLength);
  return true;
}

// The area's base file with Extension as it is found now, its name in
// Found; false when there is none.
bool FindBaseFile(const AreaPathBuffer& path, const char* extension, char* found, bool* readOnly) {
  unsigned char name[kLongestAreaPath + kExtensionLength];
  if (!NameBaseFile(path, extension, name)) return false;
  return FindFileNamed(name, path.length + kExtensionLength, found, kLongestBaseName, readOnly) ==
         0;
}

// After the report's blank line, as the operator has always seen it. The
// name as written first; the name found, in another case, only where that
// one could not be deleted (found as written, it fails again).
void DeleteAreaBase(const AreaPathBuffer& path) {
  NewLine();
  for (const char* extension : BaseExtensions) {
    unsigned char name[kLongestAreaPath + kExtensionLength];
    if (!NameBaseFile(path, extension, name)) return;
    std::size_t length = path.length + kExtensionLength;
    if (DeleteFileNamed(name, length) == 0) continue;
    char found[kLongestBaseName];
    bool readOnly;
    if (FindBaseFile(path, extension, found, &readOnly))
      DeleteQuietly(reinterpret_cast<const unsigned char*>(found), length);
  }
}

// The base files a real pass would delete, each on a line of its own.
void ShowAreaBase(const AreaPathBuffer& path) {
  if (path.tooLong) {
    WriteInformation(ShortFromText("  area path over 255 bytes: no base file is deleted"));
    NewLine();
    return;
  }
  bool any = false;
  for (const char* extension : BaseExtensions) {
    char found[kLongestBaseName];
    bool readOnly;
    if (!FindBaseFile(path, extension, found, &readOnly)) continue;
    ShortString line = ShortFromText("  ");
    AppendText(line, found);
    if (readOnly) AppendText(line, " (read-only: stays)");
    WriteInformation(line);
    any = true;
  }
  if (!any) WriteInformation(ShortFromText("  no base files"));
  NewLine();
}

void ReportRemovedArea(const AreaPathBuffer& path) {
  ShortString report = ShortFromText("Delete area : ");
  AppendString(report, UpperString(AreaName));
  AppendText(report, " [");
  AppendBytes(report, path.bytes, path.length);
  AppendText(report, "]");
  WriteInformation(report);
}

void AskForAreaName() {
  ExpectAnswer();
  SetForeground(7);
  WriteText(ShortFromText("Enter area name [enter - exit] : "));
  SetForeground(15);
  AreaName = ReadLine();
  // A keyboard or pipe that fails is no answer, not even the empty one.
  StopIfFailed(TakeInputError(), kPlaceReadAnswer);
  NewLine();
}

[[noreturn]] void EndOnEmptyAnswer() {
  if (!Preview) {
    StopIfFailed(CloseWrittenFile(Pass.tempFile, CloseMode::kNoSync), kPlaceCloseEmptyTemp);
    DeleteQuietly(Names.temp);
  }
  WriteInformation(ShortFromText("Exit."));
  EndProgram(0);
}

// What becomes of a line that names the tag: a preview shows it at once,
// a real pass keeps its area for after the replace, as long as there is
// room.
struct RemovalEffects {
  void (*takeArea)(const AreaPathBuffer& path);
  bool (*roomForArea)();
};

// A word never holds a blank, so this tag names no line.
ShortString TagNamingNoLine() {
  return ShortFromText(" ");
}

struct LinesPassed {
  unsigned removed = 0;
  bool roomRanOut = false;  // the tag's later lines were kept
};

// Every line of SQUISH.CFG: copied, or taken as the effects say.
LinesPassed PassAllLines(const RemovalEffects& effects) {
  LinesPassed passed;
  bool atEnd = false;
  do {
    if (!passed.roomRanOut && !effects.roomForArea()) passed.roomRanOut = true;
    LineOutcome line = PassOneLine(Pass, passed.roomRanOut ? TagNamingNoLine() : AreaName);
    StopIfFailed(line.failure.error, line.failure.place);
    if (line.removed) {
      effects.takeArea(Pass.areaPath);
      ++passed.removed;
    }
    StopIfFailed(AtEndOfText(Pass.configFile, &atEnd), kPlaceEndOfFileTest);
  } while (!atEnd);
  return passed;
}

[[noreturn]] void CannotOpenConfiguration(int error) {
  FatalError(ShortFromText("Program can't open SQUISH.CFG"), error);
}

// The lock comes before the open: a run that starts while another replaces
// SQUISH.CFG waits for no name, it finds the directory held. A preview
// holds no lock another run would meet, and writes nowhere.
void OpenPassFiles() {
  ReleaseConfiguration(&Names);
  if (int error = FindConfiguration(kConfigName, kTempName, &Names)) CannotOpenConfiguration(error);
  // Before SQUISH.TMP is made: a second run must not touch this run's one.
  if (!Preview) StopIfFailed(LockDirectory(Names), kPlaceCreateTemp);
  int error = OpenTextFile(Pass.configFile, Names.directory, Names.config);
  if (error == 0) error = IdentifyTextFile(Pass.configFile, &ConfigRead);
  if (error != 0) CannotOpenConfiguration(error);
  if (Preview) {
    DiscardTextFile(Pass.tempFile);
    return;
  }
  StopIfFailed(CreateTextFile(Pass.tempFile, Names.directory, Names.temp, Pass.configFile),
               kPlaceCreateTemp);
  StopIfFailed(IdentifyTextFile(Pass.tempFile, &TempMade), kPlaceCreateTemp);
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.exists && b.exists && a.device == b.device && a.number == b.number;
}

// Its contents as read: an exchange of names changes a file's change time,
// never its size or modification time.
bool SameFileSameContents(const FileIdentity& a, const FileIdentity& b) {
  return SameFile(a, b) && a.size == b.size && a.modified == b.modified;
}

bool SameFileUnchanged(const FileIdentity& a, const FileIdentity& b) {
  return SameFileSameContents(a, b) && a.changed == b.changed;
}

// SQUISH.CFG, looked up afresh, leads to the file this pass read. Only
// where a link was followed, or the name found in another case, can the
// lookup lead elsewhere than the name already looked at: otherwise that
// name is SQUISH.CFG in the start directory. A lookup that fails is an
// error of its own, not a save.
ConfigurationNames LookedUpAgain;

int NameStillLeadsToRead(bool* leads) {
  *leads = true;
  if (!Names.indirect) return 0;
  ConfigurationNames& again = LookedUpAgain;
  FileIdentity now;
  int error = FindConfiguration(kConfigName, kTempName, &again);
  if (error == 0) error = IdentifyName(again.directory, again.config, &now);
  ReleaseConfiguration(&again);
  // Gone now: another program's doing, as a save is.
  if (error == kErrorNoSuchFile) error = 0;
  *leads = error == 0 && SameFileUnchanged(now, ConfigRead);
  return error;
}

// Both the file found and SQUISH.CFG, looked up again, lead to the file
// this pass read, unchanged since.
int LookAtConfiguration(bool* unchanged) {
  FileIdentity now;
  *unchanged = false;
  if (int error = IdentifyName(Names.directory, Names.config, &now)) return error;
  if (!SameFileUnchanged(now, ConfigRead)) return 0;
  return NameStillLeadsToRead(unchanged);
}

// This pass's SQUISH.TMP is still the one it made; another run's in its
// place means that run is at work where the lock cannot see it, and it
// is left to finish.
void StopIfTempNotOurs(const FileIdentity& temp, std::uint32_t place) {
  if (temp.exists && !SameFile(temp, TempMade)) StopOnFailure(kErrorFileReplaced, place);
}

// The answer applies to the configuration as it stands when it is given:
// saved meanwhile, it is read afresh.
void FollowSaveWhileAsking() {
  FileIdentity temp;
  StopIfFailed(IdentifyName(Names.directory, Names.temp, &temp), kPlaceAnswerCheck);
  StopIfTempNotOurs(temp, kPlaceAnswerCheck);
  bool unchanged;
  StopIfFailed(LookAtConfiguration(&unchanged), kPlaceAnswerCheck);
  if (unchanged && temp.exists) return;
  StopIfFailed(CloseReadFile(Pass.configFile), kPlaceCloseConfig);
  StopIfFailed(CloseWrittenFile(Pass.tempFile, CloseMode::kNoSync), kPlaceCloseEmptyTemp);
  // Where SQUISH.CFG now links elsewhere, the new SQUISH.TMP is made there.
  if (temp.exists) DeleteQuietly(Names.temp);
  OpenPassFiles();
}

// Every byte the file Name leads to holds now is the byte the pass read of
// SQUISH.CFG: a save in place, of any size at any moment, shows here.
// Read through an open of its own: a FUSE driver may give an earlier
// open's reads wrong bytes once the file is opened again (fusefat gives
// zeros).
TextFile ConfigNow;

int HoldsWhatWasRead(const char* name, bool* same) {
  *same = false;
  int error = OpenTextFile(ConfigNow, Names.directory, name);
  if (error == kErrorNoSuchFile || error == kErrorFileReplaced) return 0;  // saved by rename
  if (error != 0) return error;
  FileIdentity now;
  error = IdentifyTextFile(ConfigNow, &now);
  // The file read, by its number: an exchange of names changes its change
  // time, never its bytes.
  bool sameFile = error == 0 && SameFileSameContents(now, ConfigRead);
  if (sameFile) error = ReadToEndOfFile(ConfigNow);
  *same = error == 0 && sameFile && SameDigest(ConfigNow.read, Pass.configFile.read);
  int closeError = CloseReadFile(ConfigNow);
  return error != 0 ? error : closeError;
}

// Just before SQUISH.CFG is replaced, with writers held off: false when
// another program has saved it since the pass read it, or is saving it in
// place now (it would write into the old file once the new one had its
// name). Another run's SQUISH.TMP in this pass's place stops the pass and
// leaves both names as they are.
bool StillAsRead(WriterHold* hold) {
  bool writing, unchanged, same;
  StopIfFailed(HoldAgainstWriters(Names.directory, Names.config, hold, &writing),
               kPlaceReplaceCheck);
  FileIdentity temp;
  StopIfFailed(IdentifyName(Names.directory, Names.temp, &temp), kPlaceReplaceCheck);
  if (!temp.exists) return false;  // deleted by another: made again
  StopIfTempNotOurs(temp, kPlaceReplaceCheck);
  StopIfFailed(LookAtConfiguration(&unchanged), kPlaceReplaceCheck);
  if (writing || !unchanged) return false;
  StopIfFailed(HoldsWhatWasRead(Names.config, &same), kPlaceReplaceCheck);
  return same;
}

// The old file and the new one, each held against writers around the
// exchange: a writer that opens SQUISH.CFG in that moment waits, and is
// seen on whichever file the name led it to.
struct ExchangeHolds {
  WriterHold old, made;
};

void LetAllWritersIn(ExchangeHolds* holds) {
  LetWritersIn(&holds->old);
  LetWritersIn(&holds->made);
}

bool WriterWaitingOn(const WriterHold& hold) {
  bool waiting;
  StopIfFailed(WriterWaiting(hold, &waiting), kPlaceReplaceCheck);
  return waiting;
}

// After an exchange SQUISH.TMP is the file SQUISH.CFG was: a save that
// came between the last look and the exchange, or a writer waiting to save
// in place, is given its name back. Not when a later save has already
// come to this pass's file under the name SQUISH.CFG (by rename, or a
// writer waiting on it): that one is the newest, and keeps the name.
// False when the name went back, or stayed with such a save.
bool ExchangeStands(ExchangeHolds* holds) {
  FileIdentity old, now;
  StopIfFailed(IdentifyName(Names.directory, Names.temp, &old), kPlaceReplaceCheck);
  if (SameFileSameContents(old, ConfigRead) && !WriterWaitingOn(holds->old)) {
    // Where no lease holds writers, a save in place in the moment before
    // the exchange may keep size and times: only the bytes tell.
    bool same;
    StopIfFailed(HoldsWhatWasRead(Names.temp, &same), kPlaceReplaceCheck);
    if (same) return true;
  }
  StopIfFailed(IdentifyName(Names.directory, Names.config, &now), kPlaceReplaceCheck);
  if (SameFile(now, TempMade) && !WriterWaitingOn(holds->made)) {
    StopIfFailed(ExchangeNames(Names.directory, Names.temp, Names.config), kPlaceRename);
    // A writer that came to this pass's file between the look and the
    // exchange back is the newest save: the name goes to it again.
    if (WriterWaitingOn(holds->made))
      StopIfFailed(ExchangeNames(Names.directory, Names.temp, Names.config), kPlaceRename);
  }
  LetAllWritersIn(holds);
  return false;
}

// False when a save by another program was found: SQUISH.CFG is then the
// other program's, and SQUISH.TMP this pass's or the old configuration.
bool ReplaceConfigurationFile() {
  ExchangeHolds holds;
  bool asRead = StillAsRead(&holds.old);
  StopIfFailed(CloseReadFile(Pass.configFile), kPlaceCloseConfig);
  if (!asRead) {
    LetWritersIn(&holds.old);
    return false;
  }
  bool writing;
  StopIfFailed(HoldAgainstWriters(Names.directory, Names.temp, &holds.made, &writing),
               kPlaceReplaceCheck);
  if (writing) StopOnFailure(kErrorFileReplaced, kPlaceReplaceCheck);  // not this pass's alone
  bool exchanged = false;
  int error = ReplaceConfiguration(Names.directory, Names.temp, Names.config, &exchanged);
  if (error != 0) LetAllWritersIn(&holds);
  StopIfFailed(error, kPlaceRename);
  if (exchanged && !ExchangeStands(&holds)) return false;
  LetAllWritersIn(&holds);
  StopIfFailed(SyncDirectory(Names.directory), kPlaceSyncRename);
  DeleteQuietly(Names.temp);  // the old configuration, where the names were exchanged
  return true;
}

// The configuration as it stands when the answer is given.
void FollowSaveWhilePreviewing() {
  bool unchanged;
  StopIfFailed(LookAtConfiguration(&unchanged), kPlaceAnswerCheck);
  if (unchanged) return;
  StopIfFailed(CloseReadFile(Pass.configFile), kPlaceCloseConfig);
  OpenPassFiles();
}

// The tags a preview has answered, raised: the lines they name count as
// gone, as after a real pass. Beyond its room a tag counts as new.
constexpr std::size_t kMostPreviewedTags = 256;
ShortString PreviewedTags[kMostPreviewedTags];
std::size_t PreviewedTagCount = 0;

// True the second time a tag, in any case, is answered.
bool AnsweredBefore(const ShortString& tag) {
  ShortString raised = UpperString(tag);
  for (std::size_t i = 0; i < PreviewedTagCount; ++i) {
    const ShortString& earlier = PreviewedTags[i];
    if (earlier.length == raised.length &&
        std::memcmp(earlier.bytes, raised.bytes, raised.length) == 0)
      return true;
  }
  if (PreviewedTagCount < kMostPreviewedTags) PreviewedTags[PreviewedTagCount++] = raised;
  return false;
}

// The base files as a real run would find them, with the same rights.
void ShowRemovedArea(const AreaPathBuffer& path) {
  ReportRemovedArea(path);
  if (TakeRightsOfOwner(Names.directory, Names.config) == 0) {
    ShowAreaBase(path);
  } else {
    WriteInformation(
        ShortFromText("  no base file is deleted: the owner's rights cannot be taken"));
    NewLine();
  }
  TakeOwnRightsBack();
}

bool AlwaysRoom() {
  return true;
}

void PreviewPass() {
  FollowSaveWhilePreviewing();
  unsigned removed = 0;
  if (!AnsweredBefore(AreaName)) removed = PassAllLines({ShowRemovedArea, AlwaysRoom}).removed;
  if (removed == 0) {
    ShortString line = ShortFromText("No area line names ");
    AppendString(line, UpperString(AreaName));
    AppendText(line, ".");
    WriteInformation(line);
    NewLine();
  }
  StopIfFailed(CloseReadFile(Pass.configFile), kPlaceCloseConfig);
}

void KeepArea(const AreaPathBuffer& path) {
  KeepRemovedArea(Removed, path);
}

bool RoomForArea() {
  return RoomForAnotherArea(Removed);
}

// SQUISH.TMP made whole and durable from every line of SQUISH.CFG, then put
// in its place, as often as a save by another program comes between;
// true when the tag's lines did not all fit the room.
bool RemoveNamedLines() {
  for (int saves = 1;; ++saves) {
    // What would refuse the replace is found before anything is written.
    StopIfFailed(CheckReplaceable(Names.directory, Names.config, &Pass.configFile.handle),
                 kPlaceRename);
    ForgetRemovedAreas(Removed);
    LinesPassed passed = PassAllLines({KeepArea, RoomForArea});
    StopIfFailed(ReadToEndOfFile(Pass.configFile), kPlaceReadLine);
    StopIfFailed(CloseWrittenFile(Pass.tempFile, CloseMode::kSync), kPlaceCloseTemp);
    // SQUISH.TMP's name reaches the disk before it takes SQUISH.CFG's place.
    StopIfFailed(SyncDirectory(Names.directory), kPlaceSyncTemp);
    if (ReplaceConfigurationFile()) return passed.roomRanOut;
    // This pass's SQUISH.TMP goes: made from a file that is no longer
    // SQUISH.CFG, it is nothing to put back.
    DeleteQuietly(Names.temp);
    if (saves == kMostSavesInARow) StopOnFailure(kErrorFileReplaced, kPlaceReplaceCheck);
    // A save still being written is given a moment to end.
    WaitMilliseconds(kPauseAfterSave * saves);
    OpenPassFiles();
  }
}

// Once SQUISH.CFG no longer names them: each area reported as its bases go,
// with the rights of SQUISH.CFG's owner; where those cannot be taken, no
// base is deleted.
void DeleteRemovedBases() {
  bool asOwner = TakeRightsOfOwner(Names.directory, Names.config) == 0;
  for (std::size_t i = 0; i < Removed.count; ++i) {
    TakeRemovedArea(Removed, i, &Pass.areaPath);
    ReportRemovedArea(Pass.areaPath);
    if (asOwner) {
      DeleteAreaBase(Pass.areaPath);
    } else {
      NewLine();
    }
  }
  TakeOwnRightsBack();
}

void RunPass() {
  OpenPassFiles();
  AskForAreaName();
  if (AreaName.length == 0) EndOnEmptyAnswer();
  if (Preview) return PreviewPass();
  FollowSaveWhileAsking();
  for (;;) {
    bool more = RemoveNamedLines();
    DeleteRemovedBases();
    if (!more) return;
    OpenPassFiles();  // the same answer again, for the lines that did not fit
  }
}

}  // namespace

void PrepareProcessOrStop() {
  if (int error = PrepareProcess()) ReportFailureAndEnd(error, kPlacePrepareProcess);
}

void RunTagdrop(const DialogueOptions& options) {
  Preview = options.preview;
  if (options.answers != nullptr) TakeAnswersFrom(options.answers, options.answerCount);
  OpenConsole();
  ShowBanner();
  WriteInformation(ShortFromText("Begin."));
  WriteInformation(ShortFromText("\xFE Configuration file name : SQUISH.CFG"));
  if (Preview) WriteInformation(ShortFromText("Nothing will be changed: this is a preview."));
  NewLine();
  for (;;) RunPass();
}
