#pragma once

// The system's `timeval` and `tm`, which the toolkit's interface uses.
#include <sys/time.h>

#include <ctime>
