// Serial lines to card machines.
//
// A port is named by its COM number. COMn is the device the platform maps it to: the entry for it
// in $ORVI_ACCESS_SERIAL_MAP ("COM3=/dev/pts/5;COM4=/dev/ttyUSB0"), else /dev/ttyS(n-1).
// `Port::open` opens the device exclusively (TIOCEXCL; the flag is cleared again before close, as
// a pseudo-terminal keeps it after close), sets 9600 baud, 8 data bits, no parity, one stop bit,
// raw bytes, no flow control, DTR and RTS low (refused on a pseudo-terminal, which is no fault),
// and discards input that was waiting. Fields not named keep the driver's values.
// Errors carry the system's error number and text; the caller words them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace platform::serial {

struct SysError {
  int code = 0;  // errno
  std::string text;
};

// Where opening failed: the device itself, reading its line settings, or setting the line up
// (settings, DTR/RTS, discarding input).
enum class OpenStage { Open, ReadSettings, Setup };

struct OpenError {
  OpenStage stage = OpenStage::Open;
  SysError error;
};

// The device path COMn opens.
std::string device_path(std::uint32_t number);

class Port {
 public:
  static std::expected<Port, OpenError> open(std::uint32_t number);

  Port(Port&& o) noexcept;
  Port& operator=(Port&& o) noexcept;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port();

  // Writes the bytes, continuing a partial write but never sending a byte twice, for at most
  // `timeout` in all. Returns how many bytes went out (fewer than given when time ran out).
  std::expected<std::size_t, SysError> write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout);
  // Waits at most `timeout` for input and returns what is there (up to buf.size() bytes); 0 bytes
  // after `timeout` of silence or when the line hung up.
  std::expected<std::size_t, SysError> read(std::span<std::uint8_t> buf, std::chrono::milliseconds timeout);

 private:
  explicit Port(int fd) : fd_(fd) {}
  void close_fd();
  int fd_ = -1;
};

// COM numbers of the serial ports present: ttyS devices with a real UART behind them, and mapped
// ports whose device exists; unordered, may repeat. Empty when the system list cannot be read.
std::vector<std::uint32_t> list_port_numbers();

}  // namespace platform::serial
