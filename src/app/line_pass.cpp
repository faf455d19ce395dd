#include "app/line_pass.h"

#include <cstring>

#include "text/words.h"

namespace {

constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;
const unsigned char kLineEnd[2] = {kCarriageReturn, kLineFeed};

enum class Fate { kUndecided, kKeep, kDrop };

// A line is held (its first 255 bytes) only until its second word decides
// its fate; after that its bytes stream straight through.
struct LineInPassage {
  TextFile& config;
  TextFile& temp;
  const ShortString& tag;
  ShortString& held;
  WordScan scan;
  Fate fate = Fate::kUndecided;
  std::uint64_t start = 0;   // offset of the line in SQUISH.CFG
  std::uint64_t length = 0;  // bytes of it read so far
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

PassFailure Failed(int error, std::uint32_t place) { return PassFailure{error, place}; }

// A kept line's bytes so far: the held ones, and those read past them
// read again from SQUISH.CFG, since only 255 are ever held.
PassFailure WriteBytesSoFar(LineInPassage& line) {
  if (int error = WriteTextBytes(line.temp, line.held.bytes, line.held.length))
    return Failed(error, kPlaceWriteLine);
  unsigned char chunk[kTextBufferSize];
  for (std::uint64_t done = line.held.length; done < line.length;) {
    std::uint64_t left = line.length - done;
    std::size_t part = left < kTextBufferSize ? static_cast<std::size_t>(left) : kTextBufferSize;
    if (int error = ReadAgainAt(line.config.handle, line.start + done, chunk, part))
      return Failed(error, kPlaceReadLine);
    if (int error = WriteTextBytes(line.temp, chunk, part)) return Failed(error, kPlaceWriteLine);
    done += part;
  }
  return PassFailure{};
}

// Bytes of an undecided line, one at a time until the second word decides.
PassFailure TakeUndecidedBytes(LineInPassage& line, const unsigned char* bytes, std::size_t count,
                               std::size_t* taken) {
  std::size_t i = 0;
  while (i < count && line.fate == Fate::kUndecided) {
    ScanWordByte(line.scan, bytes[i]);
    if (line.held.length < kShortStringCapacity) line.held.bytes[line.held.length++] = bytes[i];
    ++i;
    if (line.scan.words >= 2) line.fate = JudgeLine(line.scan, line.tag, false);
  }
  line.length += i;
  *taken = i;
  if (line.fate == Fate::kKeep) return WriteBytesSoFar(line);
  return PassFailure{};
}

PassFailure TakeBytes(LineInPassage& line, const unsigned char* bytes, std::size_t count) {
  std::size_t taken = 0;
  if (line.fate == Fate::kUndecided) {
    PassFailure failure = TakeUndecidedBytes(line, bytes, count, &taken);
    if (failure.error != 0) return failure;
  }
  bytes += taken;
  count -= taken;
  line.length += count;
  if (line.fate == Fate::kKeep) {
    if (int error = WriteTextBytes(line.temp, bytes, count)) return Failed(error, kPlaceWriteLine);
  } else {
    ScanWordBytes(line.scan, bytes, count);  // for the path of a line left behind
  }
  if (line.held.length < kShortStringCapacity) AppendBytes(line.held, bytes, count);
  return PassFailure{};
}

// The first CR, LF or Ctrl-Z; memchr, since every byte of the file passes here.
std::size_t BytesBeforeLineEnd(const unsigned char* bytes, std::size_t count) {
  const unsigned char ends[] = {kCarriageReturn, kLineFeed, kCtrlZ};
  for (unsigned char end : ends) {
    const void* found = std::memchr(bytes, end, count);
    if (found != nullptr) count = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
  }
  return count;
}

// Consumes CR, CR LF or LF; a Ctrl-Z stays in front of the reader.
PassFailure ConsumeLineEnd(TextFile& config) {
  if (config.position == config.count) return PassFailure{};  // end of file
  unsigned char end = config.buffer[config.position];
  if (end == kCtrlZ) return PassFailure{};
  ++config.position;
  if (end != kCarriageReturn) return PassFailure{};
  if (config.position == config.count) {
    if (int error = RefillTextFile(config)) return Failed(error, kPlaceReadLine);
  }
  if (config.position < config.count && config.buffer[config.position] == kLineFeed) ++config.position;
  return PassFailure{};
}

// Streams the line up to its end, the Ctrl-Z or the end of the file.
PassFailure StreamLine(LineInPassage& line) {
  TextFile& config = line.config;
  for (;;) {
    if (config.position == config.count) {
      if (int error = RefillTextFile(config)) return Failed(error, kPlaceReadLine);
      if (config.count == 0) return PassFailure{};
    }
    const unsigned char* bytes = config.buffer + config.position;
    std::size_t available = config.count - config.position;
    std::size_t span = BytesBeforeLineEnd(bytes, available);
    config.position += span;
    PassFailure failure = TakeBytes(line, bytes, span);
    if (failure.error != 0 || span < available) return failure;
  }
}

void TakePath(const WordScan& scan, AreaPathBuffer& path) {
  path.length = scan.thirdLength;
  path.tooLong = scan.thirdWordLong;
}

}  // namespace

PassFailure PassOneLine(TextFile& config, TextFile& temp, const ShortString& tag,
                        ShortString& configLine, AreaPathBuffer& path, bool* named) {
  LineInPassage line{config, temp, tag, configLine, {}, Fate::kUndecided, ReadOffset(config), 0};
  configLine.length = 0;
  StartWordScan(line.scan, path.bytes, kLongestAreaPath);
  PassFailure failure = StreamLine(line);
  if (failure.error != 0) return failure;
  if (line.fate == Fate::kUndecided) {
    line.fate = JudgeLine(line.scan, tag, true);
    if (line.fate == Fate::kKeep) failure = WriteBytesSoFar(line);
    if (failure.error != 0) return failure;
  }
  *named = line.fate == Fate::kDrop;
  if (*named) {
    TakePath(line.scan, path);
  } else if (int error = WriteTextBytes(temp, kLineEnd, 2)) {
    return Failed(error, kPlaceWriteLine);
  }
  return ConsumeLineEnd(config);
}
