// Identity of this build: the application's name, the version text that the settings file and
// the logs carry, the product's web address (a build setting), and what the About box credits.
#pragma once

namespace boot {

inline constexpr const char* kAppName = "Brenvik";
inline constexpr const char* kVersion = "1.1 r3448";
inline constexpr const char* kRevision = "r3448";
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
