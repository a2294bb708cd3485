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
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "net/url_get.h"

namespace payroll {

// Product-key values: the catalogue's base address ("https://host", no path) and a PEM file.
inline constexpr std::string_view kCatalogueBaseValue = "OpenDataCatalogueBase";
inline constexpr std::string_view kOfficialCaFileValue = "OpenDataCaFile";

inline constexpr std::size_t kOfficialBodyCap = 2'097'152;

inline constexpr std::string_view kConnectFailedPrefix = "官方來源連線失敗：";
inline constexpr std::string_view kReadFailedPrefix = "讀取官方來源失敗：";

// The catalogue's base address without trailing "/", or none when it is not set.
std::optional<std::string> catalogue_base();

// Both values as stored (trimmed; empty when not set), for the page that shows and sets them.
struct CatalogueSettings {
  std::string base;
  std::string ca_file;
};
CatalogueSettings catalogue_settings();

inline constexpr std::string_view kCatalogueNotHttpsText = "政府資料目錄位址需以 https:// 開頭，後接主機名稱";
inline constexpr std::string_view kCaFileNotFoundText = "找不到這個憑證檔；請填伺服器上 PEM 檔的完整路徑";
inline constexpr std::string_view kCatalogueSaveFailedText = "設定無法寫入，請確認服務帳號可寫入設定檔";

// Stores both values (an empty one clears it). The address must be https:// with a host and no
// query, fragment or blanks; the certificate file, when given, must be a readable file. The
// refusal (invalid input for a value, unavailable when the key cannot be written), or nothing
// was stored.
base::Outcome<void> save_catalogue_settings(std::string_view base, std::string_view ca_file);

// Why a GET of `address` had no answer, in words that name its host: a name not known, no
// connection, the time limit, a certificate not trusted, an error status; the client's own text
// for anything else.
std::string failed_connection_words(const net::GetError& error, std::string_view address,
                                    std::chrono::seconds time_out);

// The body bytes, or "官方來源連線失敗：" with those words (no answer, an error status, the time-out
// before the answer's head) or "讀取官方來源失敗：…" (the body failed or passed the cap), both
// unavailable.
base::Outcome<std::string> fetch_official_source(std::string_view address, std::chrono::seconds time_out);

}  // namespace payroll
