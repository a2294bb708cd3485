// A stand-in for the tunnel connector program, started by the remote URL worker as
// "<program> tunnel run". Its behaviour comes from the tunnel token, which the tests' fake
// cloud makes up: "fake;listen=<port>;tunnel=<port>;ready_ms=<n>;mode=<run|exit|hang>".
//   - writes what it was started with to "<program>.seen" (arguments, the three variables and
//     where its standard streams point, and its process id), replacing the file in one step;
//   - mode "exit": ends at once with status 3;
//   - answers GET /ready on TUNNEL_METRICS: 503 until ready_ms have passed, then 200; in mode
//     "hang" it accepts and never answers;
//   - forwards every connection on 127.0.0.1:<listen> to 127.0.0.1:<tunnel>, as the public
//     side of the tunnel would, and ends with status 5 when it cannot listen there; with
//     ORVI_FAKE_CONNECTOR_TLS="<cert file>:<key file>" in its environment it ends TLS there
//     first, as the public side does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

std::map<std::string, std::string> token_fields(const std::string& token) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at <= token.size()) {
    const std::size_t end = token.find(';', at);
    const std::string part = token.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::size_t eq = part.find('=');
    if (eq != std::string::npos) out[part.substr(0, eq)] = part.substr(eq + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string stream_target(int fd) {
  char buf[512] = {0};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("closed");
}

int listen_on(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<std::uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<std::uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void pump(int a, int b) {
  char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) break;
    bool done = false;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        done = true;
        break;
      }
      ssize_t sent = 0;
      while (sent < n) {
        const ssize_t w = write(fds[1 - i].fd, buf + sent, static_cast<std::size_t>(n - sent));
        if (w <= 0) return;
        sent += w;
      }
    }
    if (done) break;
  }
  close(a);
  close(b);
}

// One TLS client against the plain tunnel port, on one thread: both sockets non-blocking, the
// TLS object only ever touched here.
void pump_tls(SSL_CTX* ctx, int c, int t) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, c);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    close(c);
    close(t);
    return;
  }
  fcntl(c, F_SETFL, fcntl(c, F_GETFL) | O_NONBLOCK);
  char buf[16384];
  bool open = true;
  while (open) {
    pollfd fds[2] = {{c, POLLIN, 0}, {t, POLLIN, 0}};
    if (SSL_pending(ssl) == 0 && poll(fds, 2, 1000) < 0) break;
    for (;;) {  // everything the client has sent so far
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0) {
        if (write(t, buf, static_cast<std::size_t>(n)) != n) open = false;
        continue;
      }
      const int e = SSL_get_error(ssl, n);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) open = false;
      break;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(t, buf, sizeof buf);
      if (n <= 0) break;
      int sent = 0;
      while (sent < n) {
        const int w = SSL_write(ssl, buf + sent, static_cast<int>(n - sent));
        if (w > 0) {
          sent += w;
          continue;
        }
        const int e = SSL_get_error(ssl, w);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
          open = false;
          break;
        }
        pollfd out{c, POLLOUT | POLLIN, 0};
        poll(&out, 1, 1000);
      }
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  close(c);
  close(t);
}

SSL_CTX* tls_context() {
  const std::string files = env_or_empty("ORVI_FAKE_CONNECTOR_TLS");
  const std::size_t colon = files.find(':');
  if (colon == std::string::npos) return nullptr;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, files.substr(0, colon).c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, files.substr(colon + 1).c_str(), SSL_FILETYPE_PEM) != 1)
    std::exit(4);
  return ctx;
}

void forward(int listener, int tunnel_port) {
  SSL_CTX* tls = tls_context();
  for (;;) {
    const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    const int t = connect_to(tunnel_port);
    if (t < 0) {
      close(c);
      continue;
    }
    if (tls) std::thread(pump_tls, tls, c, t).detach();
    else std::thread(pump, c, t).detach();
  }
}

void answer_ready(int listener, bool hang, std::chrono::steady_clock::time_point ready_at) {
  for (;;) {
    const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    if (hang) continue;  // held open, never answered
    char buf[2048];
    (void)read(c, buf, sizeof buf);
    const bool ready = std::chrono::steady_clock::now() >= ready_at;
    const std::string body = ready ? "ok" : "not connected";
    const std::string head = std::string(ready ? "HTTP/1.1 200 OK" : "HTTP/1.1 503 Service Unavailable") +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    const std::string all = head + body;
    (void)!write(c, all.data(), all.size());
    close(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "tunnel") != 0 || std::strcmp(argv[2], "run") != 0) return 2;
  const std::string token = env_or_empty("TUNNEL_TOKEN");
  const std::string metrics = env_or_empty("TUNNEL_METRICS");
  {
    const std::string seen = std::string(argv[0]) + ".seen";
    const std::string temp = seen + ".tmp";
    std::ofstream out(temp, std::ios::trunc);
    out << "pid=" << getpid() << '\n'
        << "args=" << argv[1] << ' ' << argv[2] << '\n'
        << "TUNNEL_TOKEN=" << token << '\n'
        << "NO_AUTOUPDATE=" << env_or_empty("NO_AUTOUPDATE") << '\n'
        << "TUNNEL_METRICS=" << metrics << '\n'
        << "stdin=" << stream_target(0) << '\n'
        << "stdout=" << stream_target(1) << '\n'
        << "stderr=" << stream_target(2) << '\n';
    out.close();
    std::rename(temp.c_str(), seen.c_str());
  }
  auto fields = token_fields(token);
  const std::string mode = fields.count("mode") ? fields["mode"] : "run";
  if (mode == "exit") return 3;

  const auto ready_at = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::atoi(fields.count("ready_ms") ? fields["ready_ms"].c_str() : "0"));
  const std::size_t colon = metrics.rfind(':');
  const int probe_port = colon == std::string::npos ? 0 : std::atoi(metrics.c_str() + colon + 1);
  if (probe_port > 0) {
    const int l = listen_on(probe_port);
    if (l >= 0) std::thread(answer_ready, l, mode == "hang", ready_at).detach();
  }
  const int listen_port = std::atoi(fields.count("listen") ? fields["listen"].c_str() : "0");
  const int tunnel_port = std::atoi(fields.count("tunnel") ? fields["tunnel"].c_str() : "0");
  signal(SIGPIPE, SIG_IGN);
  if (listen_port > 0 && tunnel_port > 0) {
    const int l = listen_on(listen_port);
    if (l < 0) return 5;  // a public side it cannot serve ends it, rather than refusing every visitor
    std::thread(forward, l, tunnel_port).detach();
  }
  for (;;) pause();
}
