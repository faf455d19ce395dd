#include "app/line_pass.h"

#include <algorithm>

#include "text/words.h"

namespace {

// A line on its way through: what its words have shown so far, and where
// it began.
struct LineInPassage {
  LineWords words;
  TagMatch match = TagMatch::kUnsettled;
  std::uint64_t start = 0;    // offset of the line in SQUISH.CFG
  std::uint64_t earlier = 0;  // bytes of it in pieces the buffer no longer holds
};

PassFailure Failed(int error, std::uint32_t place) {
  return PassFailure{error, place};
}

// The pieces of a kept line read before its second word decided it: the
// bytes held, then those past them read again from SQUISH.CFG. A line
// whose second word comes late (a first word of 300 bytes) is the one that
// needs its file again.
PassFailure WriteEarlierPieces(PassState& pass, const LineInPassage& line) {
  const ShortString& held = pass.configLine;
  if (int error = WriteTextBytes(pass.tempFile, held.bytes, held.length))
    return Failed(error, kPlaceWriteLine);
  static unsigned char chunk[kTextBufferSize];
  for (std::uint64_t done = held.length; done < line.earlier;) {
    std::size_t part = std::min<std::uint64_t>(line.earlier - done, kTextBufferSize);
    if (int error = ReadTextAgain(pass.configFile, line.start + done, chunk, part))
      return Failed(error, kPlaceReadLine);
    if (int error = WriteTextBytes(pass.tempFile, chunk, part))
      return Failed(error, kPlaceWriteLine);
    done += part;
  }
  return PassFailure{};
}

// Until its second word decides it, a line's pieces are scanned and held;
// a kept line's pieces are then written as they come, and a line left
// behind is scanned on for its area path.
PassFailure TakePiece(PassState& pass, LineInPassage& line, const ShortString& tag,
                      const LinePiece& piece) {
  if (line.match != TagMatch::kNotNamed) ScanLineWords(line.words, tag, piece.bytes, piece.count);
  if (line.match == TagMatch::kUnsettled) {
    line.match = MatchSoFar(line.words, tag, piece.lineEnds);
    if (line.match == TagMatch::kUnsettled) {
      AppendBytes(pass.configLine, piece.bytes, piece.count);
      line.earlier += piece.count;
      return PassFailure{};
    }
    if (line.match == TagMatch::kNotNamed && line.earlier != 0) {
      PassFailure failure = WriteEarlierPieces(pass, line);
      if (failure.error != 0) return failure;
    }
  }
  if (line.match != TagMatch::kNotNamed) return PassFailure{};
  if (int error = WriteTextBytes(pass.tempFile, piece.bytes, piece.count))
    return Failed(error, kPlaceWriteLine);
  return PassFailure{};
}

}  // namespace

LineOutcome PassOneLine(PassState& pass, const ShortString& tag) {
  LineInPassage line;
  line.words.third = pass.areaPath.bytes;
  line.words.thirdCapacity = kLongestAreaPath;
  line.start = ReadOffset(pass.configFile);
  pass.configLine.length = 0;
  LinePiece piece;
  do {
    if (int error = ReadLinePiece(pass.configFile, &piece)) return {Failed(error, kPlaceReadLine)};
    PassFailure failure = TakePiece(pass, line, tag, piece);
    if (failure.error != 0) return {failure};
  } while (!piece.lineEnds);
  bool named = line.match == TagMatch::kNamed;
  if (!named) {
    if (int error = WriteLineEnd(pass.tempFile)) return {Failed(error, kPlaceWriteLine)};
  }
  if (int error = SkipLineEnd(pass.configFile)) return {Failed(error, kPlaceReadLine)};
  if (named) {
    pass.areaPath.length = line.words.thirdLength;
    pass.areaPath.tooLong = line.words.thirdTooLong;
  }
  return {PassFailure{}, named};
}
