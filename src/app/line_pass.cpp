#include "app/line_pass.h"

#include <cstring>

#include "text/words.h"

namespace {

enum class Fate { kUndecided, kKeep, kDrop };

// A line on its way through. Its second word decides its fate, and until
// then nothing of it is written: its bytes so far are either in the read
// buffer still (a line that began in the current piece) or held.
struct LineInPassage {
  TextFile& config;
  TextFile& temp;
  const ShortString& tag;
  ShortString& held;  // the first 255 bytes of an undecided line's earlier pieces
  WordScan& scan;
  Fate fate = Fate::kUndecided;
  std::uint64_t start = 0;   // offset of the line in SQUISH.CFG
  std::uint64_t length = 0;  // bytes of it in the pieces before the current one
};

Fate JudgeLine(const WordScan& scan, const ShortString& tag, bool lineEnded) {
  if (scan.words < 2) {
    if (!lineEnded) return Fate::kUndecided;
    return tag.length == 0 ? Fate::kDrop : Fate::kKeep;  // an empty second word
  }
  if (scan.secondWordLong || scan.secondWord.length > tag.length) return Fate::kKeep;
  if (!lineEnded && !SecondWordEnded(scan)) return Fate::kUndecided;
  return SameTag(scan.secondWord, tag) ? Fate::kDrop : Fate::kKeep;
}

PassFailure Failed(int error, std::uint32_t place) {
  return PassFailure{error, place};
}

// The bytes of a line kept after it filled more than one piece: the held
// ones, and those past them read again from SQUISH.CFG. The buffer has
// moved on, and only 255 bytes are held, so that a line of any length
// passes in bounded memory; a line whose second word comes late (a first
// word of 300 bytes) is the one that needs its file again.
PassFailure WriteHeldAndReadAgain(LineInPassage& line) {
  if (int error = WriteTextBytes(line.temp, line.held.bytes, line.held.length))
    return Failed(error, kPlaceWriteLine);
  unsigned char chunk[kTextBufferSize];
  for (std::uint64_t done = line.held.length; done < line.length;) {
    std::uint64_t left = line.length - done;
    std::size_t part = left < kTextBufferSize ? static_cast<std::size_t>(left) : kTextBufferSize;
    if (int error = ReadTextAgain(line.config, line.start + done, chunk, part))
      return Failed(error, kPlaceReadLine);
    if (int error = WriteTextBytes(line.temp, chunk, part)) return Failed(error, kPlaceWriteLine);
    done += part;
  }
  return PassFailure{};
}

// Scans a piece of an undecided line up to the byte that decides it, if
// the piece holds that byte, and gives the bytes taken: the line is held,
// and read again, only up to there. A kept line's earlier pieces are
// written here, held and read again; when the line began in this piece,
// its bytes are still in the buffer and stream with the rest.
PassFailure DecideInPiece(LineInPassage& line, const LinePiece& piece, std::size_t* taken) {
  *taken = ScanToSecondWordEnd(line.scan, piece.bytes, piece.count, line.tag.length + 1u);
  line.fate = JudgeLine(line.scan, line.tag, *taken == piece.count && piece.lineEnds);
  bool firstPiece = line.length == 0;
  if (line.fate == Fate::kUndecided || !firstPiece) {
    AppendBytes(line.held, piece.bytes, *taken);
    line.length += *taken;
  }
  if (line.fate != Fate::kKeep || firstPiece) return PassFailure{};
  return WriteHeldAndReadAgain(line);
}

// After the decision the piece streams: a kept line's bytes to SQUISH.TMP,
// a line left behind through the scan, for its area path.
PassFailure TakePiece(LineInPassage& line, const LinePiece& piece) {
  std::size_t taken = 0;
  if (line.fate == Fate::kUndecided) {
    bool firstPiece = line.length == 0;
    PassFailure failure = DecideInPiece(line, piece, &taken);
    if (failure.error != 0) return failure;
    if (firstPiece && line.fate == Fate::kKeep) taken = 0;  // nothing of it is written yet
  }
  const unsigned char* rest = piece.bytes + taken;
  std::size_t count = piece.count - taken;
  if (line.fate == Fate::kKeep) {
    if (int error = WritePieceBytes(line.temp, rest, count)) return Failed(error, kPlaceWriteLine);
  } else if (line.fate == Fate::kDrop) {
    ScanWordBytes(line.scan, rest, count);
  }
  return PassFailure{};
}

void TakePath(const WordScan& scan, AreaPathBuffer& path) {
  path.length = scan.thirdLength;
  path.tooLong = scan.thirdWordLong;
}

// Ends a line that was written: its CR LF, then past its end in SQUISH.CFG.
PassFailure EndKeptLine(TextFile& config, TextFile& temp) {
  if (int error = WriteLineEnd(temp)) return Failed(error, kPlaceWriteLine);
  if (int error = SkipLineEnd(config)) return Failed(error, kPlaceReadLine);
  return PassFailure{};
}

// Most lines are kept, and settled within their first piece by a second
// word that is not the tag: they stream straight through, held nowhere.
PassFailure StreamKeptLine(TextFile& config, TextFile& temp, LinePiece piece) {
  for (;;) {
    if (int error = WritePieceBytes(temp, piece.bytes, piece.count))
      return Failed(error, kPlaceWriteLine);
    if (piece.lineEnds) return EndKeptLine(config, temp);
    if (int error = ReadLinePiece(config, &piece)) return Failed(error, kPlaceReadLine);
  }
}

// Any other line: its words are scanned piece by piece until it is decided.
// Start is its offset in SQUISH.CFG; Piece its first piece, and Following,
// when not null, the next one, read already.
LineOutcome PassScannedLine(PassState& pass, const ShortString& tag, std::uint64_t start,
                            LinePiece piece, const LinePiece* following) {
  WordScan scan;  // made apart: a member of an aggregate would be cleared for every line
  StartWordScan(scan, pass.areaPath.bytes, kLongestAreaPath);
  LineInPassage line{pass.configFile,  pass.tempFile, tag, pass.configLine, scan,
                     Fate::kUndecided, start,         0};
  pass.configLine.length = 0;
  for (;;) {
    PassFailure failure = TakePiece(line, piece);
    if (failure.error != 0) return {failure};
    if (piece.lineEnds) break;
    if (following != nullptr) {
      piece = *following;
      following = nullptr;
    } else if (int error = ReadLinePiece(pass.configFile, &piece)) {
      return {Failed(error, kPlaceReadLine)};
    }
  }
  if (line.fate != Fate::kDrop) return {EndKeptLine(pass.configFile, pass.tempFile)};
  TakePath(line.scan, pass.areaPath);
  if (int error = SkipLineEnd(pass.configFile)) return {Failed(error, kPlaceReadLine)};
  return {PassFailure{}, true};
}

}  // namespace

