// Code page 866 on a UTF-8 terminal: how each byte is drawn and which
// byte a typed character stands for.
#pragma once

#include <cstddef>

// The character drawn for a byte; 0-31 and 127 get the OEM glyphs.
char32_t GlyphOfByte(unsigned char byte);

// UTF-8 of a code point below U+10000 into out (room for 3); the byte count.
std::size_t EncodeUtf8(char32_t codePoint, unsigned char* out);

// The byte 32-255 a typed character stands for, or -1 when it has none.
int ByteOfTypedCharacter(char32_t codePoint);
