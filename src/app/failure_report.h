#pragma once

#include <cstddef>
#include <cstdint>

// "Runtime error N at A TID=1." with CR LF: N the error number in decimal,
// A the place of the failure in 8 upper-case hexadecimal digits.
constexpr std::size_t kFailureReportCapacity = 64;
std::size_t FormatFailureReport(int error, std::uint32_t place, char* out);
