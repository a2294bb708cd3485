#include "server/lan_listener.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "lan/lan_supervisor.h"
#include "schema/open.h"
#include "server/accept_loop.h"

namespace server {

void start_lan_https_listener(const std::string& db_path) {
  static std::once_flag started;
  std::call_once(started, [&] {
    try {
      std::thread(lan::run_lan_https_listener, db_path, schema::connector(db_path),
                  [db_path](std::unique_ptr<net::TlsStream> conn) { serve_tls_connection(std::move(conn), db_path); })
          .detach();
    } catch (const std::system_error&) {
      // Without the thread the LAN port stays closed; the local console is unaffected.
    }
  });
}

}  // namespace server
