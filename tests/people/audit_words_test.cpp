// Audit rows read in words: the operation, what it touched and how it ended, from the texts their
// writers stored.
#include "people/audit_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Tells whether a text holds three ASCII letters in a row. The bytes of UTF-8 Chinese all lie
// outside the letter ranges, so Chinese never counts. Short abbreviations pass: "QR" stops at a
// run of 2, while "email" is caught at its third letter.
bool has_english_word(std::string_view text) {
  int run = 0;
  for (char c : text) {
    // The whole letter test picks between the two values, because the conditional operator binds
    // more loosely than ||. A digit, a space or a byte of a Chinese character starts the count
    // again, so "ab1cd" never gets past 2.
    run = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? run + 1 : 0;
    if (run >= 3) return true;
  }
  return false;
}

// Feeds stored texts to audit_words and checks its three parts apart. The rows also fix what is
// left out: a key without words, such as sha256 or mode, and a key with an empty value, such as
// "groups=". A zero is a value and stays, so "departments=0" reads as 部門數 0.
TEST(AuditWords, RowsReadAsWhatWasDoneToWhatWithWhichOutcome) {
  // The rows fill this struct by position, so the order of the fields is part of the table. A new
  // field belongs at the end with a default, or every row has to change.
  struct Case {
    // An action without words of its own, like some_future_action, still gives a row: it reads as
    // 系統操作, and the known parts of its target are still put into words.
    const char* action;
    // Mostly parts split at semicolons, with or without a space after them, the first often a bare
    // value. A request or result row holds a route instead, whose query is read the same way after
    // percent decoding: "month=2026-03&note=%E5%B9%B4%E5%BA%95" becomes 月份 2026-03、年底.
    const char* target;
    // Usually a fixed code, but it may carry counts ("job=4;people=2;targets=3") or a reason after
    // "refused:", and both are kept in the words. A code nobody knows, such as done_somehow, gives
    // an empty outcome and not the raw text.
    const char* outcome;
    // The words of the call behind a route. A request or result row takes them as its operation. A
    // permission_denied row keeps 權限拒絕 as its operation and takes them as its subject.
    const char* call_name;
    people::AuditWords words;
    // A row that leaves this out passes an empty text, so "/api/user/save" has to end with an
    // empty subject, while "/api/params" with 全部卡機 given reads as that.
    const char* call_subject = "";  // what the call's route says it always touches
  } cases[] = {
      {"login", "mary", "denied", "", {"登入", "mary", "拒絕"}},
      {"logout", "", "ok", "", {"登出", "", "成功"}},
      {"attendance_overtime_create", "", "pending", "", {"申請加班", "", "待審"}},  // as the request pages say it
      {"person_save", "user_no=31;name=陳美麗", "saved", "", {"儲存人員", "人員 #31 陳美麗", "已儲存"}},
      {"account_save", "clerk;person=none;departments=0;groups=人事,會計", "ok", "",
       {"帳號設定", "clerk、未連結人員、部門數 0、群組 人事,會計", "成功"}},
      {"account_save", "clerk;person=12;groups=", "ok", "", {"帳號設定", "clerk、人員 #12", "成功"}},
      {"account_email", "mary;self", "ok", "", {"變更帳號電子郵件", "mary", "成功"}},
      {"group_save", "人事;permissions=people,system;off=", "ok", "", {"群組設定", "人事、權限 人員，系統", "成功"}},
      {"group_save", "工程;permissions=devices,remote;off=", "ok", "", {"群組設定", "工程、權限 裝機，遠端開門", "成功"}},
      {"setup_wizard_save", "step=3; completed=true", "ok", "", {"儲存設定精靈進度", "步驟 3、已完成", "成功"}},
      {"lan_https_save", "enabled=false;port=7443", "ok", "", {"內網存取設定", "關閉、連接埠 7443", "成功"}},
      {"local_port_save", "port=7010->7020", "ok", "", {"變更管理頁連接埠", "連接埠 7010→7020", "成功"}},
      {"support_setting", "disabled; sessions revoked; group=all; lan=1", "ok", "",
       {"廠商遠端協助設定", "關閉、群組 全部、僅限內網", "成功"}},
      {"legacy_install_collection_pause", "global", "paused_before_import", "",
       {"舊系統匯入前暫停事件收取", "事件收取", "匯入前已暫停"}},
      {"lan_https_regenerate", "server certificate", "ok", "", {"重新產生內網憑證", "", "成功"}},
      {"fingerprint_batch_create", "vault", "job=4;people=2;targets=3", "",
       {"建立指紋複製工作", "", "工作 4、人數 2、卡機數 3"}},
      {"fingerprint_batch_cancel", "4", "items=3", "", {"取消指紋複製工作", "指紋工作 #4", "項目數 3"}},
      {"person_photo_save", "12", "ok", "", {"上傳人員照片", "人員 #12", "成功"}},
      {"payroll_month_override", "#12 2026-03", "saved", "", {"儲存當月薪資調整", "人員 #12 2026-03", "已儲存"}},
      {"user_delete_batch", "#7", "refused: 有薪資資料", "", {"刪除人員", "人員 #7", "拒絕：有薪資資料"}},
      {"payroll_calculate", "month=2026-03;run=7;version=2;sha256=ab12cd", "ok", "",
       {"薪資試算", "月份 2026-03、批次 7、版本 2", "成功"}},
      {"branch_rename", "branch=3 name=台北 A 店", "ok", "", {"變更分店名稱", "分店 3、名稱 台北 A 店", "成功"}},
      {"member_anonymize", "user_no=40", "expired 2026-01-31", "", {"匿名化到期會員", "人員 #40", "已到期 2026-01-31"}},
      {"database_restore", "每日自動備份 · 2026-03-01", "ok", "", {"還原資料庫", "每日自動備份 · 2026-03-01", "成功"}},
      {"event_receipt_isolate_result", "17", "confirmed_and_kept", "", {"隔離的事件收取結果", "收取批次 #17", "已確認並保留原始紀錄"}},
      {"request", "/api/user/save", "started", "儲存人員", {"儲存人員", "", "已送出"}},
      // A call whose rows hold nothing of what it touched reads by what it always touches.
      {"request", "/api/params", "started", "讀取卡機參數", {"讀取卡機參數", "全部卡機", "已送出"}, "全部卡機"},
      {"result", "/api/payroll/sources/sync", "ok", "更新官方費率表", {"更新官方費率表", "官方費率與稅表", "成功"}, "官方費率與稅表"},
      {"result", "/api/attendance/assign", "ok", "指派週班表", {"指派週班表", "週班表", "成功"}, "週班表"},
      {"result", "/api/legacy/backups/create", "ok", "建立備份", {"建立備份", "資料庫", "成功"}, "資料庫"},
      // The payroll rules are stored whole as their text: the row reads by what they are.
      {"payroll_rules_save", "{\"absent_bonus_method\":\"none\",\"attendance_bonus_amount\":2000}", "saved", "",
       {"儲存薪資規則", "薪資規則", "已儲存"}},
      {"result", "/api/payroll/approve?month=2026-03&note=%E5%B9%B4%E5%BA%95", "not_completed", "核准薪資",
       {"核准薪資", "月份 2026-03、年底", "未完成"}},
      {"result", "/api/no/such", "sent_unconfirmed", "", {"系統操作", "", "已送出，卡機未確認"}},
      {"permission_denied", "/api/payroll/approve", "denied", "核准薪資", {"權限拒絕", "核准薪資", "拒絕"}},
      // A refused read has no name of its own: the part of the system it belongs to.
      {"permission_denied", "/api/branch-host", "denied", "", {"權限拒絕", "分店資料", "拒絕"}},
      {"support_request", "/api/attendance/day-board?date=2026-03-02", "started", "", {"廠商遠端協助操作", "考勤資料", "已送出"}},
      {"permission_denied", "/api/no-such-part", "denied", "", {"權限拒絕", "", "拒絕"}},
      {"some_future_action", "id=5;mode=strict", "done_somehow", "", {"系統操作", "編號 5", ""}},
      // A rate kept in basis points reads as the percentage it is.
      {"payroll_company_disaster_rate_save", "rate_bp=21", "saved", "", {"儲存公司核定職災費率", "費率 0.21 %", "已儲存"}},
      {"payroll_company_disaster_rate_save", "rate_bp=200", "saved", "", {"儲存公司核定職災費率", "費率 2.00 %", "已儲存"}},
      {"attendance_policy_save",
       "cutoff=04:00->05:00; leave_day_minutes=480; warning_min_rest_minutes=660; warning_max_consecutive_days=6; "
       "variable_hours=none; mobile=true; radius=200; single_admin_self_approve=false; mode=first_last",
       "ok", "",
       {"儲存考勤規則",
        "換日時間 04:00→05:00、每日請假分鐘數 480、最少休息分鐘數 660、最多連續上班天數 6、變形工時 無、開啟手機打卡、"
        "打卡範圍（公尺） 200、不可自行核准",
        "成功"}},
  };
  for (const auto& c : cases) {
    // The braces pass an empty set of lookups, so a person reads by number alone unless the row
    // itself stored a name: "user_no=40" gives 人員 #40, while "user_no=31;name=陳美麗" gives both.
    const people::AuditWords w = people::audit_words(c.action, c.target, c.outcome, c.call_name, {}, c.call_subject);
    // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row. The action
    // and target printed with it are what tells the rows apart.
    EXPECT_EQ(w.operation, c.words.operation) << c.action << " " << c.target;
    // Subjects are compared to the last character, units and separators included. A rate is stored
    // in hundredths of a percent and shown with two decimals: 21 reads as 0.21 % and 200 as 2.00
    // %.
    EXPECT_EQ(w.subject, c.words.subject) << c.action << " " << c.target;
    EXPECT_EQ(w.outcome, c.words.outcome) << c.action << " " << c.outcome;
  }
}

