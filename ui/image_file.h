// Moving the memory image between memory and Intel HEX files, without any
// dialog or window, so that the file commands stay thin and tests call these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "image/hex_file.h"
#include "image/image.h"

// Loads the HEX file into a scratch image erased to ErasedByte and, only when
// the whole load succeeds, copies it into `image`: a file that cannot be read
// or has a faulty record leaves `image` exactly as it was. Only a plain file
// is read: a device or FIFO fails at once, without waiting on it. Addresses the file
// does not fill become ErasedByte. A file that would load as an erased image
// only because the reader found nothing in it for the image (no record at
// all: a text or a binary file named .hex; data records all past the
// image's end) fails too, with EmptyLoadCause's cause: writing that image
// would erase the chip. `report`, when given, says why a load failed.
bool OpenImageFile(const std::filesystem::path& fileName, std::span<std::uint8_t, ImageSize> image,
                   HexLoadReport* report = nullptr);

// Writes `image` as an Intel HEX file, replacing a file of that name. False when
// the file cannot be written; an existing file is then left as it was (see
// SaveHexFile for the one exception). `report`, when given, says why.
bool SaveImageFile(const std::filesystem::path& fileName,
                   std::span<const std::uint8_t, ImageSize> image, HexSaveReport* report = nullptr);
