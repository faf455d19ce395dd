// Runs tagdrop in a pseudo-terminal read through libvterm, types a few
// answers, and writes the screen it leaves, cell by cell with its colour,
// as an SVG picture on a dark background.
//
//   session_picture BINARY DIRECTORY OUTPUT.svg ANSWER...
//
// Each answer is typed after the prompt shows, then Enter; an empty
// answer is typed last, so the run ends with "Exit.".
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "terminal_session.h"

namespace {

// The session is started at this size and the drawing loops run to the same bounds, so both must
// come from these two constants.
constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr double kFontSize = 16;
// Gives 9.6336 pixels per column; text positions and run lengths are multiples of it.
constexpr double kCellWidth = kFontSize * 0.6021;  // DejaVu Sans Mono's advance
constexpr double kCellHeight = 20;
constexpr double kPadding = 18;
const char* const kBackground = "#101010";
const char* const kDefaultForeground = "#aaaaaa";

// The text-mode palette, by palette number (bit 0 blue, bit 2 red).
const char* const kPalette[16] = {"#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa",
                                  "#aa5500", "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff",
                                  "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

// An index outside 0 to 15 takes the default foreground instead of reading past the palette.
const char* ColorOf(int index) {
  return index >= 0 && index < 16 ? kPalette[index] : kDefaultForeground;
}

// One string per cell: the row's UTF-8 split at each character.
std::vector<std::string> CellsOf(const std::string& row) {
  std::vector<std::string> cells;
  for (size_t i = 0; i < row.size();) {
    // The lead byte alone gives the character's length: 0xE2 takes three bytes, anything below
    // 0xC0 takes one. At the row's end substr cuts a short sequence instead of overrunning.
    size_t length = 1;
    unsigned char lead = static_cast<unsigned char>(row[i]);
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    cells.push_back(row.substr(i, length));
    i += length;
  }
  // Exactly kColumns entries, short rows padded with blanks, so Svg may index any column without a
  // check.
  cells.resize(kColumns, " ");
  return cells;
}

// Covers what element text needs; quotes stay as they are, so the result does not belong inside an
// attribute.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Svg(const TerminalSession& terminal) {
  // Trailing empty rows are dropped, but a wholly empty screen still yields one row.
  int lastRow = 0;
  for (int row = 0; row < kRows; ++row)
    if (!terminal.Row(row).empty()) lastRow = row;
  int rows = lastRow + 1;
  // 80 columns give 36 + 770.688, written as 807; three rows give a height of 96.
  double width = 2 * kPadding + kColumns * kCellWidth;
  double height = 2 * kPadding + rows * kCellHeight;
  char header[512];
  std::snprintf(header, sizeof header,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\">\n"
                "<rect width=\"100%%\" height=\"100%%\" rx=\"8\" fill=\"%s\"/>\n"
                "<g font-family=\"DejaVu Sans Mono\" font-size=\"%.0f\" xml:space=\"preserve\">\n",
                width, height, kBackground, kFontSize);
  std::string svg = header;
  for (int row = 0; row < rows; ++row) {
    std::vector<std::string> cells = CellsOf(terminal.Row(row));
    for (int start = 0; start < kColumns;) {
      int color = terminal.Foreground(row, start);
      int end = start;
      std::string text;
      bool blank = true;
      // Neighbouring cells of one colour become a single text element. The first cell matches its
      // own colour, so end passes start and the outer loop advances.
      while (end < kColumns && terminal.Foreground(row, end) == color) {
        text += cells[end];
        blank = blank && cells[end] == " ";
        ++end;
      }
      if (!blank) {
        char element[256];
        // The y is the baseline: 33 for row 0. textLength holds the run to the cell grid even if
        // the viewer's font has another advance.
        std::snprintf(element, sizeof element,
                      "<text x=\"%.2f\" y=\"%.2f\" fill=\"%s\" textLength=\"%.2f\">",
                      kPadding + start * kCellWidth, kPadding + row * kCellHeight + kFontSize - 1,
                      ColorOf(color), (end - start) * kCellWidth);
        // The text is joined outside the fixed buffer because escaping can outgrow it: 80
        // ampersands become 400 bytes.
        svg += element + Escaped(text) + "</text>\n";
      }
      start = end;
    }
  }
  return svg + "</g>\n</svg>\n";
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: session_picture BINARY DIRECTORY OUTPUT.svg ANSWER...\n");
    return 2;
  }
  std::vector<std::string> answers(argv + 4, argv + argc);
  answers.push_back("");
  TerminalSession terminal(argv[1], argv[2], SessionOptions{kRows, kColumns});
  if (!terminal.Start()) {
    std::fprintf(stderr, "session_picture: cannot start %s\n", argv[1]);
    return 1;
  }
  const std::string prompt = "Enter area name [enter - exit] :";
  for (size_t i = 0; i < answers.size(); ++i) {
    // Answer i waits for i + 1 prompts, so none is typed against the previous prompt. Earlier
    // prompts must still be in the text Screen returns to be counted.
    auto promptShown = [&] { return CountOf(terminal.Screen(), prompt) > static_cast<int>(i); };
    if (!terminal.WaitUntil(promptShown)) {
      std::fprintf(stderr, "session_picture: prompt %zu never showed:\n%s", i + 1,
                   terminal.Screen().c_str());
      return 1;
    }
    terminal.Send(answers[i] + "\r");
  }
  // The status is read only once the wait for the exit has succeeded.
  if (!terminal.WaitForExit() || terminal.Status().code != 0) {
    std::fprintf(stderr, "session_picture: tagdrop did not end with exit code 0:\n%s",
                 terminal.Screen().c_str());
    return 1;
  }
  std::ofstream out(argv[3]);
  out << Svg(terminal);
  // A failed open shows here too, as the stream keeps its failed state through the write.
  return out.good() ? 0 : 1;
}
