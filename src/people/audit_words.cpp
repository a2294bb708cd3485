#include "people/audit_words.h"

#include <cctype>
#include <optional>
#include <utility>

#include "base/strings.h"

namespace people {
namespace {

// How an action's target reads.
enum class Reads : unsigned char {
  text,      // names ("admin", a label, a folder) and "key=value" pieces
  person,    // a user position, "12" or "#12", perhaps followed by more text
  numbered,  // a record number of the kind the noun names
  fixed,     // a stored key, not words: the noun (perhaps nothing) stands for it
  review,    // "id=…" of a request (of the kind "kind=…" names, else of the action's), and more
};

struct ActionWords {
  std::string_view action;
  std::string_view operation;
  Reads reads = Reads::text;
  std::string_view noun = {};
};

// The operation names of the audit page, and what every action the program writes touched.
constexpr ActionWords kActions[] = {
    {"login", "登入"},
    {"login_remote", "外網登入"},
    {"logout", "登出"},
    {"account_save", "帳號設定"},
    {"group_save", "群組設定"},
    {"self_service_save", "員工自助設定"},
    {"approval_flow_save", "審核流程設定"},
    {"lan_https_save", "內網存取設定"},
    {"local_port_save", "變更管理頁連接埠"},
    {"lan_https_regenerate", "重新產生內網憑證", Reads::fixed},
    {"person_login_create", "建立登入帳號"},
    {"person_login_update", "變更登入帳號"},
    {"person_login_disable", "停用登入帳號"},
    {"person_login_reset", "重設登入密碼"},
    {"account_offboarding_disable", "離職自動停用"},
    {"account_offboarding_enable", "復職自動啟用"},
    {"account_batch", "批次帳號操作"},
    {"group_delete", "刪除群組"},
    {"todo_snooze", "暫緩待辦", Reads::fixed},
    {"todo_unsnooze", "恢復待辦提醒", Reads::fixed},
    {"password_change", "變更密碼"},
    {"permission_denied", "權限拒絕"},
    {"setup", "首次設定"},
    {"request", "系統操作"},
    // The operations above are named as the audit page has always named them; those below in the
    // console's words.
    {"result", "系統操作"},
    {"support_request", "廠商遠端協助操作"},
    {"support_login", "廠商遠端協助登入"},
    {"support_logout", "廠商遠端協助登出"},
    {"support_setting", "廠商遠端協助設定"},
    {"account_email", "變更帳號電子郵件"},
    {"password_reset", "以電子郵件重設密碼"},
    {"host_reset_admin", "在主機上重設管理者密碼"},
    {"todo_dismiss", "略過待辦", Reads::fixed},
    {"person_save", "儲存人員"},
    {"person_copy_range", "複製人員", Reads::person},
    {"person_photo_save", "上傳人員照片", Reads::person},
    {"person_photo_delete", "刪除人員照片", Reads::person},
    {"person_photo_self", "上傳自己的照片", Reads::person},
    {"person_link_assign", "連結人員紀錄"},
    {"person_delete_disable_account", "刪除人員並停用其帳號"},
    {"person_delete_unbind_keep_admin", "刪除人員並保留管理者帳號"},
    {"user_delete_batch", "刪除人員", Reads::person},
    {"user_delete_batch_request", "批次刪除人員"},
    {"user_delete_batch_undo", "復原批次刪除人員"},
    {"user_card_set", "設定卡號", Reads::person},
    {"user_disable_cards", "停用卡片"},
    {"user_capacity_save", "設定人員容量"},
    {"users_batch_access_save", "批次設定通行權限"},
    {"users_batch_hr_save", "批次設定部門與職務"},
    {"card_qr_issue", "發給 QR 卡號"},
    {"enroll_card_restore", "還原原卡號", Reads::person},
    {"enroll_name", "登記姓名", Reads::person},
    {"people_export", "匯出人員"},
    {"people_import", "匯入人員"},
    {"people_format_save", "儲存人員匯入格式"},
    {"modules_save", "儲存使用情境與功能"},
    {"setup_wizard_save", "儲存設定精靈進度"},
    {"setup_wizard_company_save", "儲存公司資料"},
    {"setup_wizard_backup_path_test", "測試備份資料夾"},
    {"fingerprint_capture", "讀取指紋"},
    {"fingerprint_batch_create", "建立指紋複製工作", Reads::fixed},
    {"fingerprint_batch_cancel", "取消指紋複製工作", Reads::numbered, "指紋工作"},
    {"fingerprint_batch_reconcile", "核對指紋複製工作", Reads::numbered, "指紋工作"},
    {"fingerprint_vault_delete", "刪除人員指紋", Reads::person},
    {"apply_run", "同步卡機", Reads::numbered, "同步工作"},
    {"apply_person", "同步人員到卡機"},
    {"apply_device", "同步一台卡機"},
    {"apply_targets_save", "儲存同步目標卡機", Reads::fixed},
    {"group_add_device", "門組加入卡機"},
    {"device_delete", "刪除卡機"},
    {"device_door_save", "儲存卡機門設定"},
    {"rooms_save", "儲存房間設定"},
    {"switch_model_manual", "手動指定卡機型號"},
    {"collection_poll_interval_save", "設定事件收取間隔"},
    {"timezones_edit", "編輯時段"},
    {"lift_save", "儲存電梯"},
    {"lift_delete", "刪除電梯"},
    {"lift_export", "匯出電梯樓層"},
    {"lift_write", "寫入電梯樓層"},
    {"access_log_export", "匯出通行紀錄"},
    {"punch_export", "匯出刷卡紀錄"},
    {"punch_export_settings", "儲存匯出刷卡紀錄設定", Reads::fixed},
    {"punch_export_test_path", "測試匯出資料夾"},
    {"punch_export_write_dir", "匯出刷卡紀錄到資料夾"},
    {"event_receipt_isolate_approve", "核准隔離的事件收取", Reads::numbered, "收取批次"},
    {"event_receipt_isolate_result", "隔離的事件收取結果", Reads::numbered, "收取批次"},
    {"database_backup_download", "下載備份"},
    {"database_backup_import", "載入外部備份"},
    {"database_restore", "還原資料庫"},
    {"database_restore_events_carried", "還原時補回還原點之後收取的事件"},
    {"database_reset", "清空資料庫"},
    {"database_restore_collection_resume", "確認還原資料並恢復事件收取", Reads::fixed, "事件收取"},
    {"legacy_install_collection_pause", "舊系統匯入前暫停事件收取", Reads::fixed, "事件收取"},
    {"legacy_install_collection_resume", "舊系統匯入後恢復事件收取", Reads::fixed, "事件收取"},
    {"tray_close", "關閉主機程式前備份"},
    {"cloud_backup_on", "開啟雲端備份"},
    {"cloud_backup_off", "關閉雲端備份"},
    {"cloud_backup_upload", "上傳雲端備份"},
    {"cloud_backup_fetch", "下載雲端備份到這台"},
    {"cloud_custom_host", "設定遠端網址"},
    {"cloud_remote_on", "開啟遠端網址"},
    {"cloud_remote_off", "關閉遠端網址"},
    {"notify_settings", "儲存通知設定"},
    {"notify_test", "傳送測試通知"},
    {"branch_create", "新增分店"},
    {"branch_new_code", "產生分店配對碼"},
    {"branch_rename", "變更分店名稱"},
    {"branch_enable", "啟用分店"},
    {"branch_disable", "停用分店"},
    {"branch_unpair", "解除分店配對"},
    {"branch_delete", "刪除分店"},
    {"branch_link_on", "開啟分店連線"},
    {"branch_link_off", "關閉分店連線"},
    {"branch_pair", "分店完成配對"},
    {"branch_host_pair", "連結總公司"},
    {"branch_host_unpair", "解除總公司連結"},
    {"member_issue", "發給會員通行證"},
    {"member_batch_issue", "批次發給會員通行證"},
    {"member_extend", "延長會員通行證"},
    {"member_reissue", "換發會員通行證"},
    {"member_revoke", "撤銷會員通行證"},
    {"member_recycle", "回收會員位置"},
    {"member_share", "分享會員通行證"},
    {"member_hourly_revoke", "到期撤銷計時通行證"},
    {"member_anonymize", "匿名化到期會員"},
    {"member_settings_save", "儲存會員設定", Reads::fixed},
    {"attendance_policy_save", "儲存考勤規則"},
    {"attendance_annual_leave_mode_save", "設定特休計算方式"},
    {"attendance_leave_auto_annual", "自動給予特休"},
    {"attendance_leave_balance_save", "儲存假別額度"},
    {"attendance_leave_create", "申請請假"},
    {"attendance_leave_review", "審核請假申請", Reads::review, "leave"},
    {"attendance_overtime_create", "申請加班"},
    {"attendance_overtime_review", "審核加班申請", Reads::review, "overtime"},
    {"attendance_correction_create", "申請補登打卡"},
    {"attendance_correction_review", "審核補登打卡申請", Reads::review, "correction"},
    {"attendance_manager_review", "主管審核申請", Reads::review},
    {"attendance_exception_ack", "確認出勤異常"},
    {"attendance_period_close", "考勤月結"},
    {"attendance_period_reopen", "重開考勤月結"},
    {"attendance_person_schedule_batch", "批次排班"},
    {"attendance_person_schedule_copy_month", "複製個人月排班"},
    {"attendance_person_schedule_delete", "刪除個人排班"},
    {"attendance_person_schedule_save_month", "儲存個人月排班"},
    {"attendance_workbench_assign", "排班工作台指派班別"},
    {"attendance_workbench_confirm", "排班工作台確認班別"},
    {"attendance_workbench_draft", "儲存排班草稿"},
    {"attendance_workbench_publish", "發布排班"},
    {"attendance_workbench_version", "排班版本操作"},
    {"self_mobile_punch", "手機打卡"},
    {"payroll_calculate", "薪資試算"},
    {"payroll_approve", "核准薪資"},
    {"payroll_reopen", "重開薪資月份"},
    {"payroll_publish", "發布薪資單"},
    {"payroll_publish_signoff", "薪資發布簽核"},
    {"payroll_item_save", "儲存薪資項目"},
    {"payroll_item_delete", "刪除薪資項目"},
    {"payroll_item_origin", "設定薪資項目來源"},
    {"payroll_month_override", "儲存當月薪資調整", Reads::person},
    {"payroll_minimum_wage_save", "儲存基本工資"},
    {"payroll_profile_save", "新增人員薪資"},
    {"payroll_profile_update", "更新人員薪資"},
    {"payroll_recurring_save", "新增固定津貼"},
    {"payroll_recurring_end", "結束固定津貼"},
    {"payroll_recurring_delete", "刪除固定津貼"},
    {"payroll_rules_save", "儲存薪資規則", Reads::fixed, "薪資規則"},
    {"payroll_company_disaster_rate_save", "儲存公司核定職災費率"},
    {"payroll_template_select", "選擇行業範本"},
    {"payroll_template_parameters_save", "儲存行業範本參數"},
    {"payroll_source_sync", "下載官方費率與稅表"},
    {"payroll_source_activate", "啟用官方費率與稅表版本"},
    {"payroll_source_revoke", "撤銷官方費率與稅表版本"},
    {"legacy_701_export", "匯出為舊系統檔案"},
    {"701server_msg_import", "匯入舊系統通行紀錄"},
    {"701server_dut_import", "匯入舊系統打卡檔"},
    {"701_import_field_dropped", "舊系統匯入略過的欄位"},
    {"701_switch_catch_up", "切換前補收舊系統紀錄"},
    {"switch_bind_area", "綁定舊系統區域"},
    {"switch_activate", "啟用切換"},
};

// Names of the keys of "key=value" pieces. A key's value is data (shown as written), a person's
// position, a stored word (shown in words, or left out), or nothing a person reads.
// A rate in basis points ("rate_bp=21") reads as the percentage it is ("0.21 %").
enum class Shown : unsigned char { data, person, word, hidden, basis_points };

struct KeyWords {
  std::string_view key;
  std::string_view words;
  Shown value = Shown::word;
  std::string_view yes = {};  // the words of "true" and "false" when the key names a state
  std::string_view no = {};
};

constexpr KeyWords kKeys[] = {
    {"user", "人員", Shown::person}, {"user_no", "人員", Shown::person}, {"person", "人員", Shown::person},
    {"name", "名稱", Shown::data}, {"login", "登入帳號", Shown::data}, {"was", "原帳號", Shown::data},
    {"account", "帳號", Shown::data}, {"accounts", "帳號", Shown::data}, {"label", "名稱", Shown::data},
    {"reason", "原因", Shown::data}, {"host", "網址", Shown::data}, {"company_name", "公司名稱", Shown::data},
    {"signer", "簽核人", Shown::data}, {"reviewer", "審核人", Shown::data}, {"group", "群組", Shown::data},
    {"groups", "群組", Shown::data}, {"device", "卡機", Shown::data}, {"source", "來源", Shown::data},
    {"id", "編號"}, {"month", "月份"}, {"to_month", "結束月份"}, {"range", "期間"}, {"date", "日期"},
    {"dates", "日期"}, {"day", "日期"}, {"from", "起"}, {"to", "迄"}, {"effective", "生效日"},
    {"applicable_from", "適用日"}, {"year", "年度"}, {"job", "工作"}, {"run", "批次"}, {"version", "版本"},
    {"backup", "備份"}, {"close_id", "月結紀錄"}, {"branch", "分店"}, {"items", "項目數"},
    {"people", "人數"}, {"count", "數量"}, {"days", "天數"}, {"days_per_person", "每人天數"},
    {"enabled", "開啟", Shown::word, "開啟", "關閉"}, {"port", "連接埠"}, {"lan", "內網", Shown::word, "僅限內網", "不限內網"}, {"keep", "保留份數"},
    {"code", "代碼"}, {"kind", "類別"}, {"mode", "方式"}, {"step", "步驟"}, {"completed", "完成", Shown::word, "已完成", "未完成"},
    {"cutoff", "換日時間"}, {"monthly", "月薪"}, {"hourly", "時薪"}, {"amount", "金額"},
    {"duration", "時數"}, {"part", "時段"}, {"time", "時間"}, {"stage", "階段"}, {"levels", "審核層數"},
    {"overdue_days", "逾期天數"}, {"carry", "遞延"}, {"included", "列入薪資", Shown::word, "列入薪資", "不列入薪資"}, {"overrides", "手動級距"},
    {"overwrite", "覆寫", Shown::word, "覆寫", "不覆寫"}, {"sick_personal", "病假與事假"}, {"permissions", "權限"}, {"off", "關閉項目"},
    {"departments", "部門數"}, {"team", "帶領人數"}, {"exclude", "排除人數"}, {"target", "目標"},
    {"created", "新增"}, {"updated", "更新"}, {"skipped", "略過"}, {"existing", "已有"},
    {"inserted", "新增"}, {"events", "事件"}, {"events_new", "新事件"}, {"events_existing", "已有事件"},
    {"punches", "打卡"}, {"punches_new", "新打卡"}, {"rows", "列數"}, {"area", "區域"},
    {"candidate", "候選班別"}, {"plan", "排班"}, {"dist", "距離（公尺）"}, {"accuracy", "精確度（公尺）"},
    {"changed", "變更"}, {"targets", "卡機數"}, {"extra", "其他"}, {"origin", "來源"},
    {"lat", "", Shown::hidden}, {"lng", "", Shown::hidden}, {"sha256", "", Shown::hidden},
    {"person_id", "", Shown::hidden}, {"table", "", Shown::hidden}, {"legacy_access", "", Shown::hidden},
    {"action", "", Shown::hidden},
    {"rate_bp", "費率", Shown::basis_points}, {"leave_day_minutes", "每日請假分鐘數"},
    {"warning_min_rest_minutes", "最少休息分鐘數"}, {"warning_max_consecutive_days", "最多連續上班天數"},
    {"variable_hours", "變形工時"}, {"mobile", "手機打卡", Shown::word, "開啟手機打卡", "關閉手機打卡"},
    {"radius", "打卡範圍（公尺）"},
    {"single_admin_self_approve", "自行核准", Shown::word, "可自行核准", "不可自行核准"},
};

// Stored words of values and pieces, in words.
constexpr std::pair<std::string_view, std::string_view> kValueWords[] = {
    {"true", "是"}, {"false", "否"}, {"none", "無"}, {"all", "全部"}, {"enabled", "開啟"},
    {"disabled", "關閉"}, {"self", ""}, {"leave", "請假"}, {"overtime", "加班"}, {"correction", "補登"},
    {"system", "系統"}, {"people", "人員"}, {"attendance", "考勤"}, {"access", "門禁"}, {"payroll", "薪資"},
    {"devices", "裝機"}, {"remote", "遠端開門"}, {"add_group", "加入群組"}, {"remove_group", "移出群組"},
    {"disable", "停用"}, {"enable", "啟用"}, {"in", "進"}, {"out", "出"},
};

// Outcomes in words: the audit page's own names first.
constexpr std::pair<std::string_view, std::string_view> kOutcomes[] = {
    {"ok", "成功"}, {"denied", "拒絕"}, {"code_sent", "已寄出驗證碼"}, {"code_denied", "驗證碼錯誤"},
    {"email_missing", "缺少 Email"}, {"mail_failed", "寄送驗證信失敗"},
    {"not_completed", "未完成"}, {"sent_unconfirmed", "已送出，卡機未確認"}, {"started", "已送出"},
    {"failed", "失敗"}, {"saved", "已儲存"}, {"deleted", "已刪除"}, {"approved", "已核准"},
    {"self_approved", "已自行核准"}, {"rejected", "已退回"}, {"published", "已發布"},
    {"reopened", "已重新開啟"}, {"revoked", "已撤銷"}, {"restored", "已復原"}, {"closed", "已月結"},
    {"acked", "已確認"}, {"acknowledged", "已確認"}, {"confirmed", "已確認"},
    {"confirmed_and_purged", "已確認並清除"}, {"confirmed_and_kept", "已確認並保留原始紀錄"},
    {"pending", "待審"}, {"pending_review", "待確認"},
    {"unchanged", "沒有變更"}, {"backup_ok", "備份完成"}, {"backup_failed", "備份失敗"},
    {"no_email", "沒有電子郵件"}, {"warning_only", "已略過"}, {"preview", "預覽"},
    {"recalculated", "已重新計算"}, {"imported", "已匯入"},
    {"paused_before_import", "匯入前已暫停"}, {"confirmed_701server_stopped", "已確認舊系統已停止"},
};

// The part of the system a call's path belongs to, by its first name after "/api/": what a refused
// read names when its route has no name of its own.
constexpr std::pair<std::string_view, std::string_view> kCallAreas[] = {
    {"attendance", "考勤"}, {"payroll", "薪資"}, {"people", "人員"}, {"user", "人員"}, {"users", "人員"},
    {"hr", "部門與職務"}, {"enroll", "登記卡片"}, {"auth", "帳號與群組"}, {"legacy", "備份與資料移轉"},
    {"backups", "備份"}, {"params", "卡機參數"}, {"device", "卡機"}, {"devices", "卡機"},
    {"members", "會員"}, {"access", "門禁"}, {"fingerprint", "指紋"}, {"branches", "分店"},
    {"branch-host", "分店"}, {"punch-export", "匯出刷卡紀錄"}, {"jobs", "卡機工作"}, {"cloud", "雲端服務"},
    {"apply", "同步卡機"}, {"switchover", "資料移轉"}, {"setup-wizard", "設定精靈"}, {"self", "員工自助"},
    {"self-service", "員工自助"}, {"lifts", "電梯"}, {"timezones", "時段"}, {"timezone", "時段"},
    {"update", "線上更新"}, {"ledger", "卡機紀錄"}, {"holiday", "假日"}, {"holidays", "假日"},
    {"todos", "待辦"}, {"notify", "雲端通知"}, {"lan", "內網存取"}, {"local-port", "管理頁連接埠"},
    {"door", "門"}, {"clock", "卡機時間"}, {"rooms", "房間"}, {"events", "通行紀錄"},
    {"collection", "事件收取"}, {"ingestion", "事件收取"}, {"reports", "報表"}, {"modules", "使用情境與功能"},
};
// The requests a review decides, by their stored kind.
constexpr std::pair<std::string_view, std::string_view> kRequestKinds[] = {
    {"leave", "請假申請"}, {"overtime", "加班申請"}, {"correction", "補登打卡申請"}};
constexpr std::string_view kOfPerson = "的";
constexpr std::string_view kApiHead = "/api/";
constexpr std::string_view kAreaTail = "資料";

constexpr std::string_view kPersonWord = "人員";
constexpr std::string_view kUnlinkedWords = "未連結人員";
constexpr std::string_view kRefusedHead = "refused: ";
constexpr std::string_view kRefusedWords = "拒絕：";
constexpr std::string_view kExpiredHead = "expired ";
constexpr std::string_view kExpiredWords = "已到期 ";
constexpr std::string_view kUntilHead = "until ";
constexpr std::string_view kUntilWords = "到 ";
constexpr std::string_view kArrow = "→";

const ActionWords* find_action(std::string_view action) {
  for (const ActionWords& a : kActions)
    if (a.action == action) return &a;
  return nullptr;
}

const KeyWords* find_key(std::string_view key) {
  for (const KeyWords& k : kKeys)
    if (k.key == key) return &k;
  return nullptr;
}

template <std::size_t N>
const std::string_view* find_word(const std::pair<std::string_view, std::string_view> (&table)[N],
                                  std::string_view stored) {
  for (const auto& [from, to] : table)
    if (from == stored) return &to;
  return nullptr;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Words a person reads: no English word of three letters or more (a stored key or phrase).
bool reads_as_words(std::string_view text) {
  int run = 0;
  for (char c : text) {
    run = is_ascii_letter(c) ? run + 1 : 0;
    if (run >= 3) return false;
  }
  return true;
}

bool is_stored_key(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
      return false;
  return true;
}

bool is_number_text(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

void add_words(std::string& out, std::string_view words) {
  if (words.empty()) return;
  if (!out.empty()) out += base::kListJoin;
  out += words;
}

// "a->b", as stored for a change, reads with an arrow.
std::string with_arrows(std::string_view text) {
  std::string out(text);
  for (std::size_t at = out.find("->"); at != std::string::npos; at = out.find("->", at + kArrow.size()))
    out.replace(at, 2, kArrow);
  return out;
}

std::string person_words(std::string_view number, const AuditNames& names) {
  if (number == "none") return std::string(kUnlinkedWords);
  if (number.empty()) return {};
  std::string out = std::string(kPersonWord) + " #" + std::string(number);
  if (names.person && is_number_text(number) && number.size() <= 9) {
    const std::string name = names.person(std::stoll(std::string(number)));
    if (!name.empty()) out += " " + name;
  }
  return out;
}

// "21" basis points as "0.21 %"; anything else as written.
std::string basis_point_words(std::string_view value) {
  if (!is_number_text(value) || value.size() > 9) return reads_as_words(value) ? std::string(value) : std::string();
  const long long bp = std::stoll(std::string(value));
  std::string cents = std::to_string(bp % 100);
  if (cents.size() < 2) cents.insert(0, "0");
  return std::to_string(bp / 100) + "." + cents + " %";
}

// A stored key that names something: in the words the program above keeps for it.
std::string_view stored_key_words(std::string_view text, const AuditNames& names) {
  return names.stored_key && is_stored_key(text) ? names.stored_key(text) : std::string_view{};
}

// A stored word in words: named, or as written when it reads already, else nothing. A list
// ("people,system") is read word by word.
std::string value_words(std::string_view value, const AuditNames& names) {
  if (const auto* w = find_word(kValueWords, value)) return std::string(*w);
  if (const std::string_view w = stored_key_words(value, names); !w.empty()) return std::string(w);
  if (value.find(',') != std::string_view::npos) {
    std::string out;
    for (std::string_view part : base::split(value, ',')) {
      const std::string w = value_words(base::trim_space(part), names);
      if (!w.empty()) out += (out.empty() ? "" : "，") + w;
    }
    return out;
  }
  return reads_as_words(value) ? with_arrows(value) : std::string();
}

// "key=value" with a stored key; none for anything else.
std::optional<std::pair<std::string_view, std::string_view>> key_value(std::string_view piece) {
  const std::size_t eq = piece.find('=');
  if (eq == std::string_view::npos || eq == 0 || !is_stored_key(piece.substr(0, eq))) return std::nullopt;
  return std::pair{piece.substr(0, eq), base::trim_space(piece.substr(eq + 1))};
}

// The pieces of a target: between ";" and "&", and before a blank that starts another "key=".
std::vector<std::string_view> pieces_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  const auto push = [&](std::size_t end) {
    const std::string_view p = base::trim_space(text.substr(start, end - start));
    if (!p.empty()) out.push_back(p);
    start = end + 1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ';' || text[i] == '&') {
      push(i);
    } else if (text[i] == ' ' && i > start) {
      // A blank splits only when a stored key and "=" follow it.
      std::size_t j = i + 1;
      while (j < text.size() && (std::islower(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      if (j > i + 1 && j < text.size() && text[j] == '=') push(i);
    }
  }
  push(text.size());
  return out;
}

std::string piece_words(std::string_view key, std::string_view value, const AuditNames& names) {
  const KeyWords* k = find_key(key);
  if (k && k->value == Shown::hidden) return {};
  if (k && k->value == Shown::person)
    return is_number_text(value) || value == "none" ? person_words(value, names) : std::string(value);
  if (k && k->value == Shown::basis_points) {
    const std::string rate = basis_point_words(value);
    return rate.empty() ? std::string() : std::string(k->words) + " " + rate;
  }
  if (k && !k->yes.empty() && (value == "true" || value == "1")) return std::string(k->yes);
  if (k && !k->no.empty() && (value == "false" || value == "0")) return std::string(k->no);
  // Data is shown as written, but for the stored words that stand for "all" or "none".
  const auto* word = find_word(kValueWords, value);
  const std::string shown =
      k && k->value == Shown::data ? (word ? std::string(*word) : std::string(value)) : value_words(value, names);
  if (shown.empty()) return {};
  return k ? std::string(k->words) + " " + shown : shown;
}

// A target of names and "key=value" pieces in words. The first piece without a key is data (a
// name, a label, a folder) unless it is a stored key that names something; later ones read only
// when they are words already. A person named by position reads with the name the row wrote
// beside it, else with the person's name now.
std::string text_words(std::string_view target, const AuditNames& names) {
  std::string out;
  const std::vector<std::string_view> pieces = pieces_of(target);
  const auto names_person_after = [&](std::size_t i) {
    if (i + 1 >= pieces.size()) return false;
    const auto next = key_value(pieces[i + 1]);
    return next && next->first == "name" && !next->second.empty();
  };
  bool after_person = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    const auto kv = key_value(piece);
    const KeyWords* k = kv ? find_key(kv->first) : nullptr;
    const bool person = k && k->value == Shown::person;
    if (kv && after_person && kv->first == "name" && !kv->second.empty()) {
      out += " " + std::string(kv->second);  // "人員 #12 王小明"
    } else if (kv) {
      // The name written beside the position is the one the row shows.
      static const AuditNames kNoNames;
      add_words(out, piece_words(kv->first, kv->second, person && names_person_after(i) ? kNoNames : names));
    } else if (const auto* w = find_word(kValueWords, piece)) {
      add_words(out, *w);
    } else if (const std::string_view named = stored_key_words(piece, names); !named.empty()) {
      add_words(out, named);
    } else if (i == 0 || reads_as_words(piece)) {
      add_words(out, with_arrows(piece));
    }
    after_person = person;
  }
  return out;
}

// "12" or "#12", perhaps followed by more: the person first.
std::string person_target_words(std::string_view target, const AuditNames& names) {
  std::string_view t = base::trim_space(target);
  if (t.starts_with('#')) t.remove_prefix(1);
  std::size_t n = 0;
  while (n < t.size() && std::isdigit(static_cast<unsigned char>(t[n]))) ++n;
  if (n == 0) return text_words(target, names);
  std::string out = person_words(t.substr(0, n), names);
  const std::string rest = text_words(t.substr(n), names);
  if (!rest.empty()) out += " " + rest;
  return out;
}

// A call's target in words: the values of its query; the path is named by the operation.
std::string call_words(std::string_view target, const AuditNames& names) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string out;
  for (std::string_view part : base::split(target.substr(q + 1), '&')) {
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = base::percent_decode(part.substr(0, eq));
    const std::string value = base::percent_decode(part.substr(eq + 1));
    if (!value.empty()) add_words(out, piece_words(key, value, names));
  }
  return out;
}

// "/api/branch-host/…" reads "分店資料"; a path of no known part reads nothing.
std::string area_words(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (!path.starts_with(kApiHead)) return {};
  const std::string_view head = path.substr(kApiHead.size(), path.find('/', kApiHead.size()) - kApiHead.size());
  const auto* w = find_word(kCallAreas, head);
  return w ? std::string(*w) + std::string(kAreaTail) : std::string();
}

// "id=5;reviewer=mary" (and "kind=leave;…") as whose request of which kind, then the rest.
std::string review_words(std::string_view target, std::string_view kind, const AuditNames& names) {
  std::string id, rest;
  std::string_view k = kind;
  for (std::string_view piece : pieces_of(target)) {
    const auto kv = key_value(piece);
    if (kv && kv->first == "id") {
      id = std::string(kv->second);
    } else if (kv && kv->first == "kind") {
      k = kv->second;
    } else if (kv) {
      add_words(rest, piece_words(kv->first, kv->second, names));
    } else if (reads_as_words(piece)) {
      add_words(rest, piece);
    }
  }
  const std::string_view* request = find_word(kRequestKinds, k);
  if (id.empty() || !request || !is_number_text(id) || id.size() > 18) return text_words(target, names);
  std::string out;
  const std::int64_t user_no = names.requester ? names.requester(k, std::stoll(id)) : 0;
  if (user_no > 0) out = person_words(std::to_string(user_no), names) + std::string(kOfPerson);
  out += std::string(*request) + " #" + id;
  if (!rest.empty()) out += std::string(base::kListJoin) + rest;
  return out;
}

std::string outcome_words(std::string_view outcome, const AuditNames& names) {
  const std::string_view o = base::trim_space(outcome);
  if (const auto* w = find_word(kOutcomes, o)) return std::string(*w);
  if (o.starts_with(kRefusedHead)) return std::string(kRefusedWords) + std::string(o.substr(kRefusedHead.size()));
  if (o.starts_with(kExpiredHead)) return std::string(kExpiredWords) + std::string(o.substr(kExpiredHead.size()));
  if (o.starts_with(kUntilHead)) return std::string(kUntilWords) + std::string(o.substr(kUntilHead.size()));
  // An outcome whose last piece is a stored outcome ("items=3;saved") reads as that outcome.
  if (const std::size_t semi = o.rfind(';'); semi != std::string_view::npos)
    if (const auto* w = find_word(kOutcomes, base::trim_space(o.substr(semi + 1)))) return std::string(*w);
  if (o.find('=') != std::string_view::npos) return text_words(o, names);
  return reads_as_words(o) ? std::string(o) : std::string();
}

std::string fold_case(std::string_view text) { return base::ascii_lower(text); }

bool words_hold(std::string_view words, std::string_view folded_text) {
  return !words.empty() && fold_case(words).find(folded_text) != std::string::npos;
}

}  // namespace

bool opens_restored_trail(std::string_view action) { return action == "database_restore"; }

bool names_a_call(std::string_view action) {
  return action == "request" || action == "result" || action == "permission_denied" || action == "support_request";
}

AuditWords audit_words(std::string_view action, std::string_view target, std::string_view outcome,
                       std::string_view call_name, const AuditNames& names, std::string_view call_subject) {
  const ActionWords* a = find_action(action);
  AuditWords w;
  w.outcome = outcome_words(outcome, names);
  if (names_a_call(action)) {
    // The router's rows around a call take its name; a refusal names the operation it refused.
    const bool around = action == "request" || action == "result";
    w.operation = around && !call_name.empty() ? std::string(call_name) : std::string(a->operation);
    // A refusal of a path that does not say which of its operations was asked for reads by what
    // they touch.
    w.subject = around                ? call_words(target, names)
                : !call_name.empty()  ? std::string(call_name)
                : !call_subject.empty() ? std::string(call_subject)
                                        : area_words(target);
    // A call whose rows hold nothing of what it touched (no query, and no row of its own) reads
    // by what its route says it always touches.
    if (around && w.subject.empty()) w.subject = std::string(call_subject);
    return w;
  }
  if (!a) {
    w.operation = std::string(find_action("request")->operation);
    w.subject = text_words(target, names);
    return w;
  }
  w.operation = std::string(a->operation);
  switch (a->reads) {
    case Reads::text:
      w.subject = text_words(target, names);
      break;
    case Reads::person:
      w.subject = person_target_words(target, names);
      break;
    case Reads::numbered:
      w.subject = is_number_text(base::trim_space(target)) ? std::string(a->noun) + " #" + std::string(base::trim_space(target))
                                                       : text_words(target, names);
      break;
    case Reads::fixed:
      w.subject = std::string(a->noun);
      break;
    case Reads::review:
      w.subject = review_words(target, a->noun, names);
      break;
  }
  return w;
}

std::vector<std::string_view> actions_worded(std::string_view text) {
  const std::string folded = fold_case(text);
  std::vector<std::string_view> out;
  if (folded.empty()) return out;
  for (const ActionWords& a : kActions) {
    // The router's rows are found by the name of their call, not by a word of their own.
    if (names_a_call(a.action) && a.action != "permission_denied" && a.action != "support_request") continue;
    if (words_hold(a.operation, folded) ||
        (a.reads != Reads::text && a.reads != Reads::review && words_hold(a.noun, folded)))
      out.push_back(a.action);
  }
  return out;
}

std::vector<std::string_view> outcomes_worded(std::string_view text) {
  const std::string folded = fold_case(text);
  std::vector<std::string_view> out;
  if (folded.empty()) return out;
  for (const auto& [stored, words] : kOutcomes)
    if (words_hold(words, folded)) out.push_back(stored);
  return out;
}

std::vector<std::string> call_areas_worded(std::string_view text) {
  const std::string folded = fold_case(text);
  std::vector<std::string> out;
  if (folded.empty()) return out;
  for (const auto& [head, words] : kCallAreas)
    if (words_hold(std::string(words) + std::string(kAreaTail), folded)) out.push_back(std::string(kApiHead) + std::string(head));
  return out;
}

}  // namespace people
