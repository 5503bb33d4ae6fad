// Identity of this build: the application's name, the version text that the settings file and
// the logs carry, and the product's web address (a build setting).
#pragma once

namespace boot {

inline constexpr const char* kAppName = "Brenvik";
inline constexpr const char* kVersion = "1.1 r3448";
inline constexpr const char* kRevision = "r3448";
inline constexpr const char* kWebsite = "https://brenvik.example.org/";
// The help page on setting up the storage account, opened from the settings window.
inline constexpr const char* kHelpUrl = "https://brenvik.example.org/help/settings";
// The storage provider's page of what the account has used, opened by Tools "Usage report".
inline constexpr const char* kUsageReportUrl =
    "https://console.aws.amazon.com/billing/home#/bills";

}  // namespace boot
