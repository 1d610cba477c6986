// A file replaced as a whole: the new contents go to a new file beside the
// old one, which then takes the old one's place in one step, so that a
// reader, or a run killed half-way, finds the old file or the new one whole,
// never a mixture. The image files (image/hex_file.h, image/binary_file.h)
// and the simulator's chip file (sim/bridge.h) are saved through it.
//
// The new file is made in the target's folder, so that the rename stays on
// one file system and is atomic, and created exclusively under a name of its
// own (".eep25.XXXXXXXX.tmp"): never the target's name plus more, so that a
// target whose name is as long as the system allows can still be saved, and
// never one that another program is writing. It does not stay behind: the
// destructor removes it unless it took the target's place.
//
// The caller writes it through File(), flushes it to the disk (Sync) where
// the save must outlast a power cut, and closes it before placing it. Nothing
// here follows links or flushes the folder; the platform's part is the
// renames of image/file_access.h. Not thread-safe.
#pragma once

#include <filesystem>

#include "image/file_access.h"

namespace image_file {

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() { Discard(); }

  // Creates the new file beside `target`; Exists only when a hundred names
  // in a row were taken. Why it failed is in File().Error().
  OutputFile::CreateResult Create(const std::filesystem::path& target);
  OutputFile& File() { return file_; }
  const std::filesystem::path& Path() const { return path_; }

  // Renames the closed new file over the target, replacing whatever file is
  // there.
  bool Replace(FileError* error = nullptr);
  // Puts the closed new file at the target only while nothing is there, in
  // one step: of two programs creating the same file at the same moment, one
  // places its own and the other gets Exists (and its new file goes).
  RenameResult PlaceNew(FileError* error = nullptr);

  // Closes and removes the new file now, unless it was placed.
  void Discard();

 private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  OutputFile file_;
};

}  // namespace image_file
