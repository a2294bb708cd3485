#include "payroll/publish_signoff.h"

#include "db/settings.h"

namespace payroll {

db::Result<std::optional<base::json::Value>> read_publish_signoff(db::Db& db) {
  auto text = db::read_app_setting(db, kPublishSignoffKey);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<base::json::Value>{};
  auto value = base::json::parse(**text);
  if (!value) return std::optional<base::json::Value>{};
  const base::json::Value* signer = value->find("signer");
  if (!signer || !signer->is_string() || signer->text.empty()) return std::optional<base::json::Value>{};
  return std::optional<base::json::Value>{std::move(*value)};
}

}  // namespace payroll
