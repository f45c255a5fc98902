#pragma once
// Where the about box's links point.

#include <string>

namespace about_links {

inline constexpr const char* kWebSite = "https://www.korvan.com";
inline constexpr const char* kSupportMail = "support@korvan.com";

// The end-user agreement in the installation's documents folder; installDir
// ends with "/" (or is empty when no installation folder exists).
inline std::string AgreementPath(const std::string& installDir) {
  return installDir + "Documents/EULA.pdf";
}

}  // namespace about_links
