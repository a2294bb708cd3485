/*
 * Builds the durable file operations from the calls of file_calls(), so a double of the system
 * calls reaches every open, write, flush and rename made here. New files are opened by write_new
 * or copy_new_private_file, and both end in finish_new, which owns the descriptor from then on.
 * Durability has two halves: a file's bytes are flushed through its own descriptor, its name
 * through sync_folder_of.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_calls.h"
#include "platform/file_writes.h"

namespace platform {
namespace {

constexpr std::size_t kCopyPiece = 65536;

// The process's mask may take bits away from this mode too.
constexpr mode_t kShared = 0644;
constexpr mode_t kFolderMode = 0777;  // less the process's mask, as any folder made
constexpr mode_t kOwnerOnly = 0600;

FileFault fault_of(int code) { return FileFault{code, std::system_category().message(code)}; }

// Flushes and closes a new file after its bytes (or the error number `failed` that stopped them),
// then its folder, so that the new name outlives a power cut as its bytes do.
std::expected<void, NewFileFault> finish_new(const std::string& path, int fd, int failed) {
  FileCalls& calls = file_calls();
  // The first error is the one reported: once `failed` is set, the flushes are skipped and a
  // failing close no longer changes it. The close itself runs in either case, so the descriptor
  // does not leak.
  if (!failed && calls.fsync(fd) != 0) failed = errno;
  if (calls.close(fd) != 0 && !failed) failed = errno;
  if (!failed && sync_folder_of(path) != 0) failed = errno;
  if (failed) return std::unexpected(NewFileFault{NewFileStep::write, fault_of(failed)});
  return {};
}

std::expected<void, NewFileFault> write_new(const std::string& path, std::string_view bytes, mode_t mode) {
  FileCalls& calls = file_calls();
  const int fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(NewFileFault{NewFileStep::create, fault_of(errno)});
  std::size_t done = 0;
  int failed = 0;
  while (done < bytes.size()) {
    const ssize_t n = calls.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = errno;
      break;
    }
    // Short writes go on where they stopped: with 60 of 100 bytes taken, the next call starts at
    // byte 60 and offers 40.
    done += static_cast<std::size_t>(n);
  }
  return finish_new(path, fd, failed);
}

}  // namespace

FileStatus FileWrites::make_folders(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The missing folders, the outermost first.
  std::vector<fs::path> missing;
  // Climbs from the wanted folder until something exists. For "a/b/c" with only "a" there, it
  // collects "a/b/c" and "a/b" and stops at "a".
  for (fs::path p = fs::path(path).lexically_normal(); !p.empty(); p = p.parent_path()) {
    if (p.filename().empty()) p = p.parent_path();  // "dir/" names "dir"
    // symlink_status does not follow links, so a link that leads nowhere counts as existing and
    // ends the climb; the directory check at the end then refuses it.
    if (p.empty() || fs::exists(fs::symlink_status(p, ec))) break;
    missing.push_back(p);
    // A root is its own parent; without this the climb would not end.
    if (p == p.parent_path()) break;
  }
  FileCalls& calls = file_calls();
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may have made the folder since the climb, so EEXIST is no failure here.
    if (calls.mkdir(it->c_str(), kFolderMode) != 0 && errno != EEXIST) return std::unexpected(fault_of(errno));
    // This flushes the parent, which holds the new entry: for "a/b" it is "a". Going from the
    // outermost inward, each parent exists before its child is made.
    if (sync_folder_of(it->string()) != 0) return std::unexpected(fault_of(errno));
  }
  // A file of that name is no folder, although nothing had to be created.
  if (!fs::is_directory(fs::path(path), ec)) return std::unexpected(fault_of(ec ? ec.value() : ENOTDIR));
  return {};
}

std::expected<void, NewFileFault> FileWrites::write_new_file(const std::string& path, std::string_view bytes) {
  return write_new(path, bytes, kShared);
}

std::expected<void, NewFileFault> FileWrites::write_new_private_file(const std::string& path, std::string_view bytes) {
  return write_new(path, bytes, kOwnerOnly);
}

std::expected<void, NewFileFault> FileWrites::copy_new_private_file(const std::string& path, const std::string& from) {
  FileCalls& calls = file_calls();
  const int fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return std::unexpected(NewFileFault{NewFileStep::create, fault_of(errno)});
  int failed = 0;
  // The source is opened after the target exists. A missing source is therefore reported as a
  // failure of the write step, and leaves an empty target for the caller to delete.
  const int in = calls.open(from.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) failed = errno;
  std::string piece(kCopyPiece, '\0');
  while (!failed) {
    const ssize_t got = calls.read(in, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = errno;
    // Reached with 0 at the end of the source, or with -1 after a read error already kept in
    // `failed`.
    if (got <= 0) break;
    std::size_t done = 0;
    while (!failed && done < static_cast<std::size_t>(got)) {
      const ssize_t n = calls.write(fd, piece.data() + done, static_cast<std::size_t>(got) - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = errno;
      else done += static_cast<std::size_t>(n);
    }
  }
  // The source was only read, so the result of its close says nothing about the copy.
  if (in >= 0) (void)calls.close(in);
  return finish_new(path, fd, failed);
}

FileStatus FileWrites::replace_file(const std::string& from, const std::string& to) {
  if (file_calls().rename(from.c_str(), to.c_str()) != 0) return std::unexpected(fault_of(errno));
  // Until the folder is on the disk, a power cut can take the move back: a backup named in the
  // catalogue would be gone.
  if (sync_folder_of(to) != 0) return std::unexpected(fault_of(errno));
  return {};
}

FileStatus FileWrites::remove_file(const std::string& path) {
  if (file_calls().unlink(path.c_str()) != 0) return std::unexpected(fault_of(errno));
  return {};
}

FileStatus FileWrites::remove_folder(const std::string& path) {
  if (file_calls().rmdir(path.c_str()) != 0) return std::unexpected(fault_of(errno));
  return {};
}

FileStatus FileWrites::remove_file_durably(const std::string& path) {
  // When the delete fails, the folder has not changed and needs no flush.
  if (auto removed = remove_file(path); !removed) return removed;
  if (sync_folder_of(path) != 0) return std::unexpected(fault_of(errno));
  return {};
}

bool replace_file_contents(const std::string& path, std::string_view bytes) {
  // A plain object of its own, so a FileWrites double is passed by; its system calls still go
  // through file_calls().
  FileWrites system;
  // For "state.json" in process 812 this is "state.json.tmp812". It lies in the same folder as the
  // target, because a rename cannot cross file systems.
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  (void)system.remove_file(tmp);  // left by an earlier process of the same number
  // The order matters: the bytes are on the disk before the rename, so the final name does not
  // come to stand for a half-written file.
  if (system.write_new_file(tmp, bytes) && system.replace_file(tmp, path)) return true;
  (void)system.remove_file(tmp);
  return false;
}

bool target_locked(const FileFault& fault) {
  return fault.code == EACCES || fault.code == EPERM || fault.code == EEXIST;
}

}  // namespace platform
