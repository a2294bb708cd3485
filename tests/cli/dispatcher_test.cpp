/*
 * Drives run_command_line with whole argument lists and checks the exit status together with what
 * lands on each output stream. Status 2 means that no verb matched, 1 that a verb refused or
 * failed, and 0 success. Usage text and errors go to standard error and leave standard output
 * empty, so a script can tell results from complaints. The verb table, the usage text and the
 * build-info lines are also checked directly, without a command line.
 */
#include "cli/dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "cli/admin_verbs.h"
#include "cloud/cloud_build.h"
#include "support/captured_io.h"

namespace {

using testing_support::CapturedIo;

// An empty list leaves just the program name, which is the case of a call without a verb.
int run(const cli::Args& rest_with_verb, CapturedIo& cap) {
  cli::Args args{"orvi-access"};
  args.insert(args.end(), rest_with_verb.begin(), rest_with_verb.end());
  return cli::run_command_line(args, cap.io());
}

TEST(Dispatcher, NoMatchingVerbPrintsUsageOnStandardErrorAndExitsTwo) {
  // No verb, an empty one, one in the wrong letter case and an unknown one are treated alike.
  const std::vector<cli::Args> cases = {{}, {""}, {"INIT-DB", "x.sqlite"}, {"frobnicate"}};
  for (const auto& c : cases) {
    CapturedIo cap;
    EXPECT_EQ(run(c, cap), 2);
    // The usage text has no final line feed of its own; the dispatcher adds it when printing.
    EXPECT_EQ(cap.err(), std::string(cli::USAGE_TEXT) + "\n");
    EXPECT_EQ(cap.out(), "");
  }
}

TEST(Dispatcher, UsageTextHasTwentyLinesAndNoFinalLineFeed) {
  std::string usage = cli::USAGE_TEXT;
  // Twenty lines give 19 line feeds, because the last line is not ended.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 19);
  EXPECT_TRUE(usage.starts_with("用法:\n  orvi-access poll|events|status <ip[:port]> <node>\n"));
  EXPECT_TRUE(usage.ends_with("\n  orvi-access build-info"));
#ifndef _WIN32
  // The script that registers the service here, not the Windows installer's.
  EXPECT_NE(usage.find("service <db> [127.0.0.1:port]   （由服務管理員啟動；註冊見 tools/install_service.sh）"),
            std::string::npos);
#endif
}

TEST(Dispatcher, MissingArgumentsExitOneWithUsage) {
  CapturedIo cap;
  EXPECT_EQ(run({"import-users", "x.sqlite"}, cap), 1);
  EXPECT_EQ(cap.err(), std::string("錯誤: 參數不足\n") + cli::USAGE_TEXT + "\n");
  EXPECT_EQ(cap.out(), "");
}

TEST(Dispatcher, UpdateVerbsRefuseBadArgumentsBeforeTouchingTheDatabase) {
  // The path is relative, so a database opened too early would appear in the working directory and
  // be caught by the exists check.
  for (cli::Args c : {cli::Args{"update-block", "never-made.sqlite", "y"},
                      cli::Args{"update-apply", "never-made.sqlite", "127.0.0.1:1", "abc", "p"}}) {
    CapturedIo cap;
    EXPECT_EQ(run(c, cap), 1);
    EXPECT_TRUE(cap.err().starts_with("錯誤: ")) << cap.err();
    EXPECT_FALSE(std::filesystem::exists("never-made.sqlite"));
  }
  // The argument check still comes first.
  CapturedIo cap;
  EXPECT_EQ(run({"uninstall-check"}, cap), 1);
  EXPECT_TRUE(cap.err().starts_with("錯誤: 參數不足\n"));
}

TEST(Dispatcher, VerbNamesAreUniqueAndComparedExactly) {
  std::set<std::string_view> seen;
  // insert reports false for a name already seen, and the name is printed with the failure.
  for (const auto& v : cli::verb_table()) EXPECT_TRUE(seen.insert(v.name).second) << v.name;
  // A set holds a name at most once, so a count of 1 here proves presence, not uniqueness.
  EXPECT_EQ(seen.count("service"), 1u);
  EXPECT_EQ(seen.count("init-db"), 1u);
}

TEST(Dispatcher, VersionAndBuildInfoIgnoreFurtherArguments) {
  CapturedIo version;
  EXPECT_EQ(run({"version", "extra"}, version), 0);
  EXPECT_EQ(version.out(), std::string(ORVI_VERSION) + "\n");

  CapturedIo info;
  EXPECT_EQ(run({"build-info", "x", "y"}, info), 0);
  // A build without keys of its own trusts the development key.
  const bool dev_trusted = cloud::update_signing_key_text() == cloud::development_key_text();
  std::regex lines(std::string("dev-update=false\ndev-key-in-customer-trust=") + (dev_trusted ? "true" : "false") +
                   "\ndev-key-loopback-trusted=false\nplatform=linux-[a-z0-9]+\ncommit=[0-9a-f]{40}\n");
  // regex_match has to cover the whole output, so an extra, missing or reordered line fails. The
  // pattern also needs a linux platform and a commit of 40 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(info.out(), lines)) << info.out();
}

TEST(BuildInfo, DevelopmentKeyIsReportedTrustedOnlyWhenItIsAmongTheTrustedKeys) {
  struct Case {
    std::vector<std::string> trusted;
    std::optional<std::string> dev;
    const char* line;
  } cases[] = {
      {{"release-key"}, std::nullopt, "dev-key-in-customer-trust=false"},
      {{"release-key"}, std::string("dev-key"), "dev-key-in-customer-trust=false"},
      {{"release-key", "dev-key"}, std::string("dev-key"), "dev-key-in-customer-trust=true"},
      {{}, std::string("dev-key"), "dev-key-in-customer-trust=false"},
  };
  for (const auto& c : cases) {
    auto lines = cli::build_info_lines(c.trusted, c.dev);
    // Stops this test before lines[1] is read from a list that is too short.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], c.line);
  }
}

}  // namespace