// What a row names by a key or a position alone reads with the words looked up for it: an
// official table by its title, a person with the name they have now, unless the row wrote one.
TEST(AuditWords, KeysAndPositionsReadWithTheNamesLookedUpForThem) {
  people::AuditNames names;
  // An empty string means that nobody holds the number. The subject then ends after it, so 13
  // reads as 人員 #13 with nothing behind.
  names.person = [](std::int64_t user_no) { return user_no == 12 ? std::string("王小明") : std::string(); };
  // Both branches have to be string_view for the conditional to have one type. The view returned
  // points at a literal, which lives as long as the program, so it may outlast the call. An empty
  // view leaves the key as the row stored it.
  names.stored_key = [](std::string_view key) { return key == "labor_grade" ? std::string_view("勞保投保薪資分級表") : std::string_view(); };
  struct Case {
    const char* action;
    // The person's number may stand under user_no or at the head as "#12 2026-03". In the second
    // form the looked-up name goes between the number and the month.
    const char* target;
    const char* subject;
  } cases[] = {
      {"payroll_source_activate", "labor_grade;version=3;applicable_from=2026-01-01",
       "勞保投保薪資分級表、版本 3、適用日 2026-01-01"},
      {"payroll_source_sync", "other_table;version=3", "other_table、版本 3"},  // a name nobody keeps stays data
      {"payroll_item_save", "month=2026-03;user_no=12;label=交通津貼", "月份 2026-03、人員 #12 王小明、名稱 交通津貼"},
      {"payroll_month_override", "#12 2026-03", "人員 #12 王小明 2026-03"},
      {"person_save", "user_no=12;name=陳舊名", "人員 #12 陳舊名"},  // the name the row wrote
      {"payroll_item_save", "user_no=13", "人員 #13"},                // nobody there now
      {"account_save", "clerk;person=none", "clerk、未連結人員"},
  };
  // Only the subject depends on the lookups here, so each row shares the outcome "saved" and the
  // other two parts are not compared.
  for (const auto& c : cases) EXPECT_EQ(people::audit_words(c.action, c.target, "saved", "", names).subject, c.subject) << c.target;
}

