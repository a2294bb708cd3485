// The wizard's company step through the real server: a blank name (empty, missing, or spaces of
// any width) is refused with the rule's text and leaves neither name, day change nor audit row.
#include <gtest/gtest.h>

#include <string>

#include "db/settings.h"
#include "http/answers.h"
#include "home/wizard.h"
#include "signed_in_fixture.h"
#include "support/api_call.h"

namespace {

using testing_support::form_encode;

class WizardCompanyRoute : public router_test::SignedInServer {
 protected:
  // A missing key and a failed read both come back as "(none)". The database is opened on each
  // call, so the value is what the server has stored by then.
  std::string stored(std::string_view key) {
    auto db = schema::open_db(temp.path());
    EXPECT_TRUE(db);
    return db::read_app_setting(*db, key).value_or(std::nullopt).value_or("(none)");
  }
  // A failed query gives -1, so it cannot pass for the count of 0 expected after the refusals.
  std::int64_t company_audits() {
    auto db = schema::open_db(temp.path());
    EXPECT_TRUE(db);
    return db->query_int("SELECT COUNT(*) FROM auth_audit WHERE action='setup_wizard_company_save'")
        .value_or(std::nullopt)
        .value_or(-1);
  }
};

TEST_F(WizardCompanyRoute, ABlankNameIsRefusedAndStoresNothing) {
  // Read before the first post because the cutoff may already hold a value: the later check is for
  // no change, not for absence.
  const std::string cutoff_before = stored("attendance_day_cutoff");
  // The cutoff is the 04:30 that the accepted save below also sends, so what is refused is the
  // name.
  const std::string bodies[] = {
      "company_name=&attendance_day_cutoff=04:30",
      "attendance_day_cutoff=04:30",
      "company_name=" + form_encode("   ") + "&attendance_day_cutoff=04:30",
      "company_name=" + form_encode("\xE3\x80\x80\xE3\x80\x80") + "&attendance_day_cutoff=04:30",  // U+3000
      "company_name=" + form_encode(" \t ") + "&attendance_day_cutoff=04:30",
  };
  for (const std::string& body : bodies) {
    const auto r = post("/api/setup-wizard/company", body, headers());
    EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request") << body;
    EXPECT_EQ(r.body, http::envelope(false, home::kCompanyNameText)) << body;
  }
  EXPECT_EQ(stored("company_name"), "(none)");
  EXPECT_EQ(stored("attendance_day_cutoff"), cutoff_before);
  EXPECT_EQ(company_audits(), 0);

  // A real name is then saved and counted once, which shows that the audit query matches the
  // action a save writes. Outer spaces are cut before storing.
  const auto ok = post("/api/setup-wizard/company",
                       "company_name=" + form_encode(" 歐維科技 ") + "&attendance_day_cutoff=04:30", headers());
  EXPECT_EQ(ok.status_line, "HTTP/1.1 200 OK") << ok.body;
  EXPECT_EQ(stored("company_name"), "歐維科技");
  EXPECT_EQ(company_audits(), 1);
}

TEST_F(WizardCompanyRoute, OnlyTheSystemPermissionMaySaveIt) {
  // The name and cutoff would be accepted from the administrator, so the 403 comes from the
  // account's permission.
  const auto r = post("/api/setup-wizard/company", "company_name=" + form_encode("歐維科技") +
                                                       "&attendance_day_cutoff=04:30",
                      account_with("door", "access"));
  EXPECT_EQ(r.status_line, "HTTP/1.1 403 Forbidden") << r.body;
  EXPECT_EQ(stored("company_name"), "(none)");
}

}  // namespace
