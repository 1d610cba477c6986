#include "ui/image_buffer.h"

#include <algorithm>

std::uint8_t ImageBuffer[ImageSize] = {};

void ClearBuffer() { std::fill(std::begin(ImageBuffer), std::end(ImageBuffer), ErasedByte); }
