// x86-64 (Windows builds too): the SSE2 block tests.
#pragma once

#include "text/byte_search_x86_64.h"

namespace byte_bits = byte_search::sse2;