// A review reads as whose request of which kind it decided, by the requester looked up for it.
TEST(AuditWords, AReviewReadsByWhoseRequestItDecided) {
  people::AuditNames names;
  // Used in a second step: the requester lookup turns a request into a person's number, and this
  // one turns that number into a name. Leave 5 gives 12, and 12 gives 王小明.
  names.person = [](std::int64_t user_no) { return user_no == 12 ? std::string("王小明") : std::string(); };
  // Request numbers are only unique within a kind, so the lookup takes both. Zero means no
  // requester is found, and the subject then begins with the request itself, as the correction row
  // with id 3 shows.
  names.requester = [](std::string_view kind, std::int64_t id) -> std::int64_t {
    return (kind == "leave" && id == 5) || (kind == "overtime" && id == 9) ? 12 : 0;
  };
  struct Case {
    const char* action;
    // The kind comes from the action in attendance_leave_review, but attendance_manager_review
    // serves several kinds and has to read it from "kind=overtime" in the target.
    const char* target;
    const char* subject;
  } cases[] = {
      {"attendance_leave_review", "id=5;reviewer=mary", "人員 #12 王小明的請假申請 #5、審核人 mary"},
      {"attendance_manager_review", "kind=overtime;id=9;reviewer=mary;stage=1→2", "人員 #12 王小明的加班申請 #9、審核人 mary、階段 1→2"},
      {"attendance_correction_review", "id=3;reviewer=mary", "補登打卡申請 #3、審核人 mary"},  // gone since
  };
  for (const auto& c : cases)
    EXPECT_EQ(people::audit_words(c.action, c.target, "approved", "", names).subject, c.subject) << c.target;
  // The lookups are left to their default here, so audit_words must cope with a requester lookup
  // that was never set. It drops the person and keeps the request number and the reviewer.
  EXPECT_EQ(people::audit_words("attendance_leave_review", "id=5;reviewer=mary", "approved", "").subject,
            "請假申請 #5、審核人 mary")
      << "without a way to look the requester up";
}

