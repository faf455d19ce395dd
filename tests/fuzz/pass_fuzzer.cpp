// Fuzzes a whole pass over SQUISH.CFG: the line reader, the match and the
// rewrite together. Every input must give exactly what the rule says: the
// new file holds the old lines that do not name the tag, in order, each
// ended by CR LF, up to the first Ctrl-Z; the paths taken are the third
// words of the lines that do, up to the 255 bytes a report line shows,
// and marked too long beyond them.
// The first byte says where the tag comes from. Below 128: the tag is the
// next 1 + byte bytes, the rest is the configuration. From 128: the tag is
// a word of the configuration itself (which starts after the second
// byte), the second word of the line the low bits pick, with the case of
// its letters flipped where the bits of the second byte say; random bytes
// would almost never make a line name the tag otherwise.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/line_pass.h"

namespace {

struct Outcome {
  std::string written;
  std::vector<std::string> paths;  // what a report line can show of each: 255 bytes
  std::vector<bool> tooLong;       // longer than that: not deleted
};

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

bool SameIgnoringLetterCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// The rule, written plainly over the whole text.
Outcome Expected(const std::string& config, const std::string& tag) {
  std::string text = config.substr(0, config.find('\x1a'));
  Outcome outcome;
  std::size_t at = 0;
  do {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end;
    if (at < text.size())
      at += (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
    std::vector<std::string> words = Words(line);
    if (words.size() >= 2 && SameIgnoringLetterCase(words[1], tag)) {
      std::string path = words.size() >= 3 ? words[2] : "";
      outcome.paths.push_back(path.substr(0, kLongestAreaPath));
      outcome.tooLong.push_back(path.size() > kLongestAreaPath);
    } else
      outcome.written += line + "\r\n";
  } while (at < text.size());
  return outcome;
}

std::string Directory() {
  static std::string directory = [] {
    char name[] = "pass_fuzzer_XXXXXX";  // in the working directory, which the run removes
    if (mkdtemp(name) == nullptr) abort();
    return std::string(name);
  }();
  return directory;
}

void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

Outcome Actual(const std::string& config, const ShortString& tag) {
  std::string configName = Directory() + "/SQUISH.CFG", tempName = Directory() + "/SQUISH.TMP";
  std::ofstream(configName, std::ios::binary | std::ios::trunc) << config;
  static PassState pass;
  const AreaPathBuffer& path = pass.areaPath;
  Outcome outcome;
  Check(OpenTextFile(pass.configFile, kCurrentDirectory, configName.c_str()) == 0, "open");
  Check(CreateTextFile(pass.tempFile, kCurrentDirectory, tempName.c_str(), pass.configFile) == 0,
        "create");
  bool atEnd = false;
  do {
    LineOutcome line = PassOneLine(pass, tag);
    Check(line.failure.error == 0, "pass");
    if (line.removed) {
      outcome.paths.emplace_back(reinterpret_cast<const char*>(path.bytes), path.length);
      outcome.tooLong.push_back(path.tooLong);
    }
    Check(AtEndOfText(pass.configFile, &atEnd) == 0, "end test");
  } while (!atEnd);
  Check(CloseReadFile(pass.configFile) == 0 &&
            CloseWrittenFile(pass.tempFile, CloseMode::kNoSync) == 0,
        "close");
  std::stringstream written;
  written << std::ifstream(tempName, std::ios::binary).rdbuf();
  outcome.written = written.str();
  return outcome;
}

}  // namespace

namespace {

std::vector<std::string> Lines(const std::string& config) {
  std::vector<std::string> lines;
  std::string text = config.substr(0, config.find('\x1a'));
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    bool crLf = end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n';
    at = end + (crLf ? 2 : 1);
  }
  return lines;
}

// The second word (or the first, or "X") of the line Pick chooses, each
// letter's case flipped where Flips has the bit of its place.
std::string TagFromConfiguration(const std::string& config, unsigned pick, unsigned flips) {
  std::vector<std::string> lines = Lines(config);
  std::vector<std::string> words = Words(lines[pick % lines.size()]);
  std::string tag = words.size() >= 2 ? words[1] : words.empty() ? "X" : words[0];
  if (tag.size() > 126) tag.resize(126);  // no answer is longer
  for (std::size_t i = 0; i < tag.size(); ++i) {
    char c = tag[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter && (flips >> (i % 8) & 1)) tag[i] = static_cast<char>(c ^ 0x20);
  }
  return tag;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string tag, config;
  if (data[0] < 128) {
    std::size_t tagLength = 1 + data[0];  // an empty answer never reaches a pass
    if (size < 1 + tagLength) return 0;
    tag.assign(reinterpret_cast<const char*>(data + 1), tagLength);
    config.assign(reinterpret_cast<const char*>(data + 1 + tagLength), size - 1 - tagLength);
  } else {
    config.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    tag = TagFromConfiguration(config, data[0] & 0x7F, data[1]);
  }
  ShortString tagString;
  AppendBytes(tagString, reinterpret_cast<const unsigned char*>(tag.data()), tag.size());
  Outcome expected = Expected(config, tag);
  Outcome actual = Actual(config, tagString);
  Check(actual.written == expected.written, "the kept lines");
  Check(actual.paths == expected.paths, "the paths taken");
  Check(actual.tooLong == expected.tooLong, "the paths too long to delete");
  return 0;
}
