// Paths as texts, and the one order in which folder entries (rule files, jars) are taken.
#pragma once

#include <filesystem>
#include <string>

namespace nuvrel {

// The path's text; anything that is not valid UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Path order: component by component, each compared byte by byte (a prefix first). For entries of one
// folder this is the order of their file names, upper-case letters before lower-case ones.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace nuvrel
