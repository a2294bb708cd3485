#include <cerrno>

#include <fmt/format.h>

#include "platform/serial_port.h"
#include "protocol/transport_internal.h"

namespace protocol::detail {
namespace {

// Both texts that name 701Server contain "其他軟體": callers recognise a port or card machine held
// by another program by it.
constexpr const char* kOpenReasonMissing = "找不到連接埠，請確認 USB 轉接器及驅動程式";
constexpr const char* kOpenReasonDenied = "無法開啟連接埠，請確認權限，並關閉可能佔用它的其他軟體（例如 701Server）";
constexpr const char* kOpenReasonOther = "無法開啟連接埠，請確認 USB 轉接器及驅動程式";
constexpr const char* kShortWrite = "序列埠只送出部分資料";

base::IoError open_error(std::uint32_t number, const platform::serial::OpenError& e) {
  // The system's text with its number, as every operating-system error reads here.
  const std::string text = base::errno_error(e.error.code).message;
  auto failed = [kind = base::io_kind_from_errno(e.error.code)](std::string message) {
    base::IoError error = base::io_error(kind, std::move(message));
    error.line_failed = true;
    return error;
  };
  switch (e.stage) {
    case platform::serial::OpenStage::Open: {
      const char* reason = kOpenReasonOther;
      switch (e.error.code) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
          reason = kOpenReasonMissing;
          break;
        case EACCES:
        case EPERM:
        case EBUSY:  // held exclusively by another program
          reason = kOpenReasonDenied;
          break;
        default:
          break;
      }
      return failed(fmt::format("COM{}：{}（{}）", number, reason, text));
    }
    case platform::serial::OpenStage::ReadSettings:
      return failed(fmt::format("COM{}：無法讀取序列埠設定（{}）", number, text));
    case platform::serial::OpenStage::Setup:
      return failed(fmt::format("COM{}：無法設定序列埠（{}）", number, text));
  }
  return failed(text);
}

TransportReply send_failed(std::uint32_t number, const base::IoError& error) {
  TransportReply reply;
  reply.end = TransportReply::End::Failed;
  reply.kind = error.kind;
  reply.line_failed = error.line_failed;
  reply.message = fmt::format("COM{} 傳送結果不明：{}", number, error.message);
  return reply;
}

}  // namespace

base::IoResult<TransportReply> serial_exchange(std::uint32_t number, ByteView request, Timeout timeout, const ReplyEnd& end) {
  auto port = platform::serial::Port::open(number);
  if (!port) return std::unexpected(open_error(number, port.error()));

  const std::chrono::milliseconds t(serial_timeout_ms(timeout));
  // Write time-out: 2 ms per byte on top of the read time-out.
  const auto write_time = t + std::chrono::milliseconds(2 * request.size());
  auto written = port->write(request, write_time);
  if (!written) {
    return send_failed(number, base::errno_error(written.error().code));
  }
  if (*written < request.size()) return send_failed(number, base::io_error(base::IoErrorKind::WriteZero, kShortWrite));

  return read_reply(end, request.size(), t, kSerialByteTime, [&](std::span<std::uint8_t> buf, std::chrono::milliseconds wait) {
    ReadStep step;
    auto n = port->read(buf, wait);
    if (!n) {
      const int code = n.error().code;
      if (code == EAGAIN || code == ETIMEDOUT) return step;  // silence
      step.kind = ReadStep::Kind::Failed;
      step.error = base::errno_error(code);
      return step;
    }
    if (*n == 0) return step;
    step.kind = ReadStep::Kind::Data;
    step.n = *n;
    return step;
  });
}

}  // namespace protocol::detail
