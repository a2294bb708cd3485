#include "platform/folder_path.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowsFolderPath, DriveWithRootOrUncShare) {
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {
      {"D:\\701_Output", true},  {"d:/out", true},         {"D:\\", true},
      {"\\\\主機\\共用資料夾", true}, {"//host/share/sub", true}, {"\\\\host\\share", true},
      {"D:", false},             {"D:out", false},         {"\\out", false},
      {"/out", false},           {"701_Output", false},    {"\\\\host", false},
      {"\\\\host\\", false},     {"\\\\\\share", false},   {"\\\\?\\D:\\out", false},
      {"\\\\.\\COM1", false},    {"1:\\out", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::is_absolute_windows_path(c.path), c.absolute) << c.path;
}

TEST(HostFolderPath, ThisHostTakesItsOwnAbsolutePaths) {
  EXPECT_TRUE(platform::is_absolute_host_path("/srv/punches"));
  EXPECT_FALSE(platform::is_absolute_host_path("srv/punches"));
}

}  // namespace
