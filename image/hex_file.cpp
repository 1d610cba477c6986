// Placeholder until the Intel HEX reader and writer land.
#include "image/hex_file.h"
