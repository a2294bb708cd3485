// Whether card machines can be reached, without changing anything on them: one echo request to
// every network host that carries an active card machine, or to one configured card machine, and
// the read-only model probe of the connection typed into the card-machine form.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "devices/endpoints.h"

namespace machine_console {

// The echo time of one host, none for no reply, or the text why it could not be pinged.
using Pinger = std::function<base::Outcome<std::optional<std::uint32_t>>(std::string_view host)>;
// The system ping program (ping_echo_time).
Pinger system_pinger();

// Hosts pinged at the same time at most.
inline constexpr std::size_t kPingBatch = 32;

// The host of an endpoint: without the port, and without the brackets of an IPv6 address.
std::string endpoint_host(std::string_view address);

// POST /api/devices/ping: {"ok":true,"results":[…]} with one element per distinct host in byte
// order, or the database's refusal.
base::Outcome<base::Document> ping_devices(db::Db& db, const Pinger& ping);

// The probe health kept when the address echoes and the card machine stays silent: the home's
// to-do says it in the same words as the check.
inline constexpr std::string_view kAddressAnswersMachineSilentText = "位址有回應，卡機沒有回應（可能未開機或站號不符）";

// What the card machine itself answers to the read-only model question: its description, or none
// when it does not answer (an address that echoes may carry a machine that is off).
using MachineAsk = std::function<std::optional<std::string>(std::string_view address, std::uint8_t node)>;
// The model probe with one attempt and the probe time-out.
MachineAsk system_machine_ask();

// POST /api/device/ping with `device` (its key): {"ok":true,"reply":…[,"ms":…],"answered":…[,"info":…]},
// or the refusal. Besides the echo of its address, the card machine itself is asked, and what
// it answered is kept as its probe health, so the page's link state says the same as the check.
base::Outcome<base::Document> ping_device(db::Db& db, std::string_view device_key, const Pinger& ping,
                                       const MachineAsk& ask);

// POST /api/device/test: probes the form's endpoint and stores the outcome as the probe health
// of its device key; {"ok":true,"node","model","info"}, or the refusal.
base::Outcome<base::Document> test_device(db::Db& db, const devices::TransportForm& form);

}  // namespace machine_console
