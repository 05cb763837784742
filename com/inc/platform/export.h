#pragma once

// Marks a toolkit class or function as part of the shared library's interface.
#define ZOL_API __attribute__((visibility("default")))

// Has the compiler check a printf-style call. The indexes count from 1, and `this` counts.
#define ZOL_PRINTF(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
