// Every other CPU: the compiler's vector extension, which it lowers to the
// machine's own instructions where it has them.
#pragma once

#include "text/byte_search_portable.h"

namespace byte_bits = byte_search::vectors;