// outcomes_worded goes the other way from audit_words: from words typed in a search to the stored
// codes whose words contain them, so that a search can be made on what the rows really hold.
TEST(AuditWords, ASearchInWordsFindsTheOutcomesItNames) {
  // Copies the views into strings, so that a result can be compared with a plain list and printed
  // when it differs.
  const auto found = [](std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view o : people::outcomes_worded(text)) out.emplace_back(o);
    return out;
  };
  // The whole list is compared, in order. A new outcome whose words contain 核准 therefore changes
  // this result and has to be added here.
  EXPECT_EQ(found("核准"), (std::vector<std::string>{"approved", "self_approved"}));
  EXPECT_EQ(found("email"), (std::vector<std::string>{"email_missing"}));  // letters without case
  // An empty text is contained in every text, so it needs a case of its own: it finds nothing, not
  // every outcome.
  EXPECT_TRUE(found("").empty());
  EXPECT_TRUE(found("找不到").empty());
}

// The actions the program writes, as its audit rows list them: each has an operation of its own
// in words, never the bare "系統操作" of a row the page cannot name.
TEST(AuditWords, EveryActionTheProgramWritesHasItsOwnWords) {
  // The list is kept by hand, so a new action is only checked once it is added here. The literals
  // are joined as they stand: each line but the last needs its closing space, or two names would
  // run together into one unknown action.
  const std::string written =
      "701_import_field_dropped 701_switch_catch_up 701server_dut_import 701server_msg_import access_log_export "
      "account_batch account_email account_offboarding_disable account_offboarding_enable account_save apply_device "
      "apply_person apply_run apply_targets_save approval_flow_save attendance_annual_leave_mode_save "
      "attendance_correction_create attendance_correction_review attendance_exception_ack attendance_leave_auto_annual "
      "attendance_leave_balance_save attendance_leave_create attendance_leave_review attendance_manager_review "
      "attendance_overtime_create attendance_overtime_review attendance_period_close attendance_period_reopen "
      "attendance_person_schedule_batch attendance_person_schedule_copy_month attendance_person_schedule_delete "
      "attendance_person_schedule_save_month attendance_policy_save attendance_workbench_assign "
      "attendance_workbench_confirm attendance_workbench_draft attendance_workbench_publish "
      "attendance_workbench_version branch_pair branch_create branch_new_code branch_rename branch_enable "
      "branch_disable branch_unpair branch_delete branch_link_on branch_link_off branch_host_pair branch_host_unpair "
      "card_qr_issue cloud_backup_on cloud_backup_off cloud_backup_upload cloud_backup_fetch cloud_custom_host "
      "cloud_remote_on cloud_remote_off collection_poll_interval_save database_backup_download "
      "database_backup_import database_reset database_restore database_restore_collection_resume device_delete "
      "device_door_save enroll_card_restore enroll_name event_receipt_isolate_approve event_receipt_isolate_result "
      "fingerprint_batch_cancel fingerprint_batch_create fingerprint_batch_reconcile fingerprint_capture "
      "fingerprint_vault_delete group_add_device group_delete group_save host_reset_admin lan_https_regenerate "
      "lan_https_save legacy_701_export legacy_install_collection_pause legacy_install_collection_resume lift_delete "
      "lift_export lift_save lift_write local_port_save login login_remote logout member_anonymize member_batch_issue "
      "member_extend member_hourly_revoke member_issue member_recycle member_reissue member_revoke "
      "member_settings_save member_share modules_save notify_settings notify_test password_change password_reset "
      "payroll_approve payroll_calculate payroll_company_disaster_rate_save payroll_item_delete payroll_item_origin payroll_item_save "
      "payroll_minimum_wage_save payroll_month_override payroll_profile_save payroll_profile_update payroll_publish "
      "payroll_publish_signoff payroll_recurring_delete payroll_recurring_end payroll_recurring_save payroll_reopen "
      "payroll_rules_save payroll_source_activate payroll_source_revoke payroll_source_sync "
      "payroll_template_parameters_save payroll_template_select people_export people_format_save people_import "
      "permission_denied person_copy_range person_delete_disable_account person_delete_unbind_keep_admin "
      "person_link_assign person_login_create person_login_disable person_login_reset person_login_update "
      "person_photo_delete person_photo_save person_photo_self person_save punch_export punch_export_settings "
      "punch_export_test_path punch_export_write_dir rooms_save self_mobile_punch self_service_save setup "
      "setup_wizard_backup_path_test setup_wizard_company_save setup_wizard_save support_login support_logout "
      "support_request support_setting switch_activate switch_bind_area switch_model_manual timezones_edit "
      "todo_dismiss todo_snooze todo_unsnooze tray_close user_capacity_save user_card_set user_delete_batch "
      "user_delete_batch_request user_delete_batch_undo user_disable_cards users_batch_access_save "
      "users_batch_hr_save";
  std::istringstream in(written);
  // The fallback wording is taken from audit_words itself, by a request row without a call name,
  // so the comparison below still holds if that wording is changed.
  const std::string unnamed = people::audit_words("request", "", "", "").operation;
  // Reads one name per pass, split at white space. The extraction is the loop condition, so the
  // loop ends with the last name and has no step of its own.
  for (std::string action; in >> action;) {
    const std::string operation = people::audit_words(action, "", "", "").operation;
    EXPECT_NE(operation, unnamed) << action;
    // Differing from the fallback is not enough, since a raw key passed through would differ too.
    // The letter check catches that, as a key such as "login" has a run of three letters.
    EXPECT_FALSE(has_english_word(operation)) << action << ": " << operation;
  }
}

