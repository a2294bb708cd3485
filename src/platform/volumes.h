// The disks of this machine as the choice of a second backup folder needs them: each volume
// with its root, whether it is a fixed disk, its file system and the free bytes the caller may
// use; the system volume; whether the process runs with administrator rights. Tests put a fake
// machine in place of the host's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Volume {
  std::string name;         // drive letter and colon, "D:"
  std::string root;         // "D:\"
  bool fixed = false;       // a fixed disk (not removable, network, optical or RAM)
  std::string file_system;  // "NTFS", "FAT32", "exFAT", ...
  std::uint64_t free_bytes = 0;
};

struct Machine {
  bool elevated = false;
  std::string system_drive;     // "C:"
  std::vector<Volume> volumes;  // in drive-letter order
  // Where copies went before the folder became a setting; empty where no drive letters exist.
  std::string usual_second_backup_folder;
};

// The host's view, or the fake set for tests.
Machine machine_volumes();

// Tests: the machine to report until this is called again with null.
void set_machine_volumes_for_tests(const Machine* fake_or_null);

}  // namespace platform
