// The status answer read while installations start and fail as fast as they can: whatever moment
// it is read at, it shows a state the installation was in.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/answers.h"
#include "support/answer_text.h"
#include "base/json.h"
#include "schema/open.h"
#include "support/temp_dir.h"
#include "update/update.h"
#include "update/update_settings.h"
#include "update/update_status.h"

namespace {

namespace json = base::json;

constexpr std::string_view kFailure = "下載更新失敗：連線逾時";

TEST(UpdateStatusAnswer, NeverShowsAnIdleInstallationWithoutTheErrorItEndedWith) {
  testing_support::TempDb temp;
  auto reader = schema::open_db(temp.path());
  auto writer = schema::open_db(temp.path());
  ASSERT_TRUE(reader && writer);
  ASSERT_TRUE(update::write_update_setting(*writer, update::kLastErrorKey, kFailure));

  // Each installation clears the last error before its hand-off and ends failing, its text
  // stored before it lets go of busy: idle, the status must show that text.
  std::atomic<bool> done{false};
  std::thread installs([&] {
    while (!done) {
      if (!update::try_claim_install()) continue;
      (void)update::write_update_setting(*writer, update::kLastErrorKey, "");
      (void)update::write_update_setting(*writer, update::kLastErrorKey, kFailure);
      update::release_install();
      // Idle for about as long as it was busy.
      (void)update::write_update_setting(*writer, update::kLastCheckKey, "1");
      (void)update::write_update_setting(*writer, update::kLastCheckKey, "2");
    }
  });
  int idle = 0, wrong = 0;
  for (int i = 0; i < 600; ++i) {
    auto text = testing_support::answer_text(update::update_status(*reader));
    ASSERT_TRUE(text) << text.error().text;
    auto doc = json::parse(*text);
    ASSERT_TRUE(doc);
    const json::Value* busy = doc->find("busy");
    ASSERT_TRUE(busy && busy->kind == json::Value::Kind::Bool);
    if (busy->boolean) continue;
    ++idle;
    if (base::json_text_member(*doc, "last_error") != kFailure) ++wrong;
  }
  done = true;
  installs.join();
  EXPECT_EQ(wrong, 0) << "of " << idle << " idle answers";
}

}  // namespace
