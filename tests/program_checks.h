// Checks that several tests of the built program share.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "terminal_session.h"

// Every flag and control character of the two modes alike.
bool SameMode(const termios& a, const termios& b);

// Letters a to z raised, as the program shows an area name.
std::string Upper(std::string text);

// The bytes of a file in the directory; a test fails when it cannot be read.
std::string Contents(const ScratchDirectory& dir, const std::string& name);

// Keys typed as an answer, and the answer they leave.
struct TypingCase {
  const char* name;
  std::vector<std::string> pieces;  // sent with a pause after each
  std::string answer;
  const char* posixOnly = nullptr;  // why the case does not apply to Windows
};

// Two area lines: GONE, which the answer "gone" removes, and KEEP.
inline const std::string kGone = "EchoArea GONE bases/gone -$\r\n";
inline const std::string kKeep = "EchoArea KEEP bases/keep -$\r\n";

// After a run that answered "gone": it ended well, SQUISH.CFG is KEEP's
// line alone, no SQUISH.TMP is left, GONE's base is gone and KEEP's is not.
void ExpectGoneRemoved(const ScratchDirectory& dir, const PipedRun& run);

// The four files of the message base at Path, each holding "base" and
// its own name;
// whether any of them is there.
void WriteBase(const ScratchDirectory& dir, const std::string& path);
bool BaseExists(const ScratchDirectory& dir, const std::string& path);

// A configuration whose first line names the area Tag, with the base
// "base", and whose second names KEEP.
std::string ConfigNaming(const std::string& tag);

// Sends each piece, then lets 200 ms pass: long enough for a lone ESC to
// count as Esc.
void TypeInPieces(TerminalSession& terminal, const std::vector<std::string>& pieces);

// True, and the case named in the log, when the Windows build runs and
// the case holds for POSIX alone (Why says why).
bool SkippedAsPosixOnly(const std::string& name, const char* why);

// Whether the fault library, preloaded, reaches the program under test:
// only this build's own, never another build named by TAGDROP_RUN (a
// static one, or one for another CPU under qemu).
bool FaultLibraryReachesTheProgram();
