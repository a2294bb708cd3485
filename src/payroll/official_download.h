// The download of official open data (payroll rate tables, national holidays): one HTTPS GET,
// redirects followed (HTTPS only), certificates always verified, one time-out for the whole
// exchange and a 2 MiB cap on the body, enforced while it is read.
//
// Where the government open-data catalogue is, and an optional file of extra certificate
// authorities (for a site whose traffic passes an inspecting proxy), are values of the product
// key: there is no built-in catalogue host.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace payroll {

// Product-key values: the catalogue's base address ("https://host", no path) and a PEM file.
inline constexpr std::string_view kCatalogueBaseValue = "OpenDataCatalogueBase";
inline constexpr std::string_view kOfficialCaFileValue = "OpenDataCaFile";

inline constexpr std::size_t kOfficialBodyCap = 2'097'152;

inline constexpr std::string_view kConnectFailedPrefix = "官方來源連線失敗：";
inline constexpr std::string_view kReadFailedPrefix = "讀取官方來源失敗：";

// The catalogue's base address without trailing "/", or none when it is not set.
std::optional<std::string> catalogue_base();

// The body bytes, or "官方來源連線失敗：…" (no answer, an error status, the time-out before the
// answer's head) or "讀取官方來源失敗：…" (the body failed or passed the cap).
std::expected<std::string, std::string> fetch_official_source(std::string_view address, std::chrono::seconds time_out);

}  // namespace payroll
