// The file work behind files that other programs read, and behind the copies of the database
// that only the service may read: a folder made with its parents, a new file that must not exist
// yet, written and flushed to the disk with its folder, a rename over an existing target, a
// delete. One object serves the process; a test puts a double in its place to lock a target or
// to fill the disk. Every call below goes through the system calls of platform/file_calls.h.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace platform {

struct FileFault {
  int code = 0;      // the system's error number
  std::string text;  // the system's text for it
};
using FileStatus = std::expected<void, FileFault>;

// Which step of a new file failed: its creation, or the write and flush after it.
enum class NewFileStep { create, write };
struct NewFileFault {
  NewFileStep step = NewFileStep::create;
  FileFault fault;
};

class FileWrites {
 public:
  virtual ~FileWrites() = default;
  // Makes the folder and each missing parent, every one flushed into the folder that holds it,
  // so that a folder made here outlives a power cut with what is later written in it.
  virtual FileStatus make_folders(const std::string& path);
  // Creates the file (refused when one of that name exists), writes every byte, flushes them and
  // its folder to the disk and closes it. After a failed write or flush the file stays for the
  // caller to delete.
  virtual std::expected<void, NewFileFault> write_new_file(const std::string& path, std::string_view bytes);
  // write_new_file for a file that holds a copy of the database: created readable and writable
  // by the service's account alone.
  virtual std::expected<void, NewFileFault> write_new_private_file(const std::string& path, std::string_view bytes);
  // write_new_private_file with the bytes of the file `from`, copied a piece at a time.
  virtual std::expected<void, NewFileFault> copy_new_private_file(const std::string& path, const std::string& from);
  // Moves `from` to `to` in one step, replacing an existing `to`, and flushes the folder so that
  // the move outlives a power cut. A failed flush is a failure: the move is done but may not last.
  virtual FileStatus replace_file(const std::string& from, const std::string& to);
  virtual FileStatus remove_file(const std::string& path);
  // remove_file, then its folder flushed to the disk, so that the file stays gone after a power
  // cut. A failed flush is a failure: the file is gone but may come back.
  virtual FileStatus remove_file_durably(const std::string& path);
  // Removes an empty folder; one that holds anything stays (ENOTEMPTY).
  virtual FileStatus remove_folder(const std::string& path);
};

// The system refused a replace because another program holds the target (access denied, or
// the file already exists): worth a short retry.
bool target_locked(const FileFault& fault);

// The object in use.
FileWrites& file_writes();
// The host's own, never a test's double: for the copies of the database and the program's own
// files, which the tests that put a double in place (a locked program file, a full export
// medium) do not mean to touch. They still go through the system calls above.
FileWrites& host_file_writes();

// Writes the whole file beside `path` under a name of this process's own, flushes it to the disk
// and moves it over `path`, so that a reader finds the old contents or the new, never a part.
// False when a step failed; the temporary file is gone then. Never a test's double of FileWrites:
// the settings and state files written this way are not what such tests fill.
bool replace_file_contents(const std::string& path, std::string_view bytes);

// Tests: the double to use until this is called again with null.
void set_file_writes_for_tests(FileWrites* double_or_null);

}  // namespace platform
