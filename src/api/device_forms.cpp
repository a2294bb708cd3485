#include "api/device_forms.h"

#include "base/json.h"
#include "base/strings.h"

namespace api {
namespace {

constexpr std::string_view kNoTargetsText = "請選擇目標卡機";

std::string field(const http::ParamMap& form, std::string_view name) {
  return std::string(http::query_value(form, name));
}

}  // namespace

RouteResult body_answer(base::Outcome<std::string> r) {
  if (!r) return std::move(r.error());
  return base::document(std::move(*r));
}

RouteResult sentence_answer(base::Outcome<std::string> r) {
  if (!r) return std::move(r.error());
  return base::said(*r);
}

RouteResult reply_answer(const devices::ConsoleReply& reply) {
  if (!reply.body.empty()) return base::document(reply.body, reply.outcome);
  if (reply.field.empty()) return base::Sentence{reply.ok, reply.text};
  return base::document(reply_text(reply), base::AuditOutcome::not_completed);
}

std::string reply_text(const devices::ConsoleReply& reply) {
  if (!reply.body.empty()) return reply.body;
  return http::envelope(reply.ok, reply.text, http::MessageQuotes::apostrophes, reply.field);
}

std::optional<std::string> given_field(const http::ParamMap& form, std::string_view name) {
  const std::string* v = http::find_param(form, name);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

base::Outcome<std::vector<std::string>> target_selection(const http::ParamMap& form) {
  const std::string* targets = http::find_param(form, "targets");
  if (!targets) return base::refuse(base::RefusalKind::invalid_input, kNoTargetsText);
  std::vector<std::string> out;
  for (std::string_view piece : base::split(*targets, ',')) {
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

devices::SentFields sent_fields(const http::ParamMap& form) { return {form.begin(), form.end()}; }

devices::TransportForm transport_form(const http::ParamMap& form) {
  return {field(form, "transport"), field(form, "branch"), field(form, "host"),
          field(form, "port"),      field(form, "com"),    field(form, "node")};
}

devices::DoorFields door_fields(const http::ParamMap& form) {
  return {field(form, "door_name"), field(form, "direction")};
}

devices::DeviceForm device_form(const http::ParamMap& form) {
  devices::DeviceForm out;
  out.transport = transport_form(form);
  out.original = field(form, "original");
  out.model = field(form, "model");
  out.name = field(form, "name");
  out.area = field(form, "area");
  if (http::find_param(form, "power_saver")) out.power_saver = http::form_flag(form, "power_saver");
  if (http::find_param(form, "door_name") || http::find_param(form, "direction")) out.door = door_fields(form);
  return out;
}

devices::ScanForm scan_form(const http::ParamMap& form) {
  return {field(form, "subnet"), field(form, "port"), field(form, "node_from"), field(form, "node_to")};
}

devices::ParamsWrite params_write(const http::ParamMap& form) {
  return {field(form, "device"), field(form, "kind"), sent_fields(form)};
}

devices::DeviceImportForm device_import_form(const http::ParamMap& form) {
  return {field(form, "device"), field(form, "fields"), field(form, "overwrite")};
}

devices::ClockSyncForm clock_sync_form(const http::ParamMap& form) {
  return {field(form, "device"), given_field(form, "preview_at")};
}

access_rights::DoorCommand door_command(const http::ParamMap& form) {
  return {field(form, "device"), field(form, "action"), field(form, "port")};
}

}  // namespace api
