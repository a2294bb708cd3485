/*
 * Takes a phone punch through a row of checks (kind, feature switch, active staff, position),
 * stores it under the local date and minute, and builds the answer. Input refusals come before the
 * insert, except the one for a punch of the other kind in the same minute, which can only be found
 * once the insert reports that nothing was added. The fence is read from the app settings on each
 * punch, under the same keys the settings save writes, so a saved change applies to the next
 * punch.
 */
#include "attendance/requests/mobile_punch.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "people/people_texts.h"
#include "punches/punch_writer.h"
#include "base/json.h"
#include "base/parse.h"
#include "db/settings.h"
#include "platform/clock.h"

namespace attendance {
namespace {

constexpr std::string_view kBadKindText = "打卡類型需為上班(in)或下班(out)";
constexpr std::string_view kDisabledText = "管理者尚未開啟手機網頁打卡功能";
constexpr std::string_view kBadCoordinatesText = "GPS 座標格式無效";
constexpr std::string_view kNoAccuracyText = "缺少 GPS 定位精度資訊，無法確認是否在打卡範圍內";
constexpr std::string_view kBadAccuracyText = "GPS 定位誤差數值無效";
constexpr std::string_view kPoorAccuracyText =
    "目前定位誤差約 {:.0f} 公尺，太大無法確認是否在公司範圍內；請到窗邊或室外、開啟 Wi-Fi 後再試";
// Filled with the rounded distance first, then the allowed radius.
constexpr std::string_view kOutsideText = "目前位置距離公司約 {} 公尺，超出允許打卡範圍（{} 公尺）";
constexpr std::string_view kNoPositionText = "請允許瀏覽器取得 GPS 定位後再進行手機打卡";
constexpr std::string_view kOtherKindSameMinuteText =
    "同一分鐘（{} {}）已有{}打卡紀錄；若誤按請等候 1 分鐘後重新打卡或申請補登";
constexpr std::string_view kSameMinuteText = "同一分鐘（{} {}）已有打卡紀錄";
constexpr std::string_view kPunchedDistanceText = "手機{}打卡成功（{} {}，距離公司約 {} 公尺）";
constexpr std::string_view kPunchedText = "手機{}打卡成功（{} {}）";
constexpr std::string_view kAccuracyShownText = "±{:.0f}m";
constexpr std::string_view kDateText = "{:04}-{:02}-{:02}";
constexpr std::string_view kTimeText = "{:02}:{:02}";
constexpr std::string_view kDegreesText = "{:.6f}";

// Pi / 180, for turning degrees into radians.
constexpr double kDegree = 0.017453292519943295;
// Twice the mean earth radius of 6,371,000 m, so the haversine formula below needs no separate
// factor of 2.
constexpr double kEarthDiameterM = 12'742'000.0;
// The accuracy limit never drops below this, so a small fence does not demand a fix that phones
// seldom give: with a radius of 30 m, an accuracy of 100 m still passes.
constexpr double kAccuracyFloorM = 100.0;

constexpr const char* kStaffSql =
    "SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status IN ('active','leave_pending') "
    "AND person_kind='staff')";
// COALESCE turns a NULL source or direction into an empty string; the caller treats an empty
// direction as unknown and does not refuse because of it.
constexpr const char* kSameMinuteSql =
    "SELECT COALESCE(source,''), COALESCE(direction,'') FROM punches WHERE user_no=?1 AND date=?2 AND time=?3";

std::string_view kind_label(std::string_view kind) { return kind == "in" ? "上班" : "下班"; }


// std::llround has no defined result for NaN or for values outside the 64-bit range, so those are
// caught first: NaN gives 0 and huge values are pinned to the nearest limit.
std::int64_t rounded_metres(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return std::llround(d);
}

// Zero is accepted. NaN has to be caught here, because a later test for "greater than the limit"
// is false for NaN and would let it through.
bool valid_accuracy(double a) { return std::isfinite(a) && a >= 0; }

}  // namespace

// The same point twice gives a = 0 and a distance of 0. One degree of latitude apart gives
// 12,742,000 × atan2(sin 0.5°, cos 0.5°), about 111,195 m.
double gps_distance_m(double centre_lat, double centre_lng, double lat, double lng) {
  const double phi1 = centre_lat * kDegree, phi2 = lat * kDegree;
  const double dphi = (centre_lat - lat) * kDegree, dlambda = (centre_lng - lng) * kDegree;
  const double a = std::sin(dphi / 2) * std::sin(dphi / 2) +
                   std::sin(dlambda / 2) * std::sin(dlambda / 2) * std::cos(phi1) * std::cos(phi2);
  return kEarthDiameterM * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

base::Outcome<MobilePunchAccepted> mobile_punch(db::Db& db, std::uint32_t user_no, std::string_view kind,
                                                const GpsPosition& at) {
  if (kind != "in" && kind != "out") return base::refuse(base::RefusalKind::invalid_input, kBadKindText);
  auto enabled = db::read_app_setting(db, kMobilePunchEnabledKey);
  if (!enabled) return db::refused(enabled.error());
  // Only the exact text "1" counts as on; a missing setting or another value refuses the punch.
  if (*enabled != std::optional<std::string>("1")) return base::refuse(base::RefusalKind::invalid_input, kDisabledText);
  auto staff = db.query_int(kStaffSql, user_no);
  if (!staff) return db::refused(staff.error());
  if (staff->value_or(0) == 0) return base::refuse(base::RefusalKind::invalid_input, people::kNoActiveStaffText);

  std::optional<double> centre_lat, centre_lng;
  std::int64_t radius = kDefaultGpsRadius;
  // A coordinate that is missing or does not parse stays empty, and without both there is no
  // centre and therefore no fence.
  for (const auto& [key, out] : {std::pair{kGpsLatKey, &centre_lat}, std::pair{kGpsLngKey, &centre_lng}}) {
    auto v = db::read_app_setting(db, key);
    if (!v) return db::refused(v.error());
    if (*v) *out = base::parse_f64(**v);
  }
  {
    auto v = db::read_app_setting(db, kGpsRadiusKey);
    if (!v) return db::refused(v.error());
    // A radius that does not parse falls back to the default, the same as a missing one.
    if (*v) radius = base::parse_i64(**v).value_or(kDefaultGpsRadius);
  }
  // A centre with radius 0 still yields a distance for the answer but refuses nobody for being far
  // away.
  const bool centre = centre_lat && centre_lng;
  const bool fence = centre && radius >= 1;

  std::optional<std::int64_t> distance;
  if (at.lat && at.lng) {
    const double lat = *at.lat, lng = *at.lng;
    // Checked even when no centre is set. NaN would pass the range comparisons, hence the isfinite
    // tests.
    if (!std::isfinite(lat) || !std::isfinite(lng) || lat < -90 || lat > 90 || lng < -180 || lng > 180)
      return base::refuse(base::RefusalKind::invalid_input, kBadCoordinatesText);
    if (centre) {
      const double d = gps_distance_m(*centre_lat, *centre_lng, lat, lng);
      distance = rounded_metres(d);
      if (fence) {
        // Accuracy is compulsory only under a fence.
        if (!at.accuracy) return base::refuse(base::RefusalKind::invalid_input, kNoAccuracyText);
        if (!valid_accuracy(*at.accuracy)) return base::refuse(base::RefusalKind::invalid_input, kBadAccuracyText);
        // The limit is the larger of the radius and 100 m: a radius of 50 refuses 101 m, a radius
        // of 300 accepts up to 300 m.
        if (*at.accuracy > std::max(static_cast<double>(radius), kAccuracyFloorM))
          return base::refuse(base::RefusalKind::invalid_input, fmt::format(kPoorAccuracyText, *at.accuracy));
        // Compares the unrounded distance, so 200.4 m is refused at a radius of 200 although the
        // text shows 200. The reported accuracy is not added to the allowance.
        if (d > static_cast<double>(radius)) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kOutsideText, *distance, radius));
      } else if (at.accuracy && !valid_accuracy(*at.accuracy)) {
        return base::refuse(base::RefusalKind::invalid_input, kBadAccuracyText);
      }
    }
  } else if (fence) {
    // Reached when either coordinate is absent. Without a fence such a punch goes through and
    // simply has no distance.
    return base::refuse(base::RefusalKind::invalid_input, kNoPositionText);
  }

