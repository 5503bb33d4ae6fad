// Whether other users can get at the settings: the settings folder holds the key file, and the key
// file decrypts the secrets of "config.json" (the access keys, the encryption password, the
// application password). The program makes both its owner's only; a folder or key file that
// someone loosened since (or that an older program or a copy made) is worth a warning at start.
#pragma once

#include <string>
#include <vector>

namespace appstate {

// One warning per place that the group or other users may read or write (permission bits 066):
// "The settings folder %s can be read or changed by other users (permissions 0755); make it
// yours only: chmod 700 %s" and the same for the key file ("The settings key file %s ...", chmod
// 600). A place that doesn't exist (no key file yet) draws none. Reads through platform::Env.
std::vector<std::string> settings_exposure(const std::string& folder, const std::string& key_file);

}  // namespace appstate
