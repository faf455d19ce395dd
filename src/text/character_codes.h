// Character codes that more than one part of the program speaks of.
#pragma once

constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kCtrlZ = 26;  // the end of a text file's text

// Upper-case hexadecimal digits, by value.
constexpr char kHexDigits[] = "0123456789ABCDEF";