  // The clock is read once, so the insert, the same-minute lookup and the message all use the same
  // date and minute.
  const platform::LocalTime now = platform::local_now();
  const std::string date = fmt::format(kDateText, now.year, now.month, now.day);
  const std::string time = fmt::format(kTimeText, now.hour, now.minute);
  auto inserted = punches::insert_punch(db, user_no, date, time, kPunchSourceMobile, kind);
  if (!inserted) return db::refused(inserted.error());

  std::string message;
  // Nothing was added because the minute is taken. An earlier phone punch of the other kind is
  // refused, so that an "in" is not reported as accepted when an "out" is stored; the same kind,
  // another source or an empty direction is accepted with the same-minute text.
  if (!*inserted) {
    auto rows = db.query_rows(kSameMinuteSql, user_no, date, time);
    if (!rows) return db::refused(rows.error());
    if (!rows->empty()) {
      const std::string& source = (*rows)[0][0].s;
      const std::string& direction = (*rows)[0][1].s;
      if (source == kPunchSourceMobile && !direction.empty() && direction != kind)
        return base::refuse(base::RefusalKind::invalid_input, fmt::format(kOtherKindSameMinuteText, date, time, kind_label(direction)));
    }
    message = fmt::format(kSameMinuteText, date, time);
  } else if (distance) {
    message = fmt::format(kPunchedDistanceText, kind_label(kind), date, time, *distance);
  } else {
    message = fmt::format(kPunchedText, kind_label(kind), date, time);
  }

