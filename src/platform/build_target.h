// The platform this program was built for, as update packages name it ("windows-x64").
#pragma once

namespace platform {

const char* build_platform_name();

// The system word that outside programs' downloads are named by ("windows", "linux").
const char* build_os_name();

// What a program file's name ends with on this system (".exe" on Windows, nothing here).
const char* program_file_suffix();

}  // namespace platform
