// The platform this program was built for, as update packages name it ("windows-x64").
#pragma once

namespace platform {

const char* build_platform_name();

}  // namespace platform
