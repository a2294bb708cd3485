#include "api/update_install_routes.h"

#include "http/answers.h"
#include "update/install.h"

namespace api {
namespace {

constexpr std::string_view kInstallStartedText = "開始更新；服務會短暫重新啟動";
// Long enough for the refusals that come at once (a version not eligible, a staged or quickly
// fetched package that does not match); a longer download goes on and shows in the status.
constexpr std::chrono::seconds kVerdictWait{15};

}  // namespace

RouteResult install_update_now(const HttpRequest&, RequestContext& ctx) {
  auto started = update::start_update_install(ctx.connect, ctx.db_path, update::kTriggerManual, kVerdictWait);
  if (!started) return started.error();
  return base::said(kInstallStartedText);
}

}  // namespace api
