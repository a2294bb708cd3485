// The download of a database backup file: streamed from disk in small pieces with a header block
// of its own, so a backup of any size costs one buffer of memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "http/answers.h"

namespace http {

inline constexpr std::size_t kBackupPieceBytes = 8192;
inline constexpr std::string_view kBackupMissingText = "備份檔不存在";

// Writes the answer itself: 404 with {"ok":false,"msg":"備份檔不存在"} when the file does not
// open, else the header block and the file in pieces of kBackupPieceBytes. The name goes out
// percent-encoded in `filename*`; between the quotes of `filename` a double quote, a backslash
// or a control character (which would end or bend the header line) becomes "_". Returns the first I/O
// error; after the header block has gone out, an error leaves the download cut short.
base::IoStatus send_backup_file(const WriteAll& write_all, const std::string& path, std::string_view download_name);
// The same with a plain ASCII name for `filename` (for clients that ignore `filename*`) and the
// display name, percent-encoded, in `filename*`.
base::IoStatus send_backup_file(const WriteAll& write_all, const std::string& path, std::string_view ascii_name,
                                std::string_view display_name);

}  // namespace http
