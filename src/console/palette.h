// The colours the terminal is told, after the background it shows them
// on. The program's colour numbers were chosen for a dark screen; on a
// light one several vanish (white on white), and on some dark palettes
// light blue and red read poorly.
#pragma once

#include <cstddef>

enum class Background { kDark, kLight };

// The colour number to send for Color (0-15): on a dark background the
// program's own colour; on a light one a colour that keeps at least 4.5:1
// against the background in the emulators' default palettes, with the
// roles kept: the answer the strongest, and capitals, symbols and plain
// text of each message told apart.
unsigned char ShownColor(unsigned char color, Background background);

// Light when the colour is nearer white than black in luminance.
// Components from 0 to 65535.
Background BackgroundOfRgb(unsigned red, unsigned green, unsigned blue);

// Light for the palette's light grey (7) and bright colours but dark grey
// (Color 0-15).
Background BackgroundOfPaletteColor(int color);

// COLORFGBG as rxvt and others set it ("0;15", "15;default;0"): its last
// field; false when that names no colour.
bool BackgroundOfColorFgBg(const char* value, Background* background);

// What the terminal has answered so far to a query of its background
// colour (OSC 11) followed by a request for its attributes (DA1): the
// background, only the attributes (it answers no colour query), or
// nothing yet. Keys typed meanwhile may stand among the answers.
enum class Reply { kNothingYet, kBackground, kAttributesOnly };
Reply FindBackgroundReply(const unsigned char* bytes, std::size_t length, Background* background);
