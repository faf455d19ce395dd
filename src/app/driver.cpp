// A pass, and the state of SQUISH.CFG after each step:
//   open SQUISH.CFG, create SQUISH.TMP    unchanged; what both are is kept
//   answer read, both names looked at     unchanged; saved meanwhile by
//                                         another program: the pass begins
//                                         again on the saved file
//   lines copied or left behind           unchanged; matched bases deleted
//   both closed (SQUISH.TMP synced)       unchanged; SQUISH.TMP complete
//   directory synced                      unchanged; SQUISH.TMP durable
//   both names looked at again            unchanged, still the file read;
//                                         SQUISH.TMP still this pass's
//   SQUISH.CFG deleted                    absent; SQUISH.TMP complete
//   SQUISH.TMP renamed                    the new configuration
//   directory synced                      the new configuration, durable
// When SQUISH.CFG is a link, the file it names is the one replaced.
// Nothing is rolled back: a failure stops the program where it stands.
#include "app/driver.h"

#include <cstring>

#include "app/failure_report.h"
#include "app/files.h"
#include "app/line_pass.h"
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

ShortString AreaName;
// ConfigFile, TempFile, ConfigLine and AreaPath: what line_pass works on.
PassState Pass;
// What the two files were when this pass opened SQUISH.CFG and made
// SQUISH.TMP: a save by another program, or a SQUISH.TMP of a run the
// lock cannot see (through another mount of the directory), shows as a
// difference.
FileIdentity ConfigRead;
FileIdentity TempMade;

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

void DeleteQuietly(const char* name) {
  DeleteQuietly(reinterpret_cast<const unsigned char*>(name), std::strlen(name));
}

void DeleteAreaBase(const AreaPathBuffer& path) {
  if (path.tooLong) return;  // longer than any name the system takes
  unsigned char name[kLongestAreaPath + kExtensionLength];
  std::memcpy(name, path.bytes, path.length);
  for (const char* extension : BaseExtensions) {
    std::memcpy(name + path.length, extension, kExtensionLength);
    DeleteQuietly(name, path.length + kExtensionLength);
  }
}

void ReportRemovedArea() {
  ShortString report = ShortFromText("Delete area : ");
  AppendString(report, UpperString(AreaName));
  AppendText(report, " [");
  AppendBytes(report, Pass.areaPath.bytes, Pass.areaPath.length);
  AppendText(report, "]");
  WriteInformation(report);
  NewLine();
}

void AskForAreaName() {
  SetForeground(7);
  WriteText(ShortFromText("Enter area name [enter - exit] : "));
  SetForeground(15);
  AreaName = ReadLine();
  // A keyboard or pipe that fails is no answer, not even the empty one.
  StopIfFailed(TakeInputError(), kPlaceReadAnswer);
  NewLine();
}

[[noreturn]] void EndOnEmptyAnswer() {
  StopIfFailed(CloseWrittenFile(Pass.tempFile, CloseMode::kNoSync), kPlaceCloseEmptyTemp);
  DeleteQuietly(Names.temp);
  WriteInformation(ShortFromText("Exit."));
  EndProgram(0);
}

void PassAllLines() {
  bool atEnd = false;
  do {
    LineOutcome line = PassOneLine(Pass, AreaName);
    StopIfFailed(line.failure.error, line.failure.place);
    if (line.leftBehind) {
      ReportRemovedArea();
      DeleteAreaBase(Pass.areaPath);
    }
    StopIfFailed(AtEndOfText(Pass.configFile, &atEnd), kPlaceEndOfFileTest);
  } while (!atEnd);
}

void OpenConfiguration() {
  int error = FindConfiguration(kConfigName, kTempName, &Names);
  if (error == 0) error = OpenTextFile(Pass.configFile, Names.config);
  if (error == 0) error = IdentifyTextFile(Pass.configFile, &ConfigRead);
  if (error != 0) FatalError(ShortFromText("Program can't open SQUISH.CFG"), error);
}

