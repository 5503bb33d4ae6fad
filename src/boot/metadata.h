// Identity of this build: the application's name, the version text that the settings file and
// the logs carry, the product's web address (a build setting), and what the About box credits.
#pragma once

#include <string>

namespace boot {

inline constexpr const char* kAppName = "Brenvik";
inline constexpr const char* kRelease = "1.1";
// The revision this build was made from. Start-up stamps it into revision() (the boot stage
// "revision_stamp"); until then, and in programs started without the stages (the tests'), the
// revision reads kUnstampedRevision.
inline constexpr const char* kRevision = "r3448";
inline constexpr const char* kUnstampedRevision = "r0";
const std::string& revision();
void stamp_revision(const std::string& revision);
// "1.1 r3448": the release and the stamped revision, as the settings file and the logs carry it.
std::string version_text();
inline constexpr const char* kWebsite = "https://brenvik.example.org/";
// The help page on setting up the storage account, opened from the settings window.
inline constexpr const char* kHelpUrl = "https://brenvik.example.org/help/settings";
// The holder and the years of the copyright; the About box shows "(c)" as the copyright sign.
// One year while the first year is the current one.
inline constexpr const char* kCopyright = "Copyright (c) 2026 The Brenvik developers";
// The libraries and the icon sets the program is built from, as an HTML fragment of two lines.
// The icon licences follow data/ICONS-CREDITS.txt and the icon packages' copyright notes.
inline constexpr const char* kCredits =
    "Built with wxWidgets, OpenSSL, SQLite, libbzip2, zlib, Expat, libidn2 and nlohmann/json.<br>"
    "Icons: the <a href=\"http://www.famfamfam.com/lab/icons/silk/\">Silk icon set</a> by "
    "Mark James (<a href=\"https://creativecommons.org/licenses/by/3.0/\">CC BY 3.0</a>) "
    "and his <a href=\"http://www.famfamfam.com/lab/icons/flags/\">flag icons</a> "
    "(public domain).";
// The storage provider's page of what the account has used, opened by Tools "Usage report".
inline constexpr const char* kUsageReportUrl = "https://console.aws.amazon.com/billing/home#/bills";

}  // namespace boot
