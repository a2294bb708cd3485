// The web punch: an employee punches in or out from a phone, inside the company's GPS fence
// when one is set; and the administrator's settings of that fence.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kMobilePunchEnabledKey = "attendance_mobile_punch_enabled";
inline constexpr std::string_view kGpsLatKey = "attendance_gps_lat";
inline constexpr std::string_view kGpsLngKey = "attendance_gps_lng";
inline constexpr std::string_view kGpsRadiusKey = "attendance_gps_radius_m";
inline constexpr std::int64_t kDefaultGpsRadius = 200;
inline constexpr std::int64_t kMaxGpsRadius = 50000;
inline constexpr std::string_view kPunchSourceMobile = "mobile_gps";

inline constexpr std::string_view kRadiusRangeText = "GPS 允許半徑需介於 0 至 50,000 公尺";
inline constexpr std::string_view kLatitudeRangeText = "緯度需介於 -90 至 90";
inline constexpr std::string_view kLongitudeRangeText = "經度需介於 -180 至 180";
inline constexpr std::string_view kFenceCentreNeededText = "啟用 GPS 範圍限制時，請設定公司緯度與經度";

struct GpsPosition {
  std::optional<double> lat;
  std::optional<double> lng;
  std::optional<double> accuracy;  // metres, as the browser reports it
};

struct MobilePunchAccepted {
  base::Document answer;                   // the answer
  std::optional<std::int64_t> distance_m;  // when the distance to the fence centre was computed
};

// Runs on the caller's BEGIN IMMEDIATE transaction and does not commit. A refusal writes
// nothing; an accepted punch is stored (once per person and minute) and logged for the next
// close when its month is closed.
base::Outcome<MobilePunchAccepted> mobile_punch(db::Db& db, std::uint32_t user_no, std::string_view kind,
                                                const GpsPosition& at);

// Inside the policy save's transaction.
base::Outcome<void> save_mobile_punch_settings(db::Db& db, bool enabled, std::optional<double> lat,
                                               std::optional<double> lng, std::int64_t radius_m);

// Great-circle distance in metres (haversine over the mean earth radius).
double gps_distance_m(double centre_lat, double centre_lng, double lat, double lng);

}  // namespace attendance