  base::Document answer = base::answer_with_ok(
      true, base::json::Object{
                {"accuracy", at.accuracy ? fmt::format(kAccuracyShownText, *at.accuracy) : std::string()},
                {"date", date},
                {"distance_m", distance},
                {"kind", kind},
                {"msg", message},
                {"time", time},
            });
  return MobilePunchAccepted{std::move(answer), distance};
}

// The settings are written one by one, so a storage failure part way leaves the earlier ones
// written until the caller rolls its transaction back. Range refusals come before the first write.
base::Outcome<void> save_mobile_punch_settings(db::Db& db, bool enabled, std::optional<double> lat,
                                               std::optional<double> lng, std::int64_t radius_m) {
  if (radius_m < 0 || radius_m > kMaxGpsRadius) return base::refuse(base::RefusalKind::invalid_input, kRadiusRangeText);
  // The centre is stored only as a pair; with one or both coordinates missing, the stored centre
  // is left as it was.
  if (lat && lng) {
    if (!std::isfinite(*lat) || *lat < -90 || *lat > 90) return base::refuse(base::RefusalKind::invalid_input, kLatitudeRangeText);
    if (!std::isfinite(*lng) || *lng < -180 || *lng > 180) return base::refuse(base::RefusalKind::invalid_input, kLongitudeRangeText);
    // Six decimals keep the latitude to about 0.1 m.
    if (auto d = db::upsert_app_setting(db, kGpsLatKey, fmt::format(kDegreesText, *lat)); !d)
      return base::refuse(base::RefusalKind::storage, d.error());
    if (auto d = db::upsert_app_setting(db, kGpsLngKey, fmt::format(kDegreesText, *lng)); !d)
      return base::refuse(base::RefusalKind::storage, d.error());
  } else if (enabled && radius_m > 0) {
    return base::refuse(base::RefusalKind::invalid_input, kFenceCentreNeededText);
  }
  // mobile_punch compares with "1" exactly, so the value for on must not change on one side alone.
  if (auto d = db::upsert_app_setting(db, kMobilePunchEnabledKey, enabled ? "1" : "0"); !d)
    return base::refuse(base::RefusalKind::storage, d.error());
  if (auto d = db::upsert_app_setting(db, kGpsRadiusKey, std::to_string(radius_m)); !d)
    return base::refuse(base::RefusalKind::storage, d.error());
  return {};
}

}  // namespace attendance