// actions_worded finds the stored actions whose words contain a text. The checks are on single
// members and not on the full list, so new actions with similar words don't break them.
TEST(AuditWords, ASearchInWordsFindsTheActionsItNames) {
  struct Case {
    const char* text;
    std::vector<std::string> holds;       // among the actions found
    // Actions that must stay out. For 系統操作 these are request and result: that wording is only
    // their fallback, and finding them by it would bring up rows that read by the name of their
    // call.
    std::vector<std::string> holds_not;   // never found
  } cases[] = {
      {"登入", {"login", "login_remote", "person_login_create"}, {"logout", "request", "result"}},
      {"事件收取", {"legacy_install_collection_pause", "database_restore_collection_resume", "collection_poll_interval_save"}, {}},
      {"指紋工作", {"fingerprint_batch_cancel"}, {"fingerprint_capture"}},
      {"qr", {"card_qr_issue"}, {}},  // letters without case
      {"權限拒絕", {"permission_denied"}, {}},
      {"系統操作", {}, {"request", "result"}},  // the router's rows are found by their call's name
      {"", {}, {"login"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    for (std::string_view a : people::actions_worded(c.text)) found.emplace_back(a);
    // Whole names are compared, so login_remote in the result does not stand in for login.
    for (const auto& a : c.holds) EXPECT_NE(std::find(found.begin(), found.end(), a), found.end()) << c.text << " " << a;
    for (const auto& a : c.holds_not) EXPECT_EQ(std::find(found.begin(), found.end(), a), found.end()) << c.text << " " << a;
  }
}

}  // namespace