// Most lines are settled by their first 32 bytes. A line that begins in
// the last few bytes of the buffer has its head joined with the start of
// the next piece for that look, as it would be held: the head is written
// only once the line is known to be kept, after the next read.
LineOutcome PassOneLine(PassState& pass, const ShortString& tag) {
  TextFile& config = pass.configFile;
  TextFile& temp = pass.tempFile;
  LinePiece piece, next;
  if (int error = ReadLinePiece(config, &piece)) return {Failed(error, kPlaceReadLine)};
  std::uint64_t start = 0;  // the line's offset in SQUISH.CFG, for a line scanned
  unsigned char head[128];  // a first piece under 32 bytes, and 32 of the next; room to copy
  LinePiece look = piece;   // Count: the bytes of the line seen, though only 32 are looked at
  bool joined = false;
  while (!SecondWordIsNotTag(look.bytes, look.count, look.lineEnds, tag)) {
    if (!joined) start = ReadOffset(config) - piece.count;  // the first piece is in the buffer
    if (joined || piece.lineEnds || piece.count >= 32) {
      return PassScannedLine(pass, tag, start, piece, joined ? &next : nullptr);
    }
    std::memcpy(head, piece.bytes, piece.count);
    if (int error = ReadLinePiece(config, &next)) return {Failed(error, kPlaceReadLine)};
    std::memcpy(head + piece.count, next.bytes, 32);
    piece.bytes = head;
    look = LinePiece{head, piece.count + next.count, next.lineEnds};
    joined = true;
  }
  if (joined) {
    if (int error = WritePieceBytes(temp, head, piece.count))
      return {Failed(error, kPlaceWriteLine)};
    piece = next;
  }
  return {StreamKeptLine(config, temp, piece)};
}
