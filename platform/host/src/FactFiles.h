#pragma once
// Reading the small text files in which Linux keeps machine facts.

#include <filesystem>
#include <string>

namespace host {

// 0 and the whole content of `path`, or the errno of the failure.
int readFactFile(const std::filesystem::path& path, std::string& content);

// `text` without trailing white space and NUL bytes (sysfs and device-tree files end in them).
std::string trimFactText(std::string text);

}  // namespace host