void OpenPassFiles() {
  OpenConfiguration();
  // Before SQUISH.TMP is made: a second run must not touch this run's one.
  StopIfFailed(LockDirectory(Names.directory), kPlaceCreateTemp);
  StopIfFailed(CreateTextFile(Pass.tempFile, Names.temp, Pass.configFile), kPlaceCreateTemp);
  StopIfFailed(IdentifyTextFile(Pass.tempFile, &TempMade), kPlaceCreateTemp);
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.exists && b.exists && a.device == b.device && a.number == b.number;
}

bool SameFileUnchanged(const FileIdentity& a, const FileIdentity& b) {
  return SameFile(a, b) && a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

// Both SQUISH.CFG and, when it is a link, the file it named lead to the
// file this pass read, unchanged since.
int LookAtConfiguration(bool* unchanged) {
  *unchanged = false;
  const char* const names[] = {kConfigName, Names.config};
  for (const char* name : names) {
    FileIdentity now;
    if (int error = IdentifyName(name, true, &now)) return error;
    if (!SameFileUnchanged(now, ConfigRead)) return 0;
  }
  *unchanged = true;
  return 0;
}

// The answer applies to the configuration as it stands when it is given:
// saved meanwhile, it is read afresh before anything is deleted. Another
// run's SQUISH.TMP in place of this pass's means that run is at work
// where the lock cannot see it; it is left to finish.
void FollowSaveWhileAsking() {
  FileIdentity temp;
  StopIfFailed(IdentifyName(Names.temp, false, &temp), kPlaceAnswerCheck);
  if (temp.exists && !SameFile(temp, TempMade))
    StopOnFailure(kErrorFileReplaced, kPlaceAnswerCheck);
  bool unchanged;
  StopIfFailed(LookAtConfiguration(&unchanged), kPlaceAnswerCheck);
  if (unchanged && temp.exists) return;
  StopIfFailed(CloseReadFile(Pass.configFile), kPlaceCloseConfig);
  StopIfFailed(CloseWrittenFile(Pass.tempFile, CloseMode::kNoSync), kPlaceCloseEmptyTemp);
  // Where SQUISH.CFG now links elsewhere, the new SQUISH.TMP is made there.
  if (temp.exists) DeleteQuietly(Names.temp);
  OpenPassFiles();
}

// Just before SQUISH.CFG goes: a save by another program since the answer,
// or another run's SQUISH.TMP in this pass's place, stops the pass and
// leaves both names as they are.
void CheckBeforeReplacing() {
  bool unchanged;
  StopIfFailed(LookAtConfiguration(&unchanged), kPlaceReplaceCheck);
  FileIdentity temp;
  StopIfFailed(IdentifyName(Names.temp, false, &temp), kPlaceReplaceCheck);
  if (!unchanged || !SameFile(temp, TempMade))
    StopOnFailure(kErrorFileReplaced, kPlaceReplaceCheck);
}

void RunPass() {
  OpenPassFiles();
  AskForAreaName();
  if (AreaName.length == 0) EndOnEmptyAnswer();
  FollowSaveWhileAsking();
  PassAllLines();
  StopIfFailed(CloseReadFile(Pass.configFile), kPlaceCloseConfig);
  StopIfFailed(CloseWrittenFile(Pass.tempFile, CloseMode::kSync), kPlaceCloseTemp);
  // SQUISH.TMP's name reaches the disk before SQUISH.CFG's leaves it.
  StopIfFailed(SyncDirectoryOf(Names.temp), kPlaceSyncTemp);
  CheckBeforeReplacing();
  DeleteQuietly(Names.config);  // the rename never replaces, so this comes first
  StopIfFailed(RenameNoReplace(Names.temp, Names.config), kPlaceRename);
  StopIfFailed(SyncDirectoryOf(Names.config), kPlaceSyncRename);
  DeleteQuietly(Names.temp);
}

}  // namespace

void PrepareProcessOrStop() {
  if (int error = PrepareProcess()) ReportFailureAndEnd(error, kPlacePrepareProcess);
}

void RunTagdrop() {
  OpenConsole();
  ShowBanner();
  WriteInformation(ShortFromText("Begin."));
  WriteInformation(ShortFromText("\xFE Configuration file name : SQUISH.CFG"));
  NewLine();
  for (;;) RunPass();
}
